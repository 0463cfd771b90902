// Keys derived from the manifest's credentials (password, key file, or both) must open every corpus
// file, and no other credentials may: format 4 through its header SHA-256 and HMAC, format 3.x
// through its encrypted start bytes.
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kdbx/credentials.h"
#include "kdbx/crypto/digest.h"
#include "kdbx/hashes.h"
#include "kdbx/header.h"
#include "kdbx/key_file.h"
#include "kdbx/reader.h"

namespace kdbx {

using base::AsBytes;

namespace {

struct CorpusFile {
  std::string file;  // empty: no corpus, or a manifest that could not be read (see note)
  std::optional<std::string> password;  // absent: no password component
  std::string keyfile;                  // empty: none
  std::string cipher, note;
};

std::string CorpusDir() {
  const char* env = std::getenv("TARNWICK_CORPUS_DIR");
  return env != nullptr && *env != '\0' ? env : TARNWICK_CORPUS_DIR;
}

std::vector<CorpusFile> ManifestFiles() {
  const std::string manifest = CorpusDir() + "/manifest.json";
  if (!std::ifstream(manifest)) return {{"", {}, "", "", "the shared corpus is not present at " + CorpusDir()}};
  std::vector<CorpusFile> out;
  try {
    for (const auto& e : YAML::LoadFile(manifest)) {  // JSON is YAML
      CorpusFile c{e["file"].as<std::string>(), std::nullopt, "", e["cipher"].as<std::string>(), ""};
      if (!e["password"].IsNull()) c.password = e["password"].as<std::string>();
      if (e["needs_keyfile"].as<bool>()) c.keyfile = e["keyfile"].as<std::string>();
      out.push_back(c);
    }
  } catch (const YAML::Exception& ex) {
    return {{"", {}, "", "", std::string("manifest.json does not parse: ") + ex.what()}};
  }
  return out;
}

Bytes ReadCorpusFile(const std::string& name) {
  std::ifstream in(CorpusDir() + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// One set of credentials to try, and whether it is the manifest's own.
struct Attempt {
  std::string what;
  DBCredentials credentials;
  bool right;
};

std::vector<Attempt> Attempts(const CorpusFile& c) {
  std::optional<SecureBytes> key;
  if (!c.keyfile.empty()) {
    auto k = KeyFromKeyFile(ReadCorpusFile(c.keyfile), c.keyfile);
    EXPECT_TRUE(k) << (k ? "" : k.error().message());
    if (k) key = std::move(*k);
  }
  auto make = [&](const std::optional<std::string>& password, bool with_key) {
    std::optional<ByteView> p, k;
    if (password) p = AsBytes(*password);
    if (with_key && key) k = ByteView(*key);
    return NewCredentials(p, k);
  };
  const std::string wrongPassword = c.password.value_or("") + "x";
  std::vector<Attempt> out = {{"the manifest's", make(c.password, true), true},
                              {"password \"" + wrongPassword + "\"", make(wrongPassword, true), false}};
  if (key) out.push_back({"without the key file", make(c.password, false), false});
  return out;
}

// Test names and failure reports show the file, not the record's bytes.
void PrintTo(const CorpusFile& c, std::ostream* os) { *os << (c.file.empty() ? c.note : c.file); }

class CorpusKeysTest : public testing::TestWithParam<CorpusFile> {};

struct Opened {
  Bytes file;
  DBHeader header;
  std::size_t afterHeader = 0;
};

Opened ReadCorpusHeader(const std::string& name) {
  Opened o;
  o.file = ReadCorpusFile(name);
  ByteReader r(o.file);
  auto ok = o.header.readFrom(r);
  EXPECT_TRUE(ok) << (ok ? "" : ok.error().message());
  o.afterHeader = r.position();
  return o;
}

// The first bytes of a format-3.x payload under the master key, decrypted with libgcrypt here so
// that the check does not rest on our own payload ciphers.
Bytes DecryptStart(const Opened& o, const std::string& cipher, ByteView masterKey, std::size_t n) {
  crypto::EnsureGcrypt();
  const int algo = cipher == "aes256" ? GCRY_CIPHER_AES256 : cipher == "twofish" ? GCRY_CIPHER_TWOFISH : GCRY_CIPHER_CHACHA20;
  const int mode = cipher == "chacha20" ? GCRY_CIPHER_MODE_STREAM : GCRY_CIPHER_MODE_CBC;
  const Bytes& iv = *o.header.FileHeaders->EncryptionIV;
  gcry_cipher_hd_t h;
  EXPECT_EQ(gcry_cipher_open(&h, algo, mode, 0), 0u);
  EXPECT_EQ(gcry_cipher_setkey(h, masterKey.data(), masterKey.size()), 0u);
  EXPECT_EQ(gcry_cipher_setiv(h, iv.data(), iv.size()), 0u);
  Bytes out(n);
  EXPECT_EQ(gcry_cipher_decrypt(h, out.data(), n, o.file.data() + o.afterHeader, n), 0u);
  gcry_cipher_close(h);
  return out;
}

TEST_P(CorpusKeysTest, ManifestCredentialsOpenAndOthersDoNot) {
  const CorpusFile& c = GetParam();
  if (c.file.empty()) GTEST_SKIP() << c.note;
  Opened o = ReadCorpusHeader(c.file);
  ASSERT_TRUE(o.header.FileHeaders);

  if (o.header.IsKdbx4()) {
    ByteReader r(ByteView(o.file).subspan(o.afterHeader));
    DBHashes stored;
    ASSERT_TRUE(stored.readFrom(r));
    EXPECT_TRUE(ValidateSha256(o.header, stored.Sha256));
    for (const Attempt& a : Attempts(c)) {
      auto transformed = a.credentials.buildTransformedKey(o.header);
      ASSERT_TRUE(transformed) << transformed.error().message();
      auto hmac = ValidateHmacSha256(o.header, buildHmacKey(o.header, *transformed), stored.Hmac);
      EXPECT_EQ(bool(hmac), a.right) << a.what;
    }
    return;
  }

  const Bytes& start = *o.header.FileHeaders->StreamStartBytes;
  for (const Attempt& a : Attempts(c)) {
    auto transformed = a.credentials.buildTransformedKey(o.header);
    ASSERT_TRUE(transformed) << transformed.error().message();
    const Bytes decrypted = DecryptStart(o, c.cipher, buildMasterKey(o.header, *transformed), start.size());
    EXPECT_EQ(decrypted == start, a.right) << a.what;
  }
}

std::string ParamName(const testing::TestParamInfo<CorpusFile>& info) {
  std::string name = info.param.file.empty() ? "NoCorpus" : info.param.file.substr(0, info.param.file.rfind('.'));
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusKeysTest, testing::ValuesIn(ManifestFiles()), ParamName);

}  // namespace
}  // namespace kdbx
