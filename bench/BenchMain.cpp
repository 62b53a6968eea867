// Moves the same frames through a seeded UDP relay on loopback with Faldris
// and with ENet, for every loss and round trip of the matrix, and prints one
// Markdown table. Usage: faldris_bench [megabytes per run] [seconds per run]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/Runs.h"
#include "bench/support/Usage.h"
#include "outside/tamsel/Log.h"

namespace {

// Takes `p` from 0 to 1 and picks the nearest sorted value, without interpolating. For 5 values, p
// 0.99 gives 0.99 * 4 + 0.5 = 4.46, so index 4. An empty list gives 0. The sort works on a copy,
// so the caller's order stays as it was.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[at];
}

// MB is 10^6 bytes here. The floor of 1e-9 s and the tests for zero bytes keep a run that
// delivered nothing from dividing by zero; its ratios print as 0. Latencies turn from microseconds
// into milliseconds.
void PrintRow(const char* stack, const LinkSetting& link, const Workload& w, const RunResult& r) {
  const double mb = static_cast<double>(r.deliveredBytes) / 1e6;
  std::printf("| %s | %.0f %% | %u ms | %s%.2f | %.1f | %.1f | %.3f | %.1f |\n", stack, link.loss * 100,
              link.roundTripMs, r.complete ? "" : "(incomplete) ", mb / std::max(r.seconds, 1e-9),
              Percentile(r.latenciesUs, 0.50) / 1000.0, Percentile(r.latenciesUs, 0.99) / 1000.0,
              r.deliveredBytes > 0 ? static_cast<double>(r.wireBytes) / static_cast<double>(r.deliveredBytes) : 0.0,
              mb > 0 ? r.cpuSeconds * 1000.0 / mb : 0.0);
  std::fflush(stdout);
  (void)w;
}

constexpr char kUsage[] =
    "usage: faldris_bench [MB per run] [s per run]   (defaults 2 and 30)\n"
    "Moves the same seeded frames through a lossy loopback relay with Faldris and with ENet\n"
    "for each loss (0, 1, 5, 10 %) and round trip (0, 20, 100 ms) and prints a Markdown table.\n";

// A positive number, or 0 when the text is none.
double PositiveNumber(const char* text) {
  // `strtod` stops at the first character it can't use, so `end` must have moved and must stand on
  // the terminator: "2.5" gives 2.5, while "2MB" gives 0, which main answers with the usage text
  // and exit code 2.
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  return end != text && *end == '\0' && value > 0 ? value : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::AsksForHelp(argc, argv)) return bench::PrintUsage(kUsage);
  if (argc > 3) return bench::RefuseOptions(kUsage);
  const double megabytes = argc > 1 ? PositiveNumber(argv[1]) : 2.0;
  const double seconds = argc > 2 ? PositiveNumber(argv[2]) : 30.0;
  if (megabytes <= 0 || seconds <= 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  LOG_SetLevel(LOG_ERROR);
  const Workload workload = MakeWorkload(7, static_cast<uint64_t>(megabytes * 1e6));
  std::printf("%zu frames, %.2f MB per run, at most %.0f s per run\n\n", workload.sizes.size(),
              static_cast<double>(workload.totalBytes) / 1e6, seconds);
  std::printf("| stack | loss | RTT | goodput MB/s | latency p50 ms | latency p99 ms | wire bytes per byte | CPU ms per MB |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  const double losses[] = {0.0, 0.01, 0.05, 0.10};
  const uint32_t rtts[] = {0, 20, 100};
  uint64_t seed = 1;
  for (double loss : losses) {
    for (uint32_t rtt : rtts) {
      // Both stacks of a cell run over the same link with the same seed; the next cell takes the
      // next seed, 1 to 12 over the matrix.
      LinkSetting link{loss, rtt, seed++, seconds};
      PrintRow("Faldris", link, workload, RunFaldris(workload, link));
      PrintRow("ENet", link, workload, RunEnet(workload, link));
    }
  }
  return 0;
}
