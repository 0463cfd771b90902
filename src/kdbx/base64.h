// Base64 with the standard alphabet and "=" padding, as the document and the protected values use it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/errors.h"

namespace kdbx {

using base::ByteView, base::Result, base::SecureBytes;

std::string Base64Encode(ByteView data);

// Strict decoding; carriage returns and line feeds are skipped. A fault fails with
// "illegal base64 data at input byte N" (N counted in the text as given).
Result<SecureBytes> Base64Decode(std::string_view text);

// Decodes a short text into out without allocating. False on a fault, or when the bytes do not
// fit (Base64Decode then tells which).
bool Base64DecodeInto(std::string_view text, std::span<uint8_t> out, std::size_t& written);

// Protected values, in which all XML white space (space, tab, CR, LF) is skipped: the bytes
// decoded before the first fault (all of them when there is none).
SecureBytes Base64DecodePrefix(std::string_view text);
// The same, decoded over the text itself (the bytes never outrun the characters they come from):
// returns how many of the first bytes of text now hold them; fault is the text position of the
// first fault, or npos.
std::size_t Base64DecodePrefixInPlace(std::span<uint8_t> text, std::size_t& fault);

}  // namespace kdbx
