// Where the time of opening one database goes, step by step: the steps of the decode pipeline
// called one by one with a clock between them, then unlocking, the launcher's listing text and
// freeing. Then the floor that no reader of the file can go below on this machine: reading the
// file, inflating its payload with libdeflate, and one memchr pass over the document.
//
//   phases_bench FILE PASSWORD [RUNS]
//
// Prints the median of each step over RUNS runs (default 15) in milliseconds, and the size of the
// inflated document. The first run meets fresh memory as the program does; later runs reuse what
// the earlier ones freed, so RUNS 1 in separate processes times the program's own case.
#include <libdeflate.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kdbx/blocks.h"
#include "kdbx/content.h"
#include "kdbx/credentials.h"
#include "kdbx/crypto.h"
#include "kdbx/database.h"
#include "kdbx/entry.h"
#include "kdbx/gzip.h"
#include "kdbx/hashes.h"
#include "kdbx/header.h"
#include "kdbx/reader.h"
#include "models/database.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
  std::vector<std::pair<std::string, double>> steps;
  Clock::time_point last = Clock::now();
  void Mark(const char* name) {
    const auto now = Clock::now();
    steps.emplace_back(name, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  }
};

// The whole file in one read, as the program reads it.
base::Bytes ReadWhole(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  base::Bytes data(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return data;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "phases_bench: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: phases_bench FILE PASSWORD [RUNS]");
  // The heap settings of the program's entry point.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  const int runs = argc > 3 ? std::stoi(argv[3]) : 15;
  std::map<std::string, std::vector<double>> times;
  std::vector<std::string> order;
  std::size_t listed = 0;
  std::size_t xml_bytes = 0;
  std::size_t inflated_bytes = 0;  // the inner header (format 4) and the document
  base::Bytes gzip;  // the payload as the file holds it once deciphered, for the floor
  for (int run = 0; run < runs; ++run) {
    Timer t;
    base::Bytes file = ReadWhole(argv[1]);
    auto db = kdbx::NewDatabase();
    db->Credentials = std::make_unique<kdbx::DBCredentials>(kdbx::NewPasswordCredentials(base::AsBytes(argv[2])));
    kdbx::ByteReader r(file);
    db->Header = std::make_unique<kdbx::DBHeader>();
    if (!db->Header->readFrom(r)) return Fail("bad header");
    const bool kdbx4 = db->IsKdbx4();
    kdbx::DBHashes hashes;
    if (kdbx4 && !hashes.readFrom(r)) return Fail("bad header hashes");
    t.Mark("read file and header");
    auto key = db->Credentials->buildTransformedKey(*db->Header);
    if (!key) return Fail(key.error().message());
    t.Mark("key derivation");
    auto manager = db->GetEncrypterManager(*key);
    if (!manager) return Fail(manager.error().message());
    base::SecureBytes compressed;
    if (kdbx4) {
      auto blocks = kdbx::decomposeContentBlocks4(r.Rest(), *db->Header->FileHeaders->MasterSeed, *key);
      if (!blocks) return Fail(blocks.error().message());
      compressed = manager->Decrypt(*blocks);
    } else {
      base::SecureBytes plain = manager->Decrypt(r.Rest());
      const auto& start = *db->Header->FileHeaders->StreamStartBytes;
      auto joined = kdbx::decomposeContentBlocks31(base::ByteView(plain).subspan(start.size()));
      if (!joined) return Fail(joined.error().message());
      compressed = std::move(*joined);
    }
    t.Mark("decrypt and unframe");
    auto xml = kdbx::GunzipMembers(compressed);
    if (!xml) return Fail(xml.error().message());
    gzip.assign(compressed.begin(), compressed.end());
    db->Content = std::make_unique<kdbx::DBContent>();
    inflated_bytes = xml->size();
    db->Content->RawData = std::move(*xml);
    t.Mark("gunzip");
    kdbx::ByteReader content(db->Content->RawData);
    if (kdbx4) {
      db->Content->InnerHeader.emplace();
      if (!db->Content->InnerHeader->readFrom(content)) return Fail("bad inner header");
    }
    const base::ByteView document = content.Rest();
    xml_bytes = document.size();
    {
      // As the commands read it: history checked, not kept.
      kdbx::HistoryPassedOver history;
      if (auto s = kdbx::ReadDocument(*db->Content, document); !s) return Fail(s.error().message());
    }
    t.Mark("XML to records");
    if (auto s = db->UnlockProtectedEntries(); !s) return Fail(s.error().message());
    t.Mark("unlock");
    {
      models::KeePassDB open("bench", std::move(db));
      const std::string out = open.GetListingText();
      listed = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
      t.Mark("listing");
    }
    t.Mark("free");
    for (auto& [name, ms] : t.steps) {
      if (times[name].empty() && run == 0) order.push_back(name);
      times[name].push_back(ms);
    }
  }
  double total = 0;
  std::printf("%zu entries listed, %zu bytes of XML, median of %d runs\n", listed, xml_bytes, runs);
  for (const auto& name : order) {
    auto& v = times[name];
    std::sort(v.begin(), v.end());
    total += v[v.size() / 2];
    std::printf("%-22s %8.2f ms\n", name.c_str(), v[v.size() / 2]);
  }
  std::printf("%-22s %8.2f ms\n", "sum", total);

  // The floor, timed the same way.
  std::map<std::string, std::vector<double>> floor;
  std::vector<uint8_t> out(inflated_bytes + 64);
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  for (int run = 0; run < runs; ++run) {
    Timer t;
    base::Bytes file = ReadWhole(argv[1]);
    t.Mark("read the file");
    std::size_t in_used = 0, got = 0;
    if (libdeflate_gzip_decompress_ex(inflater, gzip.data(), gzip.size(), out.data(), out.size(), &in_used, &got) !=
        LIBDEFLATE_SUCCESS) {
      return Fail("libdeflate cannot inflate the payload");
    }
    t.Mark("libdeflate inflate");
    // A byte no document holds, so that one call passes over every byte.
    const std::size_t xml_at = got - xml_bytes;
    if (std::memchr(out.data() + xml_at, '\0', xml_bytes) != nullptr) return Fail("a NUL byte in the document");
    t.Mark("memchr pass");
    for (auto& [name, ms] : t.steps) floor[name].push_back(ms);
  }
  libdeflate_free_decompressor(inflater);
  double floor_total = 0;
  std::printf("floor, in one process:\n");
  for (const char* name : {"read the file", "libdeflate inflate", "memchr pass"}) {
    auto& v = floor[name];
    std::sort(v.begin(), v.end());
    floor_total += v[v.size() / 2];
    std::printf("%-22s %8.2f ms\n", name, v[v.size() / 2]);
  }
  std::printf("%-22s %8.2f ms\n", "floor", floor_total);
  return 0;
}
