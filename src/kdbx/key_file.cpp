// Key files: the XML forms read through the record mapping, then the raw, hexadecimal and hashed
// forms.
#include "kdbx/key_file.h"

#include <optional>
#include <string>

#include "base/text.h"
#include "kdbx/base64.h"
#include "kdbx/crypto/digest.h"
#include "xml/mapping.h"

namespace kdbx {

using base::AsText, base::AsciiLower, base::ErrorKind, base::Fail, base::Hex, base::ParseDecimal,
      base::Quote, base::ToSecure, base::TrimSpace;

using namespace xml;

namespace {

constexpr std::size_t kKeySize = 32;

struct KeyData {
  std::optional<std::string> Hash;
  SecureBytes Text;
};

struct KeyElement {
  std::optional<KeyData> Data;
};

struct KeyFileMeta {
  std::optional<std::string> Version;
};

struct KeyFileDocument {
  std::optional<KeyFileMeta> Meta;
  std::optional<KeyElement> Key;
};

constexpr XmlField<KeyData> kDataFields[] = {
    XmlAttr<&KeyData::Hash>("Hash"),
    XmlCharData<&KeyData::Text>(),
};

constexpr XmlField<KeyElement> kKeyFields[] = {
    XmlChild<&KeyElement::Data>("Data"),
};

constexpr XmlField<KeyFileMeta> kMetaFields[] = {
    XmlChild<&KeyFileMeta::Version>("Version"),
};

constexpr XmlField<KeyFileDocument> kDocumentFields[] = {
    XmlChild<&KeyFileDocument::Meta>("Meta"),
    XmlChild<&KeyFileDocument::Key>("Key"),
};

Status ReadXml(KeyData& record, XmlReader& reader) { return ReadRecord<KeyData>(record, reader, kDataFields); }
Status ReadXml(KeyElement& record, XmlReader& reader) { return ReadRecord<KeyElement>(record, reader, kKeyFields); }
Status ReadXml(KeyFileMeta& record, XmlReader& reader) { return ReadRecord<KeyFileMeta>(record, reader, kMetaFields); }
Status ReadXml(KeyFileDocument& record, XmlReader& reader) { return ReadRecord<KeyFileDocument>(record, reader, kDocumentFields); }

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes that pairs of hexadecimal digits spell; nothing when there is anything else or an odd
// digit is left over.
std::optional<SecureBytes> DecodeHex(ByteView digits) {
  if (digits.size() % 2 != 0) return std::nullopt;
  SecureBytes out(digits.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = HexValue(digits[2 * i]);
    const int lo = HexValue(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

SecureBytes Sha256Of(ByteView data) {
  SecureBytes digest(32);
  crypto::Sha256({data}, std::span<uint8_t, 32>(digest.data(), 32));
  return digest;
}

// "1.0", "1.00", "2.0": the major number when the minor one is 0, as KeePass writes them.
std::optional<int64_t> MajorVersion(std::string_view text) {
  text = TrimSpace(text);
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view major = text.substr(0, dot), minor = text.substr(dot + 1);
  auto all_digits = [](std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == s.npos; };
  if (!all_digits(major) || !all_digits(minor) || minor.find_first_not_of('0') != minor.npos) return std::nullopt;
  auto value = ParseDecimal(major);
  if (!value) return std::nullopt;
  return *value;
}

class KeyFileReader {
 public:
  explicit KeyFileReader(std::string_view name) : name_(name) {}

  Error Fault(std::string_view what) const {
    return Error(ErrorKind::Format, "key file " + base::Printable(name_) + ": " + std::string(what));
  }

  // Peers disagree on a key of another length (padded with zeros, or taken as it is), and no
  // writer makes one: refused rather than guessed.
  Result<SecureBytes> Exact(SecureBytes key) const {
    if (key.size() != kKeySize) {
      return Fail(Fault("Data holds " + std::to_string(key.size()) + " bytes; a key has " + std::to_string(kKeySize)));
    }
    return key;
  }

  // Version 1.0: the key in Base64.
  Result<SecureBytes> Base64Key(std::string_view text) const {
    auto key = Base64Decode(text);
    if (!key) return Fail(Fault("Data is not Base64 (" + key.error().message() + ")"));
    return Exact(std::move(*key));
  }

  // Version 2.0: hexadecimal digits in groups, checked against the Hash attribute.
  Result<SecureBytes> HexKey(ByteView digits, const std::optional<std::string>& hash) const {
    auto decoded = DecodeHex(digits);
    if (!decoded) return Fail(Fault("Data is not pairs of hexadecimal digits"));
    auto key = Exact(std::move(*decoded));
    if (!key) return key;
    if (!hash) return Fail(Fault("Data has no Hash attribute"));
    const SecureBytes digest = Sha256Of(*key);
    if (AsciiLower(TrimSpace(*hash)) != Hex(ByteView(digest).first(4))) {
      return Fail(Fault("the key does not match its Hash " + Quote(*hash) + "; the file may be damaged"));
    }
    return key;
  }

  // The key of a <KeyFile> document, or nothing when the content is not one. Like KeePassXC, a
  // file that is not well-formed XML is taken whole like any other.
  std::optional<Result<SecureBytes>> FromXml(ByteView content) const {
    XmlReader reader(AsText(content));
    if (!reader.Begin() || LocalName(reader.Name()) != "KeyFile") return std::nullopt;
    KeyFileDocument file;
    if (!ReadXml(file, reader)) return std::nullopt;
    // Without a key in Key/Data the document is just some XML file, taken whole like any other.
    if (!file.Key || !file.Key->Data) return std::nullopt;
    const KeyData& data = *file.Key->Data;
    SecureBytes digits;  // the text without white space
    for (uint8_t c : data.Text) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') digits.push_back(c);
    }
    if (digits.empty()) return std::nullopt;
    if (!file.Meta || !file.Meta->Version) return Fail(Fault("no Meta/Version"));
    const std::string& version = *file.Meta->Version;
    const auto major = MajorVersion(version);
    if (major == 1) return Base64Key(AsText(digits));
    if (major == 2) return HexKey(digits, data.Hash);
    return Fail(Fault("unsupported version " + Quote(version)));
  }

 private:
  std::string_view name_;
};

}  // namespace

Result<SecureBytes> KeyFromKeyFile(ByteView content, std::string_view name) {
  if (auto key = KeyFileReader(name).FromXml(content)) return std::move(*key);
  if (content.size() == kKeySize) return ToSecure(content);
  if (content.size() == 2 * kKeySize) {
    if (auto key = DecodeHex(content)) return std::move(*key);
  }
  return Sha256Of(content);
}

}  // namespace kdbx
