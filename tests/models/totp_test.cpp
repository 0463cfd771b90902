// TOTP codes: RFC 6238's known answers for each hash, every stored form and its precedence over
// hand-built entries, and one exact error per malformed setting. The same forms against a peer's
// own codes are in tests/models/totp_e2e.py.
#include "models/totp.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kdbx/crypto/known_answers.h"
#include "models/totp_secret.h"

namespace models {
namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

kdbx::Entry EntryWith(const Values& values) {
  kdbx::Entry e;
  for (const auto& [k, v] : values) e.Values.push_back({k, {base::ToSecure(v), {}}});
  return e;
}

std::string Text(const base::SecureBytes& b) { return std::string(base::AsText(b)); }

base::SecureBytes FromHex(std::string_view hex) {
  auto decoded = DecodeHexSecret(hex);
  EXPECT_TRUE(decoded) << hex;
  return decoded ? *decoded : base::SecureBytes{};
}

TEST(TotpTest, MatchesTheRfcVectors) {
  const auto vectors = kdbx::testing::ReadKnownAnswers(TARNWICK_TEST_DATA_DIR "/totp.vec");
  ASSERT_EQ(vectors.size(), 18u) << "cannot read " TARNWICK_TEST_DATA_DIR "/totp.vec";
  const std::map<std::string, TotpAlgorithm> algorithms{
      {"SHA1", TotpAlgorithm::Sha1}, {"SHA256", TotpAlgorithm::Sha256}, {"SHA512", TotpAlgorithm::Sha512}};
  std::map<std::string, std::string> secrets;  // a section's secret stands in its first record
  for (const auto& v : vectors) {
    if (!v["Secret"].empty()) secrets[v.section] = v["Secret"];
    TotpSettings s{FromHex(secrets[v.section]), algorithms.at(v.section), 8, 30, false};
    EXPECT_EQ(Text(TotpAt(s, std::stoll(v["Time"])).code), v["Code"]) << v.section << " at line " << v.line;
  }
}

TEST(TotpTest, CountsDigitsAndSecondsLeft) {
  TotpSettings s{base::ToSecure("12345678901234567890"), TotpAlgorithm::Sha1, 8, 30, false};
  // RFC 6238 at 59 s: 94287082; fewer digits are its last ones, ten digits its whole 31 bits.
  s.digits = 6;
  EXPECT_EQ(Text(TotpAt(s, 59).code), "287082");
  s.digits = 1;
  EXPECT_EQ(Text(TotpAt(s, 59).code), "2");
  s.digits = 10;
  EXPECT_EQ(Text(TotpAt(s, 59).code), "1094287082");
  EXPECT_EQ(TotpAt(s, 59).seconds_left, 1u);
  EXPECT_EQ(TotpAt(s, 60).seconds_left, 30u);
  EXPECT_EQ(TotpAt(s, 61).seconds_left, 29u);
  s.period = 86400;
  EXPECT_EQ(TotpAt(s, 86400 + 100).seconds_left, 86300u);
  s.period = 1;
  EXPECT_EQ(TotpAt(s, 5).seconds_left, 1u);
  // Steam's five characters come from its own alphabet.
  s = {base::ToSecure("12345678901234567890"), TotpAlgorithm::Sha1, 5, 30, true};
  const std::string steam = Text(TotpAt(s, 59).code);
  ASSERT_EQ(steam.size(), 5u);
  EXPECT_EQ(steam.find_first_not_of("23456789BCDFGHJKMNPQRTVWXY"), std::string::npos) << steam;
}

// "JBSWY3DPEHPK3PXP" is Base32 for "Hello!\xde\xad\xbe\xef".
constexpr std::string_view kHelloHex = "48656c6c6f21deadbeef";

TEST(TotpTest, ReadsEveryStoredForm) {
  struct Case {
    const char* name;
    Values values;
    std::string secret_hex;
    TotpAlgorithm algorithm;
    unsigned digits, period;
    bool steam;
  };
  const std::string hello(kHelloHex);
  const std::vector<Case> cases = {
      {"tray pair", {{"TOTP Seed", "JBSWY3DPEHPK3PXP"}, {"TOTP Settings", "45;8"}}, hello, TotpAlgorithm::Sha1, 8, 45, false},
      {"tray pair, Steam", {{"TOTP Seed", "JBSWY3DPEHPK3PXP"}, {"TOTP Settings", "30;S"}}, hello, TotpAlgorithm::Sha1, 5, 30, true},
      {"tray seed alone", {{"TOTP Seed", "jbsw y3dp ehpk 3pxp"}}, hello, TotpAlgorithm::Sha1, 6, 30, false},
      {"tray pair beats otp",
       {{"otp", "otpauth://totp/x?secret=GEZDGNBV&period=60"}, {"TOTP Seed", "JBSWY3DPEHPK3PXP"}, {"TOTP Settings", "30;7"}},
       hello, TotpAlgorithm::Sha1, 7, 30, false},
      {"otpauth URI", {{"otp", "otpauth://totp/Example:alice%40example.com?secret=JBSWY3DPEHPK3PXP&issuer=Example&period=60&digits=8&algorithm=SHA256"}},
       hello, TotpAlgorithm::Sha256, 8, 60, false},
      {"otpauth defaults", {{"otp", "otpauth://totp/?secret=JBSWY3DPEHPK3PXP"}}, hello, TotpAlgorithm::Sha1, 6, 30, false},
      {"otpauth escaped secret, padding", {{"otp", "OTPAUTH://TOTP/a?secret=JBSWY3DP%20EHPK3PXP%3D%3D&algorithm=HMAC-SHA-512"}},
       hello, TotpAlgorithm::Sha512, 6, 30, false},
      {"otpauth Steam", {{"otp", "otpauth://totp/Steam:me?secret=JBSWY3DPEHPK3PXP&issuer=Steam&encoder=steam"}}, hello,
       TotpAlgorithm::Sha1, 5, 30, true},
      {"KeeOTP form", {{"otp", "key=JBSWY3DPEHPK3PXP&size=8&step=45&otpHashMode=Sha256"}}, hello, TotpAlgorithm::Sha256, 8, 45, false},
      {"otp beats TimeOtp", {{"TimeOtp-Secret", "x"}, {"otp", "key=JBSWY3DPEHPK3PXP"}}, hello, TotpAlgorithm::Sha1, 6, 30, false},
      {"TimeOtp UTF-8", {{"TimeOtp-Secret", "Hé"}}, "48c3a9", TotpAlgorithm::Sha1, 6, 30, false},
      {"TimeOtp hex", {{"TimeOtp-Secret-Hex", "48 65 6C 6c 6f 21 de ad be ef"}, {"TimeOtp-Length", "8"}, {"TimeOtp-Period", "60"},
                        {"TimeOtp-Algorithm", "HMAC-SHA-256"}},
       hello, TotpAlgorithm::Sha256, 8, 60, false},
      {"TimeOtp Base32", {{"TimeOtp-Secret-Base32", "JBSWY3DPEHPK3PXP"}, {"TimeOtp-Algorithm", "HMAC-SHA-512"}}, hello,
       TotpAlgorithm::Sha512, 6, 30, false},
      {"TimeOtp Base64", {{"TimeOtp-Secret-Base64", "SGVsbG8h3q2+7w=="}}, hello, TotpAlgorithm::Sha1, 6, 30, false},
      {"TimeOtp secret forms in KeePass's order", {{"TimeOtp-Secret-Base64", "AAAA"}, {"TimeOtp-Secret-Hex", "48656c6c6f21deadbeef"}},
       hello, TotpAlgorithm::Sha1, 6, 30, false},
  };
  for (const Case& c : cases) {
    auto s = ReadTotpSettings({}, EntryWith(c.values));
    ASSERT_TRUE(s) << c.name << ": " << s.error().message();
    EXPECT_EQ(base::Hex(s->secret), c.secret_hex) << c.name;
    EXPECT_EQ(s->algorithm, c.algorithm) << c.name;
    EXPECT_EQ(s->digits, c.digits) << c.name;
    EXPECT_EQ(s->period, c.period) << c.name;
    EXPECT_EQ(s->steam, c.steam) << c.name;
    EXPECT_TRUE(HasTotp(EntryWith(c.values))) << c.name;
  }
}

constexpr const char* kHotpRefusal =
    "HOTP is not supported: its counter would have to be written back to the database, which tarnwick only reads";

TEST(TotpTest, RefusesMalformedSettingsAndHotpInOneLine) {
  struct Case {
    Values values;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "the entry has no TOTP set up"},
      {{{"otp", "otpauth://totp/x?secret=JBSWY3DP1HPK3PXP"}}, "the TOTP secret is not valid Base32 (character 9)"},
      {{{"TOTP Seed", "JBSW Y3D!"}}, "the TOTP secret is not valid Base32 (character 9)"},
      {{{"TOTP Seed", "JB==SW"}}, "the TOTP secret is not valid Base32 (character 5)"},
      {{{"otp", "otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&digits=0"}}, "TOTP digits must be 1 to 10, not 0"},
      {{{"otp", "otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&digits=11"}}, "TOTP digits must be 1 to 10, not 11"},
      {{{"otp", "key=JBSWY3DPEHPK3PXP&size=six"}}, "TOTP digits must be 1 to 10, not \"six\""},
      {{{"TOTP Seed", "JBSWY3DPEHPK3PXP"}, {"TOTP Settings", "0;6"}}, "TOTP period must be 1 to 86400 seconds, not 0"},
      {{{"TimeOtp-Secret", "x"}, {"TimeOtp-Period", "86401"}}, "TOTP period must be 1 to 86400 seconds, not 86401"},
      {{{"otp", "otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&period=-5"}}, "TOTP period must be 1 to 86400 seconds, not \"-5\""},
      {{{"otp", "otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&algorithm=MD5"}}, "unknown TOTP algorithm \"MD5\""},
      {{{"TimeOtp-Secret", "x"}, {"TimeOtp-Algorithm", "HMAC-SHA-384"}}, "unknown TOTP algorithm \"HMAC-SHA-384\""},
      {{{"otp", "otpauth://totp/x?secret="}}, "the TOTP secret is empty"},
      {{{"otp", "otpauth://totp/x?period=30"}}, "the otp field has no secret"},
      {{{"otp", "JBSWY3DPEHPK3PXP"}}, "the otp field is neither an otpauth:// URI nor key=... settings"},
      {{{"otp", "otpauth://push/x?secret=JBSWY3DPEHPK3PXP"}}, "unknown one-time password type \"push\" in the otp field"},
      {{{"TOTP Settings", "30;6"}}, "the TOTP settings have no secret (no TOTP Seed)"},
      {{{"TimeOtp-Length", "6"}}, "the TOTP settings have no secret (no TimeOtp-Secret)"},
      {{{"TimeOtp-Secret-Hex", "abc"}}, "the TOTP secret is not valid hexadecimal (an odd number of digits)"},
      {{{"TimeOtp-Secret-Base64", "S$GV"}}, "the TOTP secret is not valid Base64"},
      {{{"otp", "otpauth://hotp/x?secret=JBSWY3DPEHPK3PXP&counter=3"}}, kHotpRefusal},
      {{{"otp", "key=JBSWY3DPEHPK3PXP&type=Hotp&counter=3"}}, kHotpRefusal},
      {{{"HmacOtp-Secret-Base32", "JBSWY3DPEHPK3PXP"}, {"HmacOtp-Counter", "3"}}, kHotpRefusal},
  };
  for (const Case& c : cases) {
    auto s = ReadTotpSettings({}, EntryWith(c.values));
    ASSERT_FALSE(s) << c.message;
    EXPECT_EQ(s.error().message(), c.message);
  }
}

TEST(TotpTest, CountsEveryStoredFormAsSetUp) {
  // HOTP too, so that asking for its code explains the refusal.
  EXPECT_TRUE(HasTotp(EntryWith({{"otp", "otpauth://hotp/x?secret=JBSWY3DPEHPK3PXP"}})));
  EXPECT_TRUE(HasTotp(EntryWith({{"HmacOtp-Secret", "x"}})));
  EXPECT_TRUE(HasTotp(EntryWith({{"TOTP Settings", "30;6"}})));
  EXPECT_FALSE(HasTotp(EntryWith({{"UserName", "u"}, {"Password", "p"}, {"otpish", "x"}, {"TimeOtp", "x"}})));
}

TEST(TotpTest, ResolvesReferencesInTheSettings) {
  kdbx::Entry holder = EntryWith({{"Title", "seed holder"}, {"Password", "JBSWY3DPEHPK3PXP"}});
  kdbx::Group root;
  root.Entries.push_back(holder);
  const std::vector<kdbx::Group> tree{root};
  auto s = ReadTotpSettings(tree, EntryWith({{"otp", "otpauth://totp/x?secret={REF:P@T:seed holder}&digits=7"}}));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(base::Hex(s->secret), kHelloHex);
  EXPECT_EQ(s->digits, 7u);
}

TEST(TotpTest, ReadsBase32AsPeoplePasteIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"JBSWY3DPEHPK3PXP", std::string(kHelloHex)},
      {"jbswy3dpehpk3pxp", std::string(kHelloHex)},
      {"  JBSW Y3DP\tEHPK 3PXP\n", std::string(kHelloHex)},
      {"MZXW6===", "666f6f"},  // "foo", padded
      {"MZXW6", "666f6f"},     // the same without padding
      {"MZXW6 = = =", "666f6f"},
      {"MY", "66"},
      {"", ""},
  };
  for (const auto& [text, hex] : cases) {
    auto decoded = DecodeBase32Secret(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(base::Hex(*decoded), hex) << text;
  }
}

}  // namespace
}  // namespace models
