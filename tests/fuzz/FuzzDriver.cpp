// Runs a libFuzzer-style target (LLVMFuzzerTestOneInput) without libFuzzer, so
// that every build, g++ with the sanitizers included, exercises the parsers.
//
// Usage: <program> [seed files or folders...]
// The run takes the seeds as they are, then mutates them (bit flips, byte
// changes, truncation, duplication, splicing, random runs) for a bounded time
// given by VISTREL_FUZZ_SECONDS (default 5) or a bounded count given by
// VISTREL_FUZZ_RUNS. The random generator is seeded from VISTREL_FUZZ_SEED
// (default 1) so that a failing run can be repeated.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

void AddSeedFile(const std::filesystem::path& file, std::vector<Bytes>& seeds) {
  std::ifstream in(file, std::ios::binary);
  seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Bytes> LoadSeeds(int argc, char** argv) {
  std::vector<Bytes> seeds;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(p, ec)) {
        if (entry.is_regular_file()) AddSeedFile(entry.path(), seeds);
      }
    } else if (std::filesystem::is_regular_file(p, ec)) {
      AddSeedFile(p, seeds);
    }
  }
  if (seeds.empty()) seeds.emplace_back();
  return seeds;
}

long EnvNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtol(text, nullptr, 10);
}

Bytes Mutate(const std::vector<Bytes>& seeds, std::mt19937_64& rng) {
  auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
  Bytes out = seeds[pick(seeds.size())];
  const int rounds = 1 + static_cast<int>(rng() % 8);
  for (int r = 0; r < rounds; ++r) {
    switch (rng() % 7) {
      case 0:  // flip a bit
        if (!out.empty()) out[pick(out.size())] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // set a byte to an interesting value
        if (!out.empty()) {
          static const uint8_t interesting[] = {0x00, 0x01, 0x7f, 0x80, 0xff, '<', '>', '=', '&', ';', '%', '\r', '\n'};
          out[pick(out.size())] = interesting[pick(sizeof interesting)];
        }
        break;
      case 2:  // truncate
        out.resize(pick(out.size() + 1));
        break;
      case 3: {  // duplicate a slice
        if (out.empty()) break;
        size_t from = pick(out.size());
        size_t len = 1 + pick(std::min<size_t>(64, out.size() - from));
        Bytes slice(out.begin() + static_cast<long>(from), out.begin() + static_cast<long>(from + len));
        out.insert(out.begin() + static_cast<long>(pick(out.size() + 1)), slice.begin(), slice.end());
        break;
      }
      case 4: {  // splice another seed
        const Bytes& other = seeds[pick(seeds.size())];
        if (other.empty()) break;
        size_t from = pick(other.size());
        out.insert(out.begin() + static_cast<long>(pick(out.size() + 1)), other.begin() + static_cast<long>(from),
                   other.end());
        break;
      }
      case 5: {  // insert random bytes
        size_t len = 1 + pick(16);
        Bytes run(len);
        for (auto& b : run) b = static_cast<uint8_t>(rng());
        out.insert(out.begin() + static_cast<long>(pick(out.size() + 1)), run.begin(), run.end());
        break;
      }
      default:  // erase a slice
        if (!out.empty()) {
          size_t from = pick(out.size());
          size_t len = 1 + pick(out.size() - from);
          out.erase(out.begin() + static_cast<long>(from), out.begin() + static_cast<long>(from + len));
        }
        break;
    }
  }
  if (out.size() > (1u << 20)) out.resize(1u << 20);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Bytes> seeds = LoadSeeds(argc, argv);
  const long seconds = EnvNumber("VISTREL_FUZZ_SECONDS", 5);
  const long maxRuns = EnvNumber("VISTREL_FUZZ_RUNS", 0);
  std::mt19937_64 rng(static_cast<uint64_t>(EnvNumber("VISTREL_FUZZ_SEED", 1)));

  for (const Bytes& seed : seeds) LLVMFuzzerTestOneInput(seed.data(), seed.size());

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long runs = 0;
  while ((maxRuns > 0 ? runs < maxRuns : true) && std::chrono::steady_clock::now() < deadline) {
    Bytes input = Mutate(seeds, rng);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++runs;
  }
  std::printf("fuzz: %zu seeds, %ld mutated inputs, no fault\n", seeds.size(), runs);
  return 0;
}
