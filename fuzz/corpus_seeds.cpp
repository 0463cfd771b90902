// Seed maker for the fuzz targets: opens one real database with its password (standard input, one
// line) and key file, and writes the transformed key that opens it and its decrypted payload as the
// document target reads it (the inner header, then the XML), so that mutations start past the key
// derivation and the ciphers.
//   corpus_seeds DATABASE KEYFILE|- KEY_OUT PAYLOAD_OUT
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kdbx/content.h"
#include "kdbx/credentials.h"
#include "kdbx/database.h"
#include "kdbx/decoder.h"
#include "kdbx/header.h"
#include "kdbx/key_file.h"

namespace {

bool ReadFile(const std::string& path, base::Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  out.assign(std::istreambuf_iterator<char>(in), {});
  return static_cast<bool>(in) || in.eof();
}

bool WriteFile(const std::string& path, base::ByteView data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

void AppendField(base::Bytes& out, uint8_t type, base::ByteView data) {
  out.push_back(type);
  uint8_t n[4];
  base::StoreU32(n, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), n, n + 4);
  out.insert(out.end(), data.begin(), data.end());
}

// Format 3.1 keeps the stream's choice and key in the outer header: they are given the inner
// header's form, so that every file's document reaches the document target the same way.
base::Bytes InnerHeaderOf31(const kdbx::FileHeaders& fields) {
  base::Bytes out;
  uint8_t id_bytes[4];
  base::StoreU32(id_bytes, fields.InnerRandomStreamID);
  AppendField(out, 1, id_bytes);
  AppendField(out, 2, fields.ProtectedStreamKey ? base::ByteView(*fields.ProtectedStreamKey) : base::ByteView());
  AppendField(out, 0, {});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: corpus_seeds DATABASE KEYFILE|- KEY_OUT PAYLOAD_OUT (password on standard input)\n";
    return 2;
  }
  const std::string database = argv[1], key_file = argv[2];
  std::string password;
  std::getline(std::cin, password);
  base::Bytes file, key_content;
  if (!ReadFile(database, file) || (key_file != "-" && !ReadFile(key_file, key_content))) {
    std::cerr << "cannot read " << database << "\n";
    return 1;
  }
  std::optional<base::SecureBytes> key;
  if (key_file != "-") {
    auto k = kdbx::KeyFromKeyFile(key_content, key_file);
    if (!k) {
      std::cerr << k.error().message() << "\n";
      return 1;
    }
    key = std::move(*k);
  }
  // Beside a key file an empty password is left out of the composite key (KeePassXC) or taken
  // as the empty text (KeePass 2): both are tried, as the program tries them.
  const base::ByteView password_bytes = base::AsBytes(password);
  const std::optional<base::ByteView> key_view = key ? std::optional<base::ByteView>(*key) : std::nullopt;
  std::vector<kdbx::DBCredentials> candidates;
  if (key && password.empty()) candidates.push_back(kdbx::NewCredentials(std::nullopt, key_view));
  candidates.push_back(kdbx::NewCredentials(password_bytes, key_view));

  base::SecureBytes transformed;
  std::unique_ptr<kdbx::Database> db;
  base::Status decoded;
  for (const kdbx::DBCredentials& credentials : candidates) {
    db = kdbx::NewDatabase();
    decoded = kdbx::Decoder(file).Decode(*db, [&](const kdbx::DBHeader& header) {
      auto k = credentials.buildTransformedKey(header);
      if (k) transformed = *k;
      return k;
    });
    if (decoded) break;
  }
  if (!decoded) {
    std::cerr << database << ": " << decoded.error().message() << "\n";
    return 1;
  }
  base::Bytes payload;
  if (!db->IsKdbx4()) payload = InnerHeaderOf31(*db->Header->FileHeaders);
  payload.insert(payload.end(), db->Content->RawData.begin(), db->Content->RawData.end());
  if (!WriteFile(argv[3], transformed) || !WriteFile(argv[4], payload)) {
    std::cerr << "cannot write the seeds of " << database << "\n";
    return 1;
  }
  return 0;
}
