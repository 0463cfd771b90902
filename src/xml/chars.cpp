// The characters of XML 1.0: UTF-8 decoding, the allowed characters and name characters
// (Fifth Edition), and references.
#include "xml/chars.h"

#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace xml {
namespace {

// The character of UTF-8 text at s[i]: its code point and length, or length 0 when the bytes are
// no well-formed UTF-8 (overlong forms and surrogates included).
struct Utf8Char {
  uint32_t cp;
  std::size_t length;
};
Utf8Char DecodeUtf8(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  const auto cont = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) return {(b0 & 0x1F) << 6 | (byte(1) & 0x3F), 2};
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    const uint32_t cp = (b0 & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    const uint32_t cp = (b0 & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return {0, 0};
    return {cp, 4};
  }
  return {0, 0};
}

// The characters XML 1.0 allows in a document.
bool IsXmlChar(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

bool IsNameStartCp(uint32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_' || cp == ':' ||
         (cp >= 0xC0 && cp <= 0xD6) || (cp >= 0xD8 && cp <= 0xF6) || (cp >= 0xF8 && cp <= 0x2FF) ||
         (cp >= 0x370 && cp <= 0x37D) || (cp >= 0x37F && cp <= 0x1FFF) || (cp >= 0x200C && cp <= 0x200D) ||
         (cp >= 0x2070 && cp <= 0x218F) || (cp >= 0x2C00 && cp <= 0x2FEF) || (cp >= 0x3001 && cp <= 0xD7FF) ||
         (cp >= 0xF900 && cp <= 0xFDCF) || (cp >= 0xFDF0 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0xEFFFF);
}

bool IsNameCp(uint32_t cp) {
  return IsNameStartCp(cp) || (cp >= '0' && cp <= '9') || cp == '-' || cp == '.' || cp == 0xB7 ||
         (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x203F && cp <= 0x2040);
}

// Where the run of printable ASCII and white space from i on ends, a block of bytes at a time:
// the bulk of a document. Measured on a 6 MB document: AVX2's 32-byte blocks take 3.6 M
// instructions where 16-byte SSE2 blocks take 7.3 M, a few per cent of the whole reading.
#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t SkipPlainAvx2(std::string_view s, std::size_t i) {
  const __m256i space = _mm256_set1_epi8(0x20), tab = _mm256_set1_epi8('\t'), lf = _mm256_set1_epi8('\n'),
                cr = _mm256_set1_epi8('\r');
  while (i + 32 <= s.size()) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.data() + i));
    // A signed compare: below 0x20 are the controls and every byte from 0x80 on.
    const __m256i low = _mm256_cmpgt_epi8(space, bytes);
    const __m256i white = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, tab), _mm256_cmpeq_epi8(bytes, lf)),
                                          _mm256_cmpeq_epi8(bytes, cr));
    const auto odd = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_andnot_si256(white, low)));
    if (odd != 0) return i + static_cast<unsigned>(__builtin_ctz(odd));
    i += 32;
  }
  return i;
}
#endif

std::size_t SkipPlain(std::string_view s, std::size_t i) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return SkipPlainAvx2(s, i);
#endif
  while (i + 8 <= s.size()) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    constexpr uint64_t kHighBits = 0x8080808080808080ull, kOnes = 0x0101010101010101ull;
    // No byte from 0x80 on and none below 0x20: white space too takes the byte-wise look.
    if ((w & kHighBits) != 0 || ((w - 0x20 * kOnes) & ~w & kHighBits) != 0) return i;
    i += 8;
  }
  return i;
}

}  // namespace

std::size_t FindIllegalChar(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t plain_end = SkipPlain(s, i);
    if (plain_end > i) {
      i = plain_end;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return i;
      ++i;
      continue;
    }
    const Utf8Char u = DecodeUtf8(s, i);
    if (u.length == 0 || !IsXmlChar(u.cp)) return i;
    i += u.length;
  }
  return std::string_view::npos;
}

bool IsXmlName(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const Utf8Char u = DecodeUtf8(name, i);
    if (u.length == 0 || !(i == 0 ? IsNameStartCp(u.cp) : IsNameCp(u.cp))) return false;
    i += u.length;
  }
  return !name.empty();
}

Reference ParseReference(std::string_view raw, std::size_t amp) {
  std::size_t i = amp + 1;
  const std::size_t n = raw.size();
  if (i < n && raw[i] == '#') {
    ++i;
    const bool hex = i < n && raw[i] == 'x';
    if (hex) ++i;
    const std::size_t digits_at = i;
    uint32_t cp = 0;
    bool too_big = false;
    for (; i < n; ++i) {
      const char c = raw[i];
      uint32_t d;
      if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
      else if (hex && c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
      else if (hex && c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
      else break;
      cp = cp * (hex ? 16 : 10) + d;
      if (cp > 0x10FFFF) {
        too_big = true;
        cp = 0x110000;  // stays out of range however many digits follow
      }
    }
    if (i == digits_at || i >= n || raw[i] != ';' || too_big || !IsXmlChar(cp)) return {Reference::kBadChar, 0, 0};
    return {Reference::kChar, i + 1 - amp, cp};
  }
  while (i < n && IsNameChar(raw[i])) ++i;
  if (i >= n || raw[i] != ';') return {Reference::kNone, 0, 0};
  std::string_view name = raw.substr(amp + 1, i - amp - 1);
  char c = 0;
  if (name == "lt") c = '<';
  else if (name == "gt") c = '>';
  else if (name == "amp") c = '&';
  else if (name == "apos") c = '\'';
  else if (name == "quot") c = '"';
  if (c == 0) return {Reference::kNone, 0, 0};
  return {Reference::kEntity, i + 1 - amp, static_cast<uint32_t>(c)};
}

}  // namespace xml
