// Resolving field references: placeholders are found in a text, each reference names a field of
// the first entry that matches, and the field's own references are resolved in turn.
#include "models/references.h"

#include <algorithm>
#include <array>
#include <regex>
#include <string>
#include <vector>

namespace models {
namespace {

// How deep the replacements nest before a text is left as it stands; the depth is spent as the
// peers spend it (one level per text, per placeholder and per reference), so a chain of references
// or a loop ends where theirs does.
constexpr int kMaxDepth = 10;
// References one resolution may take up, and the longest text it may build. Values of several
// references to values of several references grow exponentially with the depth; past either
// bound, the references left stay as they are.
constexpr int kMaxSteps = 1000;
constexpr std::size_t kMaxLength = 1 << 16;

// Placeholders: "{", at least one character that is not "}", then "}"; leftmost first, and the
// next search begins after the "}".
std::vector<std::string_view> Placeholders(std::string_view s) {
  std::vector<std::string_view> found;
  std::size_t pos = 0;
  while ((pos = s.find('{', pos)) != std::string_view::npos) {
    std::size_t close = s.find('}', pos + 1);
    if (close == std::string_view::npos) break;
    if (close == pos + 1) {
      ++pos;
      continue;
    }
    found.push_back(s.substr(pos, close - pos + 1));
    pos = close + 1;
  }
  return found;
}

// Every occurrence of before, left to right and not overlapping, replaced by after.
base::SecureBytes ReplaceAll(std::string_view s, std::string_view before, std::string_view after) {
  base::SecureBytes out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = s.find(before, pos)) != std::string_view::npos; pos = hit + before.size()) {
    out.insert(out.end(), s.begin() + pos, s.begin() + hit);
    out.insert(out.end(), after.begin(), after.end());
  }
  out.insert(out.end(), s.begin() + pos, s.end());
  return out;
}

// The UUID that a searched text names: its hexadecimal digits, any other character skipped,
// paired from the end; anything but 16 bytes names the all-zero UUID.
std::array<uint8_t, 16> UuidFromHex(std::string_view text) {
  std::vector<uint8_t> digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits.push_back(static_cast<uint8_t>(c - '0'));
    else if (c >= 'a' && c <= 'f') digits.push_back(static_cast<uint8_t>(c - 'a' + 10));
    else if (c >= 'A' && c <= 'F') digits.push_back(static_cast<uint8_t>(c - 'A' + 10));
  }
  std::array<uint8_t, 16> uuid{};
  if ((digits.size() + 1) / 2 != uuid.size()) return uuid;
  std::size_t at = uuid.size();
  for (std::size_t i = digits.size(); i > 0;) {
    uint8_t byte = digits[--i];
    if (i > 0) byte = static_cast<uint8_t>(byte | digits[--i] << 4);
    uuid[--at] = byte;
  }
  return uuid;
}

std::string_view FieldKey(char field) {
  switch (field) {
    case 'T': return "Title";
    case 'U': return "UserName";
    case 'P': return "Password";
    case 'A': return "URL";
    case 'N': return "Notes";
    default: return {};
  }
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

class Resolver {
 public:
  explicit Resolver(std::span<const kdbx::Group> groups) : groups_(groups) {}

  // The text with its placeholders replaced; when that changed anything, the result is scanned
  // again one level deeper.
  base::SecureBytes Text(std::string_view s, int depth) {
    base::SecureBytes result = base::ToSecure(s);
    if (depth <= 0) return result;
    for (std::string_view placeholder : Placeholders(s)) {
      // Only references are resolved; any other placeholder is its own replacement.
      if (!placeholder.starts_with("{REF:")) continue;
      if (steps_left_-- <= 0) return result;
      base::SecureBytes value = Reference(placeholder, depth - 1);
      if (base::AsText(value) == placeholder) continue;
      base::SecureBytes replaced = ReplaceAll(base::AsText(result), placeholder, base::AsText(value));
      if (replaced.size() > kMaxLength) break;
      result = std::move(replaced);
    }
    if (base::AsText(result) == s) return result;
    return Text(base::AsText(result), depth - 1);
  }

 private:
  base::SecureBytes Reference(std::string_view placeholder, int depth) {
    static const std::regex kReference(R"(\{REF:([TUPANI])@([TUPANIO]):([^}]+)\})", std::regex::icase);
    std::cmatch match;
    if (depth <= 0 ||
        !std::regex_search(placeholder.data(), placeholder.data() + placeholder.size(), match, kReference)) {
      return base::ToSecure(placeholder);
    }
    const char wanted = Upper(*match[1].first);
    const kdbx::Entry* entry = Find(Upper(*match[2].first), std::string_view(match[3].first, match[3].length()));
    if (entry == nullptr) return {};
    if (wanted == 'I') return base::ToSecure(base::Hex(entry->UUID.bytes));
    return Text(entry->GetContent(FieldKey(wanted)), depth - 1);
  }

  const kdbx::Entry* Find(char searched, std::string_view text) const {
    const std::array<uint8_t, 16> uuid = searched == 'I' ? UuidFromHex(text) : std::array<uint8_t, 16>{};
    auto matches = [&](const kdbx::Entry& e) {
      if (searched == 'I') return e.UUID.bytes == uuid;
      if (searched == 'O') {
        return std::any_of(e.Values.begin(), e.Values.end(),
                           [&](const kdbx::ValueData& v) { return base::AsText(v.Value.Content) == text; });
      }
      return e.GetContent(FieldKey(searched)) == text;
    };
    for (const kdbx::Group& g : groups_) {
      if (const kdbx::Entry* e = FindInGroup(g, matches)) return e;
    }
    return nullptr;
  }

  template <class Match>
  static const kdbx::Entry* FindInGroup(const kdbx::Group& group, const Match& matches) {
    for (const kdbx::Entry& e : group.Entries) {
      if (matches(e)) return &e;
    }
    for (const kdbx::Group& child : group.Groups) {
      if (const kdbx::Entry* e = FindInGroup(child, matches)) return e;
    }
    return nullptr;
  }

  std::span<const kdbx::Group> groups_;
  int steps_left_ = kMaxSteps;
};

}  // namespace

base::SecureBytes ResolveReferences(std::span<const kdbx::Group> groups, std::string_view value) {
  return Resolver(groups).Text(value, kMaxDepth);
}

}  // namespace models
