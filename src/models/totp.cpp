// TOTP codes: the stored settings in each peer's form, read in order of precedence, and RFC 6238's
// truncated HMAC of the time step.
#include "models/totp.h"

#include <time.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "kdbx/crypto/digest.h"
#include "models/references.h"
#include "models/totp_secret.h"

namespace models {
namespace {

constexpr unsigned kMaxDigits = 10;
constexpr unsigned kMaxPeriod = 86400;
constexpr unsigned kSteamDigits = 5;
constexpr std::string_view kSteamAlphabet = "23456789BCDFGHJKMNPQRTVWXY";

// The fields each peer stores its settings in.
constexpr std::string_view kTrayTotpSettings = "TOTP Settings", kTrayTotpSeed = "TOTP Seed";
constexpr std::string_view kOtp = "otp";
constexpr std::string_view kTimeOtpPrefix = "TimeOtp-", kHmacOtpPrefix = "HmacOtp-";

base::Error Refusal(std::string message) { return base::Error(base::ErrorKind::Other, std::move(message)); }

base::Error NoTotp() { return Refusal("the entry has no TOTP set up"); }
base::Error Hotp() {
  return Refusal("HOTP is not supported: its counter would have to be written back to the database, which tarnwick only reads");
}

// The entry's values, each resolved like the password when asked for.
class Fields {
 public:
  Fields(std::span<const kdbx::Group> groups, const kdbx::Entry& entry) : groups_(groups), entry_(entry) {}

  bool Has(std::string_view key) const { return entry_.Get(key) != nullptr; }
  std::optional<base::SecureBytes> Get(std::string_view key) const {
    const kdbx::ValueData* v = entry_.Get(key);
    if (v == nullptr) return std::nullopt;
    return ResolveReferences(groups_, base::AsText(v->Value.Content));
  }
  bool HasPrefixed(std::string_view prefix) const {
    for (const kdbx::ValueData& v : entry_.Values) {
      if (v.Key.starts_with(prefix)) return true;
    }
    return false;
  }

 private:
  std::span<const kdbx::Group> groups_;
  const kdbx::Entry& entry_;
};

base::Result<unsigned> ParseBounded(std::string_view text, std::string_view what, unsigned high,
                                    std::string_view unit) {
  const auto n = base::ParseDecimal(text);
  const bool plain = !text.empty() && text.front() != '+' && text.front() != '-';
  if (plain && n && *n >= 1 && *n <= high) return static_cast<unsigned>(*n);
  const std::string shown = plain && n ? std::string(text) : base::Quote(text);
  return base::Fail(Refusal("TOTP " + std::string(what) + " must be 1 to " + std::to_string(high) +
                            std::string(unit) + ", not " + shown));
}

base::Result<unsigned> ParseDigits(std::string_view text) { return ParseBounded(text, "digits", kMaxDigits, ""); }
base::Result<unsigned> ParsePeriod(std::string_view text) {
  return ParseBounded(text, "period", kMaxPeriod, " seconds");
}

// SHA1, SHA-256, HMAC-SHA-512, Sha256 and the like: the spellings of otpauth URIs, KeeOTP and KeePass.
base::Result<TotpAlgorithm> ParseAlgorithm(std::string_view text) {
  std::string name;
  for (char c : base::AsciiLower(text)) {
    if (c != '-' && c != '_') name += c;
  }
  if (name.starts_with("hmac")) name.erase(0, 4);
  if (name == "sha1") return TotpAlgorithm::Sha1;
  if (name == "sha256") return TotpAlgorithm::Sha256;
  if (name == "sha512") return TotpAlgorithm::Sha512;
  return base::Fail(Refusal("unknown TOTP algorithm " + base::Quote(text)));
}

base::Status CheckSecret(const TotpSettings& s) {
  if (s.secret.empty()) return base::Fail(Refusal("the TOTP secret is empty"));
  return {};
}

// KeeTrayTOTP's pair, as KeePassXC also writes it: "STEP;DIGITS" or "STEP;S" beside a Base32 seed.
// Further parts (a time server) are not ours to use.
base::Result<TotpSettings> FromTrayTotp(const Fields& fields) {
  TotpSettings s;
  const auto seed = fields.Get(kTrayTotpSeed);
  if (!seed) return base::Fail(Refusal("the TOTP settings have no secret (no TOTP Seed)"));
  auto secret = DecodeBase32Secret(base::AsText(*seed));
  if (!secret) return base::Fail(secret.error());
  s.secret = std::move(*secret);
  if (const auto settings = fields.Get(kTrayTotpSettings); settings && !settings->empty()) {
    std::string_view text = base::AsText(*settings);
    const auto semicolon = text.find(';');
    auto period = ParsePeriod(text.substr(0, semicolon));
    if (!period) return base::Fail(period.error());
    s.period = *period;
    if (semicolon != std::string_view::npos) {
      std::string_view digits = text.substr(semicolon + 1);
      digits = digits.substr(0, digits.find(';'));
      if (digits == "S" || digits == "s") {
        s.steam = true;
        s.digits = kSteamDigits;
      } else if (auto d = ParseDigits(digits)) {
        s.digits = *d;
      } else {
        return base::Fail(d.error());
      }
    }
  }
  if (auto ok = CheckSecret(s); !ok) return base::Fail(ok.error());
  return s;
}

// Calls visit(name, value) for each name=value of a query string, values percent-decoded.
template <class Visit>
base::Status ForEachParameter(std::string_view query, const Visit& visit) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (!pair.empty()) {
      const base::SecureBytes value = PercentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
      if (auto ok = visit(base::AsciiLower(pair.substr(0, eq)), base::AsText(value)); !ok) return ok;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

// The names that the two query forms give the same settings.
struct ParameterNames {
  std::string_view secret, period, digits, algorithm;
};
// Google Authenticator's key URIs, as KeePassXC writes them: otpauth://totp/LABEL?secret=...
constexpr ParameterNames kOtpauthNames{"secret", "period", "digits", "algorithm"};
// KeeOTP's key=BASE32&size=6&step=30&otpHashMode=Sha256.
constexpr ParameterNames kKeeOtpNames{"key", "step", "size", "otphashmode"};

// The settings of a query string; a parameter of no setting goes to other(name, value, settings).
template <class Other>
base::Result<TotpSettings> FromQuery(std::string_view query, const ParameterNames& names, const Other& other) {
  TotpSettings s;
  bool has_secret = false;
  auto ok = ForEachParameter(query, [&](const std::string& name, std::string_view value) -> base::Status {
    if (name == names.secret) {
      auto secret = DecodeBase32Secret(value);
      if (!secret) return base::Fail(secret.error());
      s.secret = std::move(*secret);
      has_secret = true;
    } else if (name == names.period) {
      auto period = ParsePeriod(value);
      if (!period) return base::Fail(period.error());
      s.period = *period;
    } else if (name == names.digits) {
      auto digits = ParseDigits(value);
      if (!digits) return base::Fail(digits.error());
      s.digits = *digits;
    } else if (name == names.algorithm) {
      auto algorithm = ParseAlgorithm(value);
      if (!algorithm) return base::Fail(algorithm.error());
      s.algorithm = *algorithm;
    } else {
      return other(name, value, s);
    }
    return {};
  });
  if (!ok) return base::Fail(ok.error());
  if (!has_secret) return base::Fail(Refusal("the otp field has no secret"));
  if (s.steam) s.digits = kSteamDigits;
  if (auto checked = CheckSecret(s); !checked) return base::Fail(checked.error());
  return s;
}

base::Result<TotpSettings> FromOtpauth(std::string_view uri) {
  uri.remove_prefix(std::string_view("otpauth://").size());
  const std::string type = base::AsciiLower(uri.substr(0, uri.find_first_of("/?")));
  if (type == "hotp") return base::Fail(Hotp());
  if (type != "totp") return base::Fail(Refusal("unknown one-time password type " + base::Quote(type) + " in the otp field"));
  const auto question = uri.find('?');
  return FromQuery(question == std::string_view::npos ? "" : uri.substr(question + 1), kOtpauthNames,
                   [](const std::string& name, std::string_view value, TotpSettings& s) -> base::Status {
                     if (name == "encoder") s.steam = base::AsciiLower(value) == "steam";
                     return {};
                   });
}

// KeeOTP marks counter-based settings with type=Hotp.
base::Result<TotpSettings> FromKeeOtp(std::string_view text) {
  return FromQuery(text, kKeeOtpNames, [](const std::string& name, std::string_view value, TotpSettings&) -> base::Status {
    if (name == "type" && base::AsciiLower(value) == "hotp") return base::Fail(Hotp());
    return {};
  });
}

base::Result<TotpSettings> FromOtpField(const base::SecureBytes& value) {
  std::string_view text = base::TrimSpace(base::AsText(value));
  if (base::AsciiLower(text.substr(0, 10)) == "otpauth://") return FromOtpauth(text);
  if (text.find("key=") != std::string_view::npos) return FromKeeOtp(text);
  return base::Fail(Refusal("the otp field is neither an otpauth:// URI nor key=... settings"));
}

// KeePass 2's own fields: one of four encodings of the secret, then length, period and algorithm.
base::Result<TotpSettings> FromTimeOtp(const Fields& fields) {
  using Decoder = base::Result<base::SecureBytes> (*)(std::string_view);
  struct Encoding {
    std::string_view key;
    Decoder decode;
  };
  static constexpr std::array<Encoding, 4> kEncodings{{
      {"TimeOtp-Secret", [](std::string_view t) -> base::Result<base::SecureBytes> { return base::ToSecure(t); }},
      {"TimeOtp-Secret-Hex", &DecodeHexSecret},
      {"TimeOtp-Secret-Base32", &DecodeBase32Secret},
      {"TimeOtp-Secret-Base64", &DecodeBase64Secret},
  }};
  TotpSettings s;
  bool found = false;
  for (const Encoding& e : kEncodings) {
    const auto value = fields.Get(e.key);
    if (!value) continue;
    auto secret = e.decode(base::AsText(*value));
    if (!secret) return base::Fail(secret.error());
    s.secret = std::move(*secret);
    found = true;
    break;
  }
  if (!found) return base::Fail(Refusal("the TOTP settings have no secret (no TimeOtp-Secret)"));
  if (const auto length = fields.Get("TimeOtp-Length")) {
    auto digits = ParseDigits(base::TrimSpace(base::AsText(*length)));
    if (!digits) return base::Fail(digits.error());
    s.digits = *digits;
  }
  if (const auto period_text = fields.Get("TimeOtp-Period")) {
    auto period = ParsePeriod(base::TrimSpace(base::AsText(*period_text)));
    if (!period) return base::Fail(period.error());
    s.period = *period;
  }
  if (const auto algorithm_text = fields.Get("TimeOtp-Algorithm")) {
    auto algorithm = ParseAlgorithm(base::TrimSpace(base::AsText(*algorithm_text)));
    if (!algorithm) return base::Fail(algorithm.error());
    s.algorithm = *algorithm;
  }
  if (auto checked = CheckSecret(s); !checked) return base::Fail(checked.error());
  return s;
}

kdbx::crypto::MacHash MacHashOf(TotpAlgorithm a) {
  switch (a) {
    case TotpAlgorithm::Sha256: return kdbx::crypto::MacHash::Sha256;
    case TotpAlgorithm::Sha512: return kdbx::crypto::MacHash::Sha512;
    case TotpAlgorithm::Sha1: break;
  }
  return kdbx::crypto::MacHash::Sha1;
}

}  // namespace

bool HasTotp(const kdbx::Entry& entry) {
  const Fields fields({}, entry);
  return fields.Has(kTrayTotpSettings) || fields.Has(kTrayTotpSeed) || fields.Has(kOtp) ||
         fields.HasPrefixed(kTimeOtpPrefix) || fields.HasPrefixed(kHmacOtpPrefix);
}

base::Result<TotpSettings> ReadTotpSettings(std::span<const kdbx::Group> groups, const kdbx::Entry& entry) {
  const Fields fields(groups, entry);
  if (fields.Has(kTrayTotpSettings) || fields.Has(kTrayTotpSeed)) return FromTrayTotp(fields);
  if (const auto otp = fields.Get(kOtp)) return FromOtpField(*otp);
  if (fields.HasPrefixed(kTimeOtpPrefix)) return FromTimeOtp(fields);
  if (fields.HasPrefixed(kHmacOtpPrefix)) return base::Fail(Hotp());
  return base::Fail(NoTotp());
}

TotpCode TotpAt(const TotpSettings& settings, int64_t unix_seconds) {
  const uint64_t t = unix_seconds < 0 ? 0 : static_cast<uint64_t>(unix_seconds);
  const uint64_t period = settings.period == 0 ? 30 : settings.period;
  const uint64_t step = t / period;
  std::array<uint8_t, 8> counter{};
  for (int i = 0; i < 8; ++i) counter[static_cast<std::size_t>(i)] = static_cast<uint8_t>(step >> (56 - 8 * i));
  const base::SecureBytes mac = kdbx::crypto::Hmac(MacHashOf(settings.algorithm), settings.secret, counter);
  // RFC 4226's dynamic truncation: 31 bits from the offset that the last nibble names.
  const std::size_t offset = mac.back() & 0x0f;
  uint32_t bin = static_cast<uint32_t>(mac[offset] & 0x7f) << 24 | static_cast<uint32_t>(mac[offset + 1]) << 16 |
                 static_cast<uint32_t>(mac[offset + 2]) << 8 | mac[offset + 3];
  TotpCode code;
  code.seconds_left = static_cast<unsigned>(period - t % period);
  if (settings.steam) {
    for (unsigned i = 0; i < kSteamDigits; ++i) {
      code.code.push_back(static_cast<uint8_t>(kSteamAlphabet[bin % kSteamAlphabet.size()]));
      bin /= static_cast<uint32_t>(kSteamAlphabet.size());
    }
  } else {
    const unsigned digits = settings.digits < 1 ? 1 : settings.digits > kMaxDigits ? kMaxDigits : settings.digits;
    code.code.assign(digits, '0');
    uint64_t value = bin;  // 31 bits: at most 10 decimal digits, so no modulus is needed for 10
    for (unsigned i = digits; i > 0 && value > 0; --i, value /= 10) code.code[i - 1] = static_cast<uint8_t>('0' + value % 10);
  }
  base::WipeMemory(&bin, sizeof bin);
  return code;
}

base::Result<TotpCode> CurrentTotp(std::span<const kdbx::Group> groups, const kdbx::Entry& entry) {
  auto settings = ReadTotpSettings(groups, entry);
  if (!settings) return base::Fail(settings.error());
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return TotpAt(*settings, now.tv_sec);
}

}  // namespace models
