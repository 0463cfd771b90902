// Hand-written because the callers need the exact fault position and the bytes decoded before it,
// which no library on the machine reports.
#include "kdbx/base64.h"

#include <array>

namespace kdbx {

using base::AsText, base::ErrorKind, base::Fail;

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = MakeTable();

// Room for a short text's bytes on the stack; what does not fit is counted, not kept.
struct FixedOut {
  std::span<uint8_t> room;
  std::size_t size = 0;
  void reserve(std::size_t) {}
  void push_back(uint8_t b) {
    if (size < room.size()) room[size] = b;
    ++size;
  }
};

// Writes over the text being decoded, behind the position read.
struct InPlaceOut {
  uint8_t* at;
  std::size_t size = 0;
  void reserve(std::size_t) {}
  void push_back(uint8_t b) { at[size++] = b; }
};

// Decodes into out; returns the text position of the first fault, or npos. Skips carriage returns
// and line feeds, and with xml_space also spaces and tabs, the rest of XML's white space.
template <class Out>
std::size_t Decode(std::string_view text, Out& out, bool xml_space = false) {
  out.reserve(text.size() / 4 * 3 + 3);
  std::size_t i = 0;
  auto skip_newlines = [&] {
    while (i < text.size() &&
           (text[i] == '\r' || text[i] == '\n' || (xml_space && (text[i] == ' ' || text[i] == '\t')))) {
      ++i;
    }
  };
  while (true) {
    // Whole quanta of four alphabet characters, the bulk of any text, a quantum at a time.
    while (i + 4 <= text.size()) {
      const int8_t a = kTable[static_cast<uint8_t>(text[i])], b = kTable[static_cast<uint8_t>(text[i + 1])],
                   c = kTable[static_cast<uint8_t>(text[i + 2])], d = kTable[static_cast<uint8_t>(text[i + 3])];
      if ((a | b | c | d) < 0) break;
      const uint32_t acc = static_cast<uint32_t>(a) << 18 | static_cast<uint32_t>(b) << 12 |
                           static_cast<uint32_t>(c) << 6 | static_cast<uint32_t>(d);
      out.push_back(static_cast<uint8_t>(acc >> 16));
      out.push_back(static_cast<uint8_t>(acc >> 8));
      out.push_back(static_cast<uint8_t>(acc));
      i += 4;
    }
    skip_newlines();
    if (i >= text.size()) return std::string_view::npos;
    uint32_t acc = 0;
    int have = 0;
    std::size_t quantum_start = i;
    while (have < 4) {
      skip_newlines();
      if (i >= text.size()) {
        // A quantum cut short without padding.
        return have == 0 ? std::string_view::npos : (have == 1 ? quantum_start : text.size());
      }
      char c = text[i];
      if (c == '=') {
        // Padding: allowed only as the 3rd or 4th character of a quantum, then nothing but newlines.
        if (have < 2) return i;
        std::size_t pad_at = i;
        ++i;
        if (have == 2) {
          skip_newlines();
          if (i >= text.size()) return text.size();
          if (text[i] != '=') return i;
          ++i;
        }
        skip_newlines();
        if (i < text.size()) return i;
        (void)pad_at;
        if (have == 2) {
          out.push_back(static_cast<uint8_t>(acc >> 4));
        } else {
          out.push_back(static_cast<uint8_t>(acc >> 10));
          out.push_back(static_cast<uint8_t>(acc >> 2));
        }
        return std::string_view::npos;
      }
      int8_t v = kTable[static_cast<uint8_t>(c)];
      if (v < 0) return i;
      acc = (acc << 6) | static_cast<uint32_t>(v);
      ++have;
      ++i;
    }
    out.push_back(static_cast<uint8_t>(acc >> 16));
    out.push_back(static_cast<uint8_t>(acc >> 8));
    out.push_back(static_cast<uint8_t>(acc));
  }
}

}  // namespace

bool Base64DecodeInto(std::string_view text, std::span<uint8_t> out, std::size_t& written) {
  FixedOut fixed{out};
  if (Decode(text, fixed) != std::string_view::npos || fixed.size > out.size()) return false;
  written = fixed.size;
  return true;
}

std::string Base64Encode(ByteView data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (std::size_t rest = data.size() - i; rest > 0) {
    uint32_t v = data[i] << 16;
    if (rest == 2) v |= data[i + 1] << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<SecureBytes> Base64Decode(std::string_view text) {
  SecureBytes out;
  if (std::size_t fault = Decode(text, out); fault != std::string_view::npos) {
    return Fail(ErrorKind::Base64, "illegal base64 data at input byte " + std::to_string(fault));
  }
  return out;
}

SecureBytes Base64DecodePrefix(std::string_view text) {
  SecureBytes out;
  Decode(text, out, true);
  return out;
}

std::size_t Base64DecodePrefixInPlace(std::span<uint8_t> text, std::size_t& fault) {
  InPlaceOut out{text.data()};
  fault = Decode(AsText(text), out, true);
  return out.size;
}

}  // namespace kdbx
