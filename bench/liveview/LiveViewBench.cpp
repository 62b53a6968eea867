// The live grid against simulated cameras: for each channel count (16 and
// 64 by default) and each frame rate (10 and 25), that many channels play in
// the grid of that split at 1920 x 1080, offscreen: sub streams (640x360
// JPEG) above four windows, main streams (1280x720) else.
// The grid and FFmpeg take turns in short rounds: the grid opened, settled,
// measured and closed, then FFmpeg decoding and converting the same pictures
// to the same cell size and pixel format as many streams at once on as many
// threads as the grid has channels (or the other way round: the first of
// each round alternates). A machine whose load moves under the benchmark then
// moves both sides of every round's ratio alike, and the median of the
// rounds' ratios with its range says how far one round can be trusted.
// Beside it: the frames delivered and painted against those due, the time
// from each picture's capture in the camera to its paint, the context
// switches and poll calls per painted frame, the peak resident memory, and
// FFmpeg's one stream alone.
//
// The cameras run in child processes, so the CPU time is the client's: the
// device library's threads, the user-interface thread and its painting.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/kerrowin/CameraProcess.h"
#include "bench/kerrowin/FfmpegReference.h"
#include "bench/liveview/LiveGrid.h"
#include "bench/liveview/PollCounter.h"
#include "bench/support/ProcStats.h"
#include "bench/support/Spread.h"
#include "client/controls/ArtResources.h"
#include "client/video/grid/RecordMark.h"
#include "outside/kerrowin/Kerrowin.h"
#include "platform/sys/Clock.h"
#include "platform/ui/Application.h"
#include "sim/camsim/Camera.h"

namespace {

using bench::kGridScreenHeight;
using bench::kGridScreenWidth;

constexpr char kUsage[] =
    "usage: bench_liveview [--rounds N] [--seconds N] [--reference-seconds N] [--fps N,N,...] [--channels N,N,...]\n"
    "                      [--shots DIR]\n"
    "       bench_liveview --reference-only [--channels N] [--fps N] [--reference-seconds N] [--stop-during PID]\n"
    "The live grid playing simulated cameras' sub streams offscreen: CPU per painted frame beside\n"
    "FFmpeg decoding and converting the same pictures as many streams at once, in N rounds (default 8)\n"
    "that alternate which goes first: the grid measured for --seconds (default 4), FFmpeg for\n"
    "--reference-seconds (default 4). Defaults 10,25 fps and 16,64 channels (1 to 64); --shots writes\n"
    "each grid's picture there. Prints the median ratio and its range, painted of due, capture to paint,\n"
    "context switches and poll calls (perf, as root; else n/a) per painted frame, and peak RSS.\n"
    "--reference-only runs FFmpeg alone for the first count and rate at this grid's cell size and prints\n"
    "its CPU ms per frame (bench/liveview/client-cores takes turns with it, the cameras' process PID\n"
    "stopped meanwhile).\n";

// One grid of `split` windows, each playing one of the cameras' first `streams` channels.
class GridRun {
 public:
  GridRun(const bench::CameraProcess& cameras, int streams, int split) : channels_(cameras, streams), grid_(split) {
    for (int i = 0; i < streams; ++i) {
      grid_.Grid().SelectWindow(i);
      grid_.Grid().OpenInSelectedWindow(channels_.Node(i), 0);
    }
  }

  CPlayWindow& Window(int i) { return grid_.Window(i); }
  bench::LiveGrid& Grid() { return grid_; }
  std::uint64_t Painted() { return grid_.Painted(channels_.Count()); }
  std::uint64_t Delivered() { return channels_.Delivered(); }

 private:
  bench::CameraChannels channels_;
  bench::LiveGrid grid_;
};

// The smallest split that shows `channels` windows.
int SplitFor(int channels) {
  for (int split : {1, 4, 9, 16, 25, 36, 49, 64}) {
    if (channels <= split) return split;
  }
  return 64;
}

std::vector<int> ParseList(const std::string& text, int low, int high, bool* ok) {
  std::vector<int> values;
  std::stringstream list(text);
  for (std::string item; std::getline(list, item, ',');) {
    char* end = nullptr;
    const long value = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || value < low || value > high) {
      *ok = false;
      return {};
    }
    values.push_back(static_cast<int>(value));
  }
  *ok = !values.empty();
  return values;
}

double LoadAverage() {
  std::ifstream file("/proc/loadavg");
  double load = 0;
  file >> load;
  return load;
}

struct Settings {
  int seconds = 4;           // the grid's measured time a round
  int referenceSeconds = 4;  // FFmpeg's time a round
  int rounds = 8;
  std::string shots;  // a folder for pictures of each grid; empty: none
};

// One round of the grid: what it did in its measured window.
struct GridRound {
  double load = 0;
  double wall = 0;  // seconds
  double cpu = 0;   // seconds, the whole process
  double painted = 0;
  double delivered = 0;
  long switches = 0;          // every thread's, voluntary and not
  std::optional<long> polls;  // poll and ppoll calls; nothing without perf
  double CpuMs() const { return painted > 0 ? cpu * 1000 / painted : 0; }
};

struct Round {
  bool gridFirst = true;
  GridRound grid;
  bench::FfmpegCost reference;  // all streams at once, decoding and converting
  double Ratio() const {
    return reference.decodeConvertMs > 0 ? grid.CpuMs() / reference.decodeConvertMs : 0;
  }
};

struct RunResult {
  int channels = 0;
  int fps = 0;
  int cellWidth = 0;
  int cellHeight = 0;
  double loadBefore = 0;
  double loadAfter = 0;
  std::vector<Round> rounds;
  double p50 = 0;
  double p99 = 0;
  std::size_t timed = 0;
  long peakKb = 0;
  bench::FfmpegCost alone;     // one stream, both passes
  bench::FfmpegCost together;  // decoding alone, all streams at once

  double Due() const {
    double wall = 0;
    for (const Round& r : rounds) wall += r.grid.wall;
    return wall * channels * fps;
  }
  double Sum(double GridRound::*field) const {
    double total = 0;
    for (const Round& r : rounds) total += r.grid.*field;
    return total;
  }
  bench::Spread Of(double (*figure)(const Round&)) const {
    std::vector<double> values;
    for (const Round& r : rounds) values.push_back(figure(r));
    return bench::SpreadOf(values);
  }
  // Every round's polls, or nothing when a round could not count them.
  std::optional<double> Polls() const {
    double total = 0;
    for (const Round& r : rounds) {
      if (!r.grid.polls) return std::nullopt;
      total += static_cast<double>(*r.grid.polls);
    }
    return total;
  }
};

// The grid's picture and its first two by two windows at their own size.
void SaveShots(GridRun& run, int channels, int fps, const std::string& folder) {
  const std::string name = folder + "/liveview-" + std::to_string(channels) + "-" + std::to_string(fps);
  const int split = SplitFor(channels);
  const ui::Rect first = run.Window(0).GetWindowRect();
  const ui::Rect fourth = run.Window(split > 1 ? static_cast<int>(std::sqrt(split)) + 1 : 0).GetWindowRect();
  const ui::Rect crop{0, 0, fourth.right - first.left + 2, fourth.bottom - first.top + 2};
  if (!run.Grid().SaveShots(name + ".png", crop, name + "-cells.png")) {
    std::fprintf(stderr, "bench_liveview: cannot write %s.png\n", name.c_str());
  }
}

// Runs events until every window has painted a frame (false if one has not
// within the time given).
bool WaitForEveryWindow(GridRun& run, int channels, double seconds) {
  const double end = bench::SteadyMs() + seconds * 1000;
  for (;;) {
    int waiting = 0;
    for (int i = 0; i < channels; ++i) waiting += run.Window(i).VideoArea().FramesShown() == 0 ? 1 : 0;
    if (waiting == 0) return true;
    if (bench::SteadyMs() >= end) return false;
    bench::RunEvents(0.1);
  }
}

// One round of the grid: opened, settled, measured, closed, so that nothing
// of it runs while FFmpeg's round does.
GridRound MeasureGrid(const bench::CameraProcess& cameras, int channels, int fps, const Settings& settings,
                      bool shots, RunResult& result, std::vector<double>& latencies) {
  GridRound round;
  round.load = LoadAverage();
  GridRun run(cameras, channels, SplitFor(channels));
  if (!WaitForEveryWindow(run, channels, 20)) {
    std::fprintf(stderr, "bench_liveview: not every window of %d showed a frame within 20 s\n", channels);
  }
  const ui::Rect cell = run.Window(0).VideoArea().GetClientRect();
  result.cellWidth = cell.Width();
  result.cellHeight = cell.Height();
  if (shots) SaveShots(run, channels, fps, settings.shots);
  // perf attaches to every thread while the grid settles.
  bench::PollCounter polls(getpid());
  bench::RunEvents(1);
  run.Grid().ObservePaints(channels, [&latencies](int, const platform::media::VideoFrame& frame) {
    latencies.push_back(static_cast<double>(platform::sys::ProcessClock().NowMs() - frame.timestampMs));
  });
  const bool counting = polls.Start();
  const std::map<long, long> switchesBefore = bench::ThreadSwitches("/proc/self/task");
  const std::uint64_t paintedBefore = run.Painted();
  const std::uint64_t deliveredBefore = run.Delivered();
  const double cpuBefore = bench::CpuSeconds();
  const auto wallBefore = std::chrono::steady_clock::now();
  bench::RunEvents(settings.seconds);
  round.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  round.cpu = bench::CpuSeconds() - cpuBefore;
  round.painted = static_cast<double>(run.Painted() - paintedBefore);
  round.delivered = static_cast<double>(run.Delivered() - deliveredBefore);
  round.switches = bench::SwitchesBetween(switchesBefore, bench::ThreadSwitches("/proc/self/task"));
  if (counting) round.polls = polls.Stop();
  run.Grid().ObservePaints(channels, nullptr);
  return round;
}

RunResult RunGrid(const bench::CameraProcess& cameras, int channels, int fps, const Settings& settings) {
  RunResult result;
  result.channels = channels;
  result.fps = fps;
  result.loadBefore = LoadAverage();
  std::vector<double> latencies;
  latencies.reserve(static_cast<std::size_t>(channels * fps * (settings.seconds + 1) * settings.rounds));
  bench::FfmpegJob job;
  job.frames = std::max(1, fps * settings.referenceSeconds);
  job.paceFps = fps;
  job.streams = channels;
  // The grid plays the sub stream above four windows, the main stream else.
  const bool sub = SplitFor(channels) > 4;
  job.sourceWidth = sub ? cameras.Options().subWidth : camsim::CameraConfig{}.mainWidth;
  job.sourceHeight = sub ? cameras.Options().subHeight : camsim::CameraConfig{}.mainHeight;
  // The grid and FFmpeg take turns, the first of each round alternating, so
  // that a change in the machine's load meets both alike.
  for (int r = 0; r < settings.rounds; ++r) {
    Round round;
    round.gridFirst = r % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == round.gridFirst) {
        round.grid = MeasureGrid(cameras, channels, fps, settings, r == 0 && !settings.shots.empty(), result,
                                 latencies);
      } else {
        // The cell is known once the grid has run.
        job.targetWidth = result.cellWidth > 0 ? result.cellWidth : job.sourceWidth;
        job.targetHeight = result.cellHeight > 0 ? result.cellHeight : job.sourceHeight;
        round.reference = bench::RunFfmpegConverting(job);
      }
    }
    std::fprintf(stderr, "%d channels at %d fps, round %d of %d (%s first, load %.1f): %.3f ms / %.3f ms, ratio %.2f\n",
                 channels, fps, r + 1, settings.rounds, round.gridFirst ? "grid" : "FFmpeg", round.grid.load,
                 round.grid.CpuMs(), round.reference.decodeConvertMs, round.Ratio());
    result.rounds.push_back(round);
  }
  // The process's high-water mark so far: memory a run frees stays with the
  // allocator, so a run's own peak cannot be told apart from the runs before.
  result.peakKb = bench::PeakResidentKb();
  result.p50 = bench::Percentile(latencies, 0.5);
  result.p99 = bench::Percentile(latencies, 0.99);
  result.timed = latencies.size();
  result.together = bench::RunFfmpegDecoding(job);
  job.streams = 1;
  result.alone = bench::RunFfmpeg(job);
  result.loadAfter = LoadAverage();
  return result;
}

// The reference alone for a grid of `channels` windows, as bench/liveview/client-cores takes
// turns with the running client: the cell of this program's grid, FFmpeg for `seconds`.
// With `stopped` > 0, that process (the cameras) is stopped for the pass and
// let go on after it, so that the client it feeds idles meanwhile.
int RunReferenceOnly(int channels, int fps, int seconds, pid_t stopped) {
  bench::FfmpegJob job;
  {
    bench::LiveGrid grid(SplitFor(channels));
    const ui::Rect cell = grid.Window(0).VideoArea().GetClientRect();
    job.targetWidth = cell.Width();
    job.targetHeight = cell.Height();
  }
  const bool sub = SplitFor(channels) > 4;
  // A named camera's settings, not a temporary per field: the compiler's
  // uninitialised-use check misreads the inlined temporaries.
  const camsim::CameraConfig camera;
  job.sourceWidth = sub ? camera.subWidth : camera.mainWidth;
  job.sourceHeight = sub ? camera.subHeight : camera.mainHeight;
  job.streams = channels;
  job.paceFps = fps;
  job.frames = std::max(1, fps * seconds);
  if (stopped > 0 && kill(stopped, SIGSTOP) != 0) {
    std::fprintf(stderr, "bench_liveview: cannot stop process %d\n", static_cast<int>(stopped));
    return 1;
  }
  const bench::FfmpegCost cost = bench::RunFfmpegConverting(job);
  if (stopped > 0) kill(stopped, SIGCONT);
  std::printf("FFmpeg all at once: %d streams at %d fps, %dx%d to %dx%d: %.3f ms per frame, %.2f switches per frame\n",
              channels, fps, job.sourceWidth, job.sourceHeight, job.targetWidth, job.targetHeight, cost.decodeConvertMs,
              cost.switchesPerFrame);
  return cost.decodeConvertMs > 0 ? 0 : 1;
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

// Camera processes stopped last first: each holds the control pipes of those
// started before it, which end only once it has ended.
struct CameraProcesses : std::vector<std::unique_ptr<bench::CameraProcess>> {
  ~CameraProcesses() {
    while (!empty()) pop_back();
  }
};

std::string PerFrame(std::optional<double> count, double frames) {
  if (!count || frames <= 0) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", *count / frames);
  return text;
}

void PrintResults(const std::vector<RunResult>& results) {
  std::printf(
      "| channels | fps | load | cell | rounds | delivered of due | painted of due | cores busy | client CPU ms per "
      "painted frame, median | FFmpeg all at once ms, median | ratio to at once, median (min-max) | FFmpeg alone ms | "
      "ratio to alone | capture to paint p50 / p99 ms | switches per painted frame, client / FFmpeg | polls per "
      "painted frame | frames timed | peak RSS so far MB |\n");
  std::printf("|---:|---:|---|---|---:|---:|---:|---:|---:|---:|---|---:|---:|---|---|---:|---:|---:|\n");
  for (const RunResult& x : results) {
    const double due = x.Due();
    const double painted = x.Sum(&GridRound::painted);
    const bench::Spread gridMs = x.Of([](const Round& r) { return r.grid.CpuMs(); });
    const bench::Spread referenceMs = x.Of([](const Round& r) { return r.reference.decodeConvertMs; });
    const bench::Spread ratio = x.Of([](const Round& r) { return r.Ratio(); });
    const bench::Spread referenceSwitches = x.Of([](const Round& r) { return r.reference.switchesPerFrame; });
    double switches = 0;
    for (const Round& r : x.rounds) switches += static_cast<double>(r.grid.switches);
    std::printf(
        "| %d | %d | %.1f-%.1f | %dx%d | %zu | %.1f %% | %.1f %% | %.2f | %.3f | %.3f | %.2f (%.2f-%.2f) | %.3f | %.2f | "
        "%.1f / %.1f | %s / %.2f | %s | %zu | %.0f |\n",
        x.channels, x.fps, x.loadBefore, x.loadAfter, x.cellWidth, x.cellHeight, x.rounds.size(),
        due > 0 ? 100 * x.Sum(&GridRound::delivered) / due : 0, due > 0 ? 100 * painted / due : 0,
        x.Sum(&GridRound::cpu) / std::max(1e-9, x.Sum(&GridRound::wall)), gridMs.median, referenceMs.median,
        ratio.median, ratio.low, ratio.high, x.alone.decodeConvertMs, Ratio(gridMs.median, x.alone.decodeConvertMs),
        x.p50, x.p99, PerFrame(switches, painted).c_str(), referenceSwitches.median,
        PerFrame(x.Polls(), painted).c_str(), x.timed, x.peakKb / 1024.0);
  }
  std::printf("\nEach round (the grid's window and FFmpeg's pass one after the other, the first alternating):\n\n");
  std::printf(
      "| channels | fps | round | first | load | client CPU ms per painted frame | FFmpeg all at once ms | ratio | "
      "painted of due | switches per painted frame | polls per painted frame |\n");
  std::printf("|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const RunResult& x : results) {
    for (std::size_t i = 0; i < x.rounds.size(); ++i) {
      const Round& r = x.rounds[i];
      const double due = r.grid.wall * x.channels * x.fps;
      std::optional<double> polls;
      if (r.grid.polls) polls = static_cast<double>(*r.grid.polls);
      std::printf("| %d | %d | %zu | %s | %.1f | %.3f | %.3f | %.2f | %.1f %% | %s | %s |\n", x.channels, x.fps,
                  i + 1, r.gridFirst ? "grid" : "FFmpeg", r.grid.load, r.grid.CpuMs(), r.reference.decodeConvertMs,
                  r.Ratio(), due > 0 ? 100 * r.grid.painted / due : 0,
                  PerFrame(static_cast<double>(r.grid.switches), r.grid.painted).c_str(),
                  PerFrame(polls, r.grid.painted).c_str());
    }
  }
  std::printf("\nFFmpeg decoding alone, ms per frame (one stream / all at once):");
  for (const RunResult& x : results) {
    std::printf(" %d@%d %.3f / %.3f;", x.channels, x.fps, x.alone.decodeMs, x.together.decodeMs);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  std::vector<int> rates = {10, 25};
  std::vector<int> counts = {16, 64};
  bool referenceOnly = false;
  pid_t stopDuring = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--reference-only") {
      referenceOnly = true;
      continue;
    }
    bool ok = i + 1 < argc;
    const std::string value = ok ? argv[++i] : "";
    if (ok && arg == "--stop-during") {
      const std::vector<int> v = ParseList(value, 1, 1 << 30, &ok);
      if (ok) stopDuring = v.front();
    } else if (ok && arg == "--seconds") {
      const std::vector<int> v = ParseList(value, 1, 3600, &ok);
      if (ok) settings.seconds = v.front();
    } else if (ok && arg == "--reference-seconds") {
      const std::vector<int> v = ParseList(value, 1, 600, &ok);
      if (ok) settings.referenceSeconds = v.front();
    } else if (ok && arg == "--rounds") {
      const std::vector<int> v = ParseList(value, 1, 100, &ok);
      if (ok) settings.rounds = v.front();
    } else if (ok && arg == "--fps") {
      rates = ParseList(value, 1, 60, &ok);
    } else if (ok && arg == "--channels") {
      counts = ParseList(value, 1, 64, &ok);
    } else if (ok && arg == "--shots") {
      settings.shots = value;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "bench_liveview: bad option %s %s\n%s", arg.c_str(), value.c_str(), kUsage);
      return 2;
    }
  }
  if (referenceOnly) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::Application app(argc, argv);
    return RunReferenceOnly(counts.front(), rates.front(), settings.referenceSeconds, stopDuring);
  }
  // The cameras first, every run's: a child forked before the window
  // framework has no threads of it. Cameras send only while a client watches.
  CameraProcesses cameras;
  // A block of loopback addresses of this run's own (by its process id), so
  // that two runs on one machine do not meet on the same addresses and ports.
  const int block = 1 + static_cast<int>(getpid() % 250);
  for (std::size_t r = 0; r < rates.size(); ++r) {
    for (std::size_t c = 0; c < counts.size(); ++c) {
      bench::CameraProcessOptions options;
      options.streams = counts[c];
      options.fps = rates[r];
      options.firstAddress =
          "127." + std::to_string(block) + "." + std::to_string(150 + r * counts.size() + c) + ".1";
      options.devicePort = 18100;
      options.httpPort = 18180;
      cameras.push_back(std::make_unique<bench::CameraProcess>(options));
      if (!cameras.back()->Running()) {
        std::fprintf(stderr, "bench_liveview: the cameras did not start\n");
        return 1;
      }
    }
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::Application app(argc, argv);
  RegisterArtResources();
  KerrowinInit();
  CreateOverlayObjects();

  std::printf("camsim channels into the grid at %dx%d; %d rounds of the grid for %d s and FFmpeg for %d s\n\n",
              kGridScreenWidth, kGridScreenHeight, settings.rounds, settings.seconds, settings.referenceSeconds);
  std::fflush(stdout);
  std::vector<RunResult> results;
  for (std::size_t r = 0; r < rates.size(); ++r) {
    for (std::size_t c = 0; c < counts.size(); ++c) {
      results.push_back(RunGrid(*cameras[r * counts.size() + c], counts[c], rates[r], settings));
    }
  }
  PrintResults(results);
  DeleteOverlayObjects();
  KerrowinUninit();
  return 0;
}
