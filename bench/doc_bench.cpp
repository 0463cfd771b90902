// Reading a 5,001-entry document: documents per second and the memory the reading needs; and,
// given a database file in TARNWICK_BENCH_DB (bench/doc_process.py makes them; password
// TARNWICK_BENCH_PASSWORD, default "bench-password"), the whole reading of it beyond the key
// derivation: decrypting, inflating, reading the document, unlocking and freeing.
//
// Memory is the peak resident set size from getrusage (ru_maxrss), needing no allocator hooks:
// peak_rss_MB is the whole process's peak, read_extra_MB how far reading pushed that peak above
// what was resident once the XML text had been generated (DOM, wiping text copy and records at
// their largest, all counted once since the peak never falls).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "kdbx/base64.h"
#include "kdbx/content.h"
#include "kdbx/credentials.h"
#include "kdbx/database.h"
#include "kdbx/decoder.h"
#include "kdbx/group.h"

namespace {

constexpr int kGroups = 50;
constexpr int kEntriesPerGroup = 100;

long PeakRssKiB() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::string Id(uint32_t n) {
  base::Bytes b(16, 0x5A);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(n >> (8 * i));
  return kdbx::Base64Encode(b);
}

void AppendEntry(std::string& out, uint32_t n, const std::string& indent, bool with_history) {
  const std::string i1 = indent + "\t", i2 = i1 + "\t";
  const std::string num = std::to_string(n);
  auto value = [&](const char* key, const std::string& v, bool protect = false) {
    out += i1 + "<String>\n" + i2 + "<Key>" + key + "</Key>\n" + i2 +
           (protect ? "<Value Protected=\"True\">" : "<Value>") + v + "</Value>\n" + i1 + "</String>\n";
  };
  out += indent + "<Entry>\n";
  out += i1 + "<UUID>" + Id(n) + "</UUID>\n" + i1 + "<IconID>0</IconID>\n";
  out += i1 + "<ForegroundColor/>\n" + i1 + "<BackgroundColor/>\n" + i1 + "<OverrideURL/>\n";
  out += i1 + "<Times>\n";
  for (const char* t : {"CreationTime", "LastModificationTime", "LastAccessTime", "ExpiryTime", "LocationChanged"}) {
    out += i2 + "<" + t + ">AF2A1w4AAAA=</" + t + ">\n";
  }
  out += i2 + "<Expires>False</Expires>\n" + i2 + "<UsageCount>3</UsageCount>\n" + i1 + "</Times>\n";
  value("Notes", "Note " + num);
  value("Password", kdbx::Base64Encode(base::AsBytes("0123456789abcdef" + num)), true);
  value("Title", "Entry " + num);
  value("URL", "https://example.com/" + num);
  value("UserName", "user" + num);
  out += i1 + "<AutoType>\n" + i2 + "<Enabled>True</Enabled>\n" + i2 +
         "<DataTransferObfuscation>0</DataTransferObfuscation>\n" + i1 + "</AutoType>\n";
  out += i1 + "<History>\n";
  if (with_history) AppendEntry(out, n + 1000000, i2, false);
  out += i1 + "</History>\n";
  out += indent + "</Entry>\n";
}

std::string GenerateDocument() {
  std::string out;
  out.reserve(11 << 20);  // one allocation, so no freed buffer is left for the reader to reuse
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<KeePassFile>\n\t<Meta>\n";
  out += "\t\t<Generator>doc_bench</Generator>\n\t\t<SettingsChanged>AF2A1w4AAAA=</SettingsChanged>\n";
  out += "\t\t<HistoryMaxItems>10</HistoryMaxItems>\n\t</Meta>\n\t<Root>\n\t\t<Group>\n\t\t\t<UUID>" + Id(0) +
         "</UUID>\n\t\t\t<Name>Root</Name>\n";
  AppendEntry(out, 0, "\t\t\t", false);
  uint32_t n = 1;
  for (int g = 0; g < kGroups; ++g) {
    out += "\t\t\t<Group>\n\t\t\t\t<UUID>" + Id(0x80000000u + g) + "</UUID>\n\t\t\t\t<Name>Group " + std::to_string(g) +
           "</Name>\n";
    for (int e = 0; e < kEntriesPerGroup; ++e, ++n) AppendEntry(out, n, "\t\t\t\t", n % 20 == 0);
    out += "\t\t\t</Group>\n";
  }
  out += "\t\t</Group>\n\t\t<DeletedObjects/>\n\t</Root>\n</KeePassFile>\n";
  return out;
}

void BM_ReadDocument(benchmark::State& state) {
  static const std::string xml = GenerateDocument();
  static const long rss_before_reading = PeakRssKiB();
  std::size_t entries = 0;
  for (auto _ : state) {
    kdbx::DBContent content;
    if (auto s = kdbx::ReadDocument(content, base::AsBytes(xml)); !s) {
      state.SkipWithError(s.error().message().c_str());
      return;
    }
    entries = content.Root->Groups[0].Entries.size();
    for (const auto& g : content.Root->Groups[0].Groups) entries += g.Entries.size();
    benchmark::DoNotOptimize(content);
  }
  if (entries != kGroups * kEntriesPerGroup + 1) state.SkipWithError("wrong number of entries read");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
  state.counters["documents_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["s_per_entry"] = benchmark::Counter(static_cast<double>(entries),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
  state.counters["xml_MB"] = static_cast<double>(xml.size()) / 1e6;
  state.counters["peak_rss_MB"] = static_cast<double>(PeakRssKiB()) / 1024.0;
  state.counters["read_extra_MB"] = static_cast<double>(PeakRssKiB() - rss_before_reading) / 1024.0;
}
BENCHMARK(BM_ReadDocument)->Unit(benchmark::kMillisecond);

std::size_t CountEntries(const std::vector<kdbx::Group>& groups) {
  std::size_t n = 0;
  for (const auto& g : groups) n += g.Entries.size() + CountEntries(g.Groups);
  return n;
}

void BM_OpenDatabaseFile(benchmark::State& state) {
  const char* path = std::getenv("TARNWICK_BENCH_DB");
  if (path == nullptr) {
    state.SkipWithError("TARNWICK_BENCH_DB names no database file");
    return;
  }
  const char* password = std::getenv("TARNWICK_BENCH_PASSWORD");
  std::ifstream in(path, std::ios::binary);
  const base::Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t entries = 0;
  for (auto _ : state) {
    auto db = kdbx::NewDatabase();
    db->Credentials = std::make_unique<kdbx::DBCredentials>(
        kdbx::NewPasswordCredentials(base::AsBytes(password ? password : "bench-password")));
    if (auto s = kdbx::Decoder(file).Decode(*db); !s) {
      state.SkipWithError(s.error().message().c_str());
      return;
    }
    if (auto s = db->UnlockProtectedEntries(); !s) {
      state.SkipWithError(s.error().message().c_str());
      return;
    }
    entries = CountEntries(db->Content->Root->Groups);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["s_per_entry"] = benchmark::Counter(static_cast<double>(entries),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpenDatabaseFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
