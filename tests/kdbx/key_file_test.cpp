// Key files: every form with the key it stands for, and the exact error of each broken XML key
// file. The expected keys and digests were computed with Python's hashlib and base64.
#include "kdbx/key_file.h"

#include <gtest/gtest.h>

#include <string>

namespace kdbx {

using base::AsBytes, base::ErrorKind, base::Hex;

namespace {

// Bytes 00 01 ... 1f, and what the formats make of them.
const std::string kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kKeyBase64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const std::string kKeyHash = "630DCD29";  // the first 4 bytes of SHA-256(key)

std::string V1(const std::string& data, const std::string& version = "1.00") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<KeyFile>\n\t<Meta>\n\t\t<Version>" + version +
         "</Version>\n\t</Meta>\n\t<Key>\n\t\t<Data>" + data + "</Data>\n\t</Key>\n</KeyFile>\n";
}

std::string V2(const std::string& data, const std::string& hash_attr = " Hash=\"" + kKeyHash + "\"") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeyFile xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\n"
         "    <Meta>\n        <Version>2.0</Version>\n    </Meta>\n    <Key>\n        <Data" +
         hash_attr + ">\n" + data + "\n        </Data>\n    </Key>\n</KeyFile>";
}

const std::string kGrouped = "            00010203 04050607 08090A0B 0C0D0E0F\n            10111213 14151617 18191A1B 1C1D1E1F";

std::string Raw32() {
  std::string s;
  for (int i = 0; i < 32; ++i) s += static_cast<char>(i);
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(KeyFileTest, EachFormGivesItsKey) {
  struct Case {
    const char* name;
    std::string content;
    std::string key;
  } cases[] = {
      {"XML 1.0", V1(kKeyBase64), kKey},
      {"XML 1.0, version 1.0 and blanks around the data", V1("  " + kKeyBase64 + "\n  ", "1.0"), kKey},
      {"XML 1.0 after a byte order mark", "\xEF\xBB\xBF" + V1(kKeyBase64), kKey},
      {"XML 2.0, grouped digits on two lines", V2(kGrouped), kKey},
      {"XML 2.0, lower-case digits and hash", V2(kKey, " Hash=\"630dcd29\""), kKey},
      {"32 bytes", Raw32(), kKey},
      {"64 hexadecimal digits", kKey, kKey},
      {"64 upper-case hexadecimal digits", Upper(kKey), kKey},
      {"other text", "just some text\n", "4fac2e466d480b6253438aafbb7162917c41d9c7ab6a2312842e199fb618b826"},
      {"empty file", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      // 64 bytes, but not all hexadecimal digits: hashed.
      {"64 bytes that are not hexadecimal",
       "88afca717f05f295ac6f552be752b4426040330c9e016bd05fb88485cf39437g",
       "865fcf7385e69b48868ecd1964bcd6b5d6d94c632295ff157ded4a76564e7960"},
      // XML that is not a key file, a key file without a key or cut short: hashed whole, as KeePassXC
      // does.
      {"other XML", "<Other><Key><Data>00</Data></Key></Other>",
       "88afca717f05f295ac6f552be752b4426040330c9e016bd05fb88485cf394374"},
      {"KeyFile without Data", "<KeyFile><Meta><Version>1.00</Version></Meta><Key></Key></KeyFile>",
       "9e357748b018ace4d63c22fdd2d435dd29399680e8617af81313a5de315a3eba"},
      {"KeyFile cut short", "<KeyFile><Meta><Version>2.0</Version></Meta><Key><Data Hash=\"630DCD29\">" + kKey + "</Data></Key>",
       "1de395be48cf6daa159f55d435a96d0ca5dfc871075db51aff907fd7793ceaf4"},
      {"KeyFile with empty Data", "<KeyFile><Meta><Version>2.0</Version></Meta><Key><Data Hash=\"e3b0c442\"> </Data></Key></KeyFile>",
       "fce6fc366fe29ef16b4cb99724a68f867a4f2372d6913f5ac7048c4e5b420a99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = KeyFromKeyFile(AsBytes(c.content), "k");
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(Hex(*key), c.key);
  }
}

TEST(KeyFileTest, BrokenKeyFilesAreRefusedNamingTheFile) {
  struct Case {
    const char* name;
    std::string content;
    std::string message;
  } cases[] = {
      {"hash mismatch", V2(kGrouped, " Hash=\"630DCD2A\""),
       "key file /keys/k.keyx: the key does not match its Hash \"630DCD2A\"; the file may be damaged"},
      {"no hash", V2(kGrouped, ""), "key file /keys/k.keyx: Data has no Hash attribute"},
      {"a digit that is not hexadecimal", V2(kKey.substr(0, 63) + "g"),
       "key file /keys/k.keyx: Data is not pairs of hexadecimal digits"},
      {"an odd number of digits", V2(kKey.substr(0, 63)), "key file /keys/k.keyx: Data is not pairs of hexadecimal digits"},
      {"16 bytes in hexadecimal", V2(kKey.substr(0, 32)), "key file /keys/k.keyx: Data holds 16 bytes; a key has 32"},
      {"16 bytes in Base64", V1("AAECAwQFBgcICQoLDA0ODw=="), "key file /keys/k.keyx: Data holds 16 bytes; a key has 32"},
      {"not Base64", V1("!!!notbase64"),
       "key file /keys/k.keyx: Data is not Base64 (illegal base64 data at input byte 0)"},
      {"version 3.0", V1(kKeyBase64, "3.0"), "key file /keys/k.keyx: unsupported version \"3.0\""},
      {"version 1.1", V1(kKeyBase64, "1.1"), "key file /keys/k.keyx: unsupported version \"1.1\""},
      {"version 2 without a minor number", V1(kKeyBase64, "2"), "key file /keys/k.keyx: unsupported version \"2\""},
      {"no Meta", "<KeyFile><Key><Data>" + kKeyBase64 + "</Data></Key></KeyFile>", "key file /keys/k.keyx: no Meta/Version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = KeyFromKeyFile(AsBytes(c.content), "/keys/k.keyx");
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), base::Error(ErrorKind::Format, c.message));
  }
  // The name comes from the configuration: control characters in it are shown escaped.
  auto key = KeyFromKeyFile(AsBytes(V2(kGrouped, "")), "/keys/\x1b[2Jk\n.keyx");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message(), "key file /keys/\\x1b[2Jk\\n.keyx: Data has no Hash attribute");
}

}  // namespace
}  // namespace kdbx
