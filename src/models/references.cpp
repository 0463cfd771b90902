// Resolving field references: placeholders are found in a text, each reference names a field of
// the first entry that matches, and the field's own references are resolved in turn.
#include "models/references.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"

namespace models {
namespace {

// How deep the replacements nest before a text is left as it stands. The depth is spent as the
// peers spend it (a level to look into a placeholder, one into the field it names, one to scan a
// changed text again), so that a chain of references or a loop ends where theirs does.
constexpr int kMaxDepth = 10;
// Reference placeholders one resolution may take up, and the longest text it may build. Values of several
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

struct ReferenceParts {
  char wanted;
  char searched;
  std::string_view text;
};

// The reference in a placeholder: the first "{" that begins "{REF:" (any case), a wanted letter
// (T, U, P, A, N or I, any case), "@", a searched letter (those or O), ":" and a text of at least
// one character, running to the "}" that ends the placeholder. Written out by hand because the
// standard library's regular expressions recurse once per character and overflow the stack on
// values of some hundred kilobytes.
std::optional<ReferenceParts> ParseReference(std::string_view placeholder) {
  constexpr std::string_view kWanted = "TUPANI", kSearched = "TUPANIO";
  for (std::size_t at = placeholder.find('{'); at != std::string_view::npos; at = placeholder.find('{', at + 1)) {
    std::string_view rest = placeholder.substr(at);
    if (rest.size() < std::string_view("{REF:P@T:x}").size()) break;
    const char wanted = Upper(rest[5]), searched = Upper(rest[7]);
    if (base::AsciiLower(rest.substr(1, 4)) == "ref:" && kWanted.find(wanted) != std::string_view::npos &&
        rest[6] == '@' && kSearched.find(searched) != std::string_view::npos && rest[8] == ':') {
      return ReferenceParts{wanted, searched, rest.substr(9, rest.size() - 10)};
    }
  }
  return std::nullopt;
}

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
    const std::optional<ReferenceParts> ref = depth > 0 ? ParseReference(placeholder) : std::nullopt;
    if (!ref) return base::ToSecure(placeholder);
    const kdbx::Entry* entry = Find(ref->searched, ref->text);
    if (entry == nullptr) return {};
    if (ref->wanted == 'I') return base::ToSecure(base::Hex(entry->UUID.bytes));
    return Text(entry->GetContent(FieldKey(ref->wanted)), depth - 1);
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
