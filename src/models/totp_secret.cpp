// Secret decoders for one-time passwords. Base32 and the lenient hexadecimal are written here:
// none of our libraries reads Base32, and both are a few lines that must skip what people paste.
#include "models/totp_secret.h"

#include <string>

#include "kdbx/base64.h"

namespace models {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int Base32Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

base::Error NotValid(std::string_view encoding, std::size_t at) {
  return base::Error(base::ErrorKind::Other,
                     "the TOTP secret is not valid " + std::string(encoding) + " (character " + std::to_string(at + 1) + ")");
}

}  // namespace

base::Result<base::SecureBytes> DecodeBase32Secret(std::string_view text) {
  base::SecureBytes out;
  out.reserve(text.size() * 5 / 8 + 1);
  uint32_t bits = 0;
  int held = 0;
  bool padding = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsSpace(c)) continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    const int v = Base32Value(c);
    if (v < 0 || padding) return base::Fail(NotValid("Base32", i));
    bits = (bits << 5 | static_cast<uint32_t>(v)) & 0x1fff;
    held += 5;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<uint8_t>(bits >> held));
    }
  }
  base::WipeMemory(&bits, sizeof bits);
  return out;
}

base::Result<base::SecureBytes> DecodeHexSecret(std::string_view text) {
  base::SecureBytes out;
  int high = -1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsSpace(text[i])) continue;
    const int v = HexValue(text[i]);
    if (v < 0) return base::Fail(NotValid("hexadecimal", i));
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) return base::Fail(base::ErrorKind::Other, "the TOTP secret is not valid hexadecimal (an odd number of digits)");
  return out;
}

base::Result<base::SecureBytes> DecodeBase64Secret(std::string_view text) {
  base::SecureBytes compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (!IsSpace(c)) compact.push_back(static_cast<uint8_t>(c));
  }
  auto decoded = kdbx::Base64Decode(base::AsText(compact));
  if (!decoded) return base::Fail(base::ErrorKind::Other, "the TOTP secret is not valid Base64");
  return std::move(*decoded);
}

base::SecureBytes PercentDecode(std::string_view text) {
  base::SecureBytes out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    int high, low;
    if (text[i] == '%' && i + 2 < text.size() && (high = HexValue(text[i + 1])) >= 0 &&
        (low = HexValue(text[i + 2])) >= 0) {
      out.push_back(static_cast<uint8_t>(high << 4 | low));
      i += 2;
    } else {
      out.push_back(static_cast<uint8_t>(text[i]));
    }
  }
  return out;
}

}  // namespace models
