// A small stand-in for a coverage-guided fuzzer, so the targets build with g++ and run in every test
// run: replays the seed files, then feeds mutated copies of them (bit flips, overwritten bytes,
// extreme length values, truncations, duplicated spans) for a fixed number of rounds. Built with the
// sanitizers, any fault aborts the run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Input = std::vector<uint8_t>;

Input Mutate(Input in, std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    switch (rng() % 5) {
      case 0:
        if (!in.empty()) in[pick(in.size())] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (!in.empty()) in[pick(in.size())] = static_cast<uint8_t>(rng());
        break;
      case 2:
        in.resize(pick(in.size() + 1));
        break;
      case 3: {
        // Lengths are where readers go wrong.
        static const uint32_t kValues[] = {0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 0xffff};
        std::size_t at = pick(in.size());
        uint32_t v = kValues[rng() % 6];
        for (std::size_t b = 0; b < 4 && at + b < in.size(); ++b) in[at + b] = static_cast<uint8_t>(v >> (8 * b));
        break;
      }
      default: {
        if (in.empty() || in.size() > (1u << 20)) break;
        std::size_t from = pick(in.size());
        std::size_t len = 1 + pick(std::min<std::size_t>(64, in.size() - from));
        Input span(in.begin() + static_cast<long>(from), in.begin() + static_cast<long>(from + len));
        in.insert(in.begin() + static_cast<long>(pick(in.size())), span.begin(), span.end());
        break;
      }
    }
  }
  return in;
}

}  // namespace

// Usage: <target> ROUNDS SEED... where a seed is a file or a directory of files.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROUNDS SEED...\n", argv[0]);
    return 2;
  }
  long rounds = std::strtol(argv[1], nullptr, 10);
  std::vector<std::filesystem::path> files;
  for (int i = 2; i < argc; ++i) {
    std::error_code ec;
    if (std::filesystem::is_directory(argv[i], ec)) {
      for (const auto& e : std::filesystem::directory_iterator(argv[i])) files.push_back(e.path());
    } else {
      files.emplace_back(argv[i]);
    }
  }
  std::sort(files.begin(), files.end());  // a fixed order, so a failure repeats
  std::vector<Input> seeds;
  for (const auto& path : files) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 2;
    }
    seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "no seeds\n");
    return 2;
  }
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
  std::mt19937_64 rng(0x7a726e77);  // fixed, so a failure repeats
  for (long r = 0; r < rounds; ++r) {
    Input in = Mutate(seeds[static_cast<std::size_t>(r) % seeds.size()], rng);
    LLVMFuzzerTestOneInput(in.data(), in.size());
  }
  std::printf("%ld inputs passed\n", rounds + static_cast<long>(seeds.size()));
  return 0;
}
