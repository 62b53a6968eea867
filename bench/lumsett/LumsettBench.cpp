// The player library's benchmark: CPU per picture played beside FFmpeg
// itself, seek latency in a one-hour recording with and without its index,
// and four panes at four times the normal speed. Never part of ctest; the
// results stand in bench/lumsett/README.md.
//
// Usage: bench_lumsett [--work DIR] [--seconds N] [--panes-seconds N] [--seeks N]
//                      [--recording-seconds N] [--long-seconds N]
//   --work           where the recordings are made and kept for the next run
//                    (default: /tmp/vistrel-bench-lumsett)
//   --seconds        seconds of playing per CPU row (default 20)
//   --panes-seconds  seconds of the four panes at 4x (default 60)
//   --seeks          random seeks per index case (default 100)
//   --recording-seconds  length of the main- and sub-stream recordings (260)
//   --long-seconds   length of the recording the seeks land in (3600)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/lumsett/BenchFiles.h"
#include "bench/lumsett/FfmpegBaseline.h"
#include "bench/support/Usage.h"
#include "outside/lumsett/Lumsett.h"
#include "platform/media/VideoSink.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lumsett_bench::CpuUse;

constexpr int kPaneWidth = 640;  // the sink: about the size of one of four panes
constexpr int kPaneHeight = 360;

struct Options {
  fs::path work = "/tmp/vistrel-bench-lumsett";
  int seconds = 20;
  int panesSeconds = 60;
  int seeks = 100;
  int recordingSeconds = 260;  // the main- and sub-stream recordings
  int longSeconds = 3600;      // the recording the seeks land in
};

// Options come in pairs of name and value, so a name without a value is refused, as is an unknown
// one. Text that is no number reads as 0 and is raised to the smallest value allowed.
bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (arg == "--work") {
      options.work = value;
    } else if (arg == "--seconds") {
      options.seconds = std::max(1, std::atoi(value));
    } else if (arg == "--panes-seconds") {
      options.panesSeconds = std::max(1, std::atoi(value));
    } else if (arg == "--seeks") {
      options.seeks = std::max(1, std::atoi(value));
    } else if (arg == "--recording-seconds") {
      // At least 4 s, so that the check in main, which divides this by the panes' speed of 4,
      // still leaves room for one second of panes.
      options.recordingSeconds = std::max(4, std::atoi(value));
    } else if (arg == "--long-seconds") {
      options.longSeconds = std::max(1, std::atoi(value));
    } else {
      return false;
    }
  }
  return true;
}

// Counts what arrives; optionally waits for the picture of a frame number.
class BenchSink : public platform::media::VideoSink {
 public:
  platform::media::FrameSize WantedSize() const override { return {kPaneWidth, kPaneHeight}; }
  void PushFrame(std::shared_ptr<const platform::media::VideoFrame> frame) override {
    // Counting is all that happens unless ReadNumbers was switched on. That keeps the cost of
    // reading blocks out of the CPU measurements, which run in the same process.
    pushed_.fetch_add(1);
    if (!reading_.load()) return;
    const int number = lumsett_bench::ReadFrameNumber(*frame);
    {
      // Number and time change together under the lock, so that WaitFor never pairs one picture's
      // number with another's time. The lock is let go before the notify, so that the woken thread
      // need not wait for it.
      std::lock_guard lock(mutex_);
      // An unreadable frame stores -1, which matches no target, since those start at 0.
      last_ = number;
      lastAt_ = Clock::now();
    }
    arrived_.notify_all();
  }
  void ReadNumbers(bool on) { reading_.store(on); }
  // The time the picture of `number` arrived, or nothing within the limit.
  std::optional<Clock::time_point> WaitFor(int number, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The condition is tested before the first sleep too, so a picture that came between the seek
    // and this call is not lost.
    if (!arrived_.wait_for(lock, limit, [&] { return last_ == number; })) return std::nullopt;
    return lastAt_;
  }
  long Pushed() const { return pushed_.load(); }

 private:
  std::atomic<long> pushed_{0};
  std::atomic<bool> reading_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  int last_ = -1;
  Clock::time_point lastAt_;
};

LumsettPlayInfo Info(LumsettHandle handle) {
  // Zeroed first, so that fields the call leaves alone read as 0.
  LumsettPlayInfo info{};
  LumsettGetPlayInfo(handle, &info);
  return info;
}

// --- CPU per picture --------------------------------------------------------------

CpuUse PlayWithLibrary(const std::string& path, int seconds) {
  CpuUse use;
  // The library is given a bare pointer to this sink, so the file is closed below before the sink
  // goes out of scope.
  BenchSink sink;
  LumsettHandle handle = 0;
  if (LumsettOpenFile(path.c_str(), &handle) != LUMSETT_OK) return use;
  // Both clocks start once the file is open, so opening it is not part of the cost per picture.
  const auto start = Clock::now();
  const double cpuStart = lumsett_bench::ProcessCpuSeconds();
  LumsettPlay(handle, &sink);
  // This thread only sleeps, so the CPU time measured is that of the playing.
  std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
  use.cpuSeconds = lumsett_bench::ProcessCpuSeconds() - cpuStart;
  use.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  use.pictures = static_cast<long>(Info(handle).picturesShown);
  LumsettCloseFile(handle);
  use.ok = use.pictures > 0;
  return use;
}

void CpuRows(const Options& options, const std::vector<std::pair<std::string, lumsett_bench::RecordingSpec>>& files) {
  std::printf("\n## CPU per picture played (1x, %d x %d sink, %d s)\n\n", kPaneWidth, kPaneHeight, options.seconds);
  std::printf(
      "| recording | pictures shown | library ms | FFmpeg paced ms | ffmpeg program ms | library / FFmpeg paced "
      "| library / ffmpeg program |\n|---|---:|---:|---:|---:|---:|---:|\n");
  // The three ways run one after the other. Side by side, the library and the paced decode would
  // each be charged with the other's threads, as both read the CPU time of the whole process.
  for (const auto& [name, spec] : files) {
    const CpuUse library = PlayWithLibrary(spec.path, options.seconds);
    const CpuUse paced = lumsett_bench::FfmpegPacedDecode(spec.path, options.seconds, kPaneWidth, kPaneHeight);
    CpuUse program = lumsett_bench::FfmpegProgram(spec.path, options.seconds, kPaneWidth, kPaneHeight);
    // The program gives no count of its own, so the pictures due are used: 25 a second for 20 s
    // are 500. This holds as long as the recording is no shorter than the time played.
    program.pictures = static_cast<long>(spec.frameRate) * options.seconds;
    // A ratio above 1 means the library costs more: 2.4 ms against 2.0 ms prints 1.20. Where a
    // baseline gave nothing, 0 is printed instead of dividing by zero.
    std::printf("| %s %dx%d@%d | %ld | %.3f | %.3f | %.3f | %.2f | %.2f |\n", name.c_str(), spec.width, spec.height,
                spec.frameRate, library.pictures, library.MsPerPicture(), paced.MsPerPicture(),
                program.ok ? program.MsPerPicture() : 0.0,
                paced.MsPerPicture() > 0 ? library.MsPerPicture() / paced.MsPerPicture() : 0.0,
                program.ok && program.MsPerPicture() > 0 ? library.MsPerPicture() / program.MsPerPicture() : 0.0);
    // Shows each finished row at once even when the output goes to a pipe or file, which is
    // otherwise buffered.
    std::fflush(stdout);
  }
}

// --- seeks ----------------------------------------------------------------------

struct SeekResult {
  double openMs = 0;
  // In ascending order once Seeks returns, which Percentile and the "max" column rely on. Missed
  // seeks have no entry here.
  std::vector<double> latenciesMs;
  int missed = 0;
};

// Drops the file's pages from the page cache, so that the next reads come from the disk.
void EvictFromCache(const std::string& path) {
  // The flush goes before the advice because the kernel does not drop pages that still wait to be
  // written, as those of a recording just made may. When the file cannot be opened, the cache is
  // left as it is.
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Opens the file, pauses it, and then makes one seek at a time, each waiting for its target
// picture before the next begins. With `cold` the cache is emptied just once, before the open, so
// later seeks can profit from pages that earlier ones read.
SeekResult Seeks(const std::string& path, const lumsett_bench::RecordingSpec& spec, int count, bool cold) {
  SeekResult result;
  if (cold) EvictFromCache(path);
  BenchSink sink;
  LumsettHandle handle = 0;
  const auto openStart = Clock::now();
  if (LumsettOpenFile(path.c_str(), &handle) != LUMSETT_OK) return result;
  result.openMs = std::chrono::duration<double, std::milli>(Clock::now() - openStart).count();
  LumsettPlay(handle, &sink);
  // Paused so that playing does not run on between the seeks and push the target picture aside.
  LumsettPause(handle, 1);
  sink.ReadNumbers(true);
  // A fixed seed, so that all four cases of file and cache seek to the same seconds in the same
  // order and their rows can be compared.
  std::mt19937 random(20240601);
  // Both bounds are included, hence the - 1: an hour gives 0 to 3599. The recording must last at
  // least one second, which ParseOptions sees to.
  std::uniform_int_distribution<std::uint32_t> second(0, static_cast<std::uint32_t>(spec.seconds - 1));
  for (int i = 0; i < count; ++i) {
    const std::uint32_t target = second(random);
    const auto called = Clock::now();
    LumsettSeek(handle, target);
    // Seeks go by the second, while the sink knows frame numbers: second 100 at 10 pictures a
    // second is frame 1000. The highest in an hour is 35990, which fits the 16 bits a picture
    // carries.
    const auto arrived = sink.WaitFor(static_cast<int>(target) * spec.frameRate, std::chrono::seconds(5));
    if (!arrived) {
      // After five seconds the seek counts as missed and stays out of the latencies, so the
      // percentiles must be read together with this count.
      ++result.missed;
      continue;
    }
    // Measured to the moment the sink took the picture, not to when this thread woke up.
    result.latenciesMs.push_back(std::chrono::duration<double, std::milli>(*arrived - called).count());
  }
  LumsettCloseFile(handle);
  std::sort(result.latenciesMs.begin(), result.latenciesMs.end());
  return result;
}

// Takes the value at the truncated position: of 100 values, 0.5 picks index 50 and 0.99 picks
// index 99, the largest. The cap keeps p = 1 inside the list, and an empty list gives 0.
double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const std::size_t at = std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())));
  return sorted[at];
}

void SeekRows(const Options& options, const lumsett_bench::RecordingSpec& hour) {
  const std::string noIndex = (options.work / "hour-noindex.avi").string();
  // Made again whenever the recording was made after it (another length).
  if (!fs::exists(noIndex) || fs::file_size(noIndex) >= fs::file_size(hour.path) ||
      fs::last_write_time(noIndex) < fs::last_write_time(hour.path)) {
    // The copy is cut, never the recording itself, which the other rows need with its index. A
    // copy that was left uncut is as large as its source, and the size test above then has it made
    // again.
    fs::copy_file(hour.path, noIndex, fs::copy_options::overwrite_existing);
    std::string error;
    if (!lumsett_bench::RemoveIndex(noIndex, &error)) std::fprintf(stderr, "%s\n", error.c_str());
  }
  std::printf("\n## Seek latency (%d seeded random seeks, call to the target picture in the sink)\n\n", options.seeks);
  std::printf("| file | cache | open ms | p50 ms | p99 ms | max ms | missed |\n|---|---|---:|---:|---:|---:|---:|\n");
  const std::string length = hour.seconds == 3600 ? "one hour" : std::to_string(hour.seconds) + " s";
  for (const auto& [name, path] : {std::pair<std::string, std::string>{length + ", with index", hour.path},
                                   std::pair<std::string, std::string>{length + ", index removed", noIndex}}) {
    // First from the disk (the file's pages dropped from the cache), then again from the cache.
    for (const bool cold : {true, false}) {
      // The cold pass has to come first: it reads in the pages that the warm pass, with the same
      // seeks, then finds in the cache.
      const SeekResult r = Seeks(path, hour, options.seeks, cold);
      std::printf("| %s (%dx%d@%d, %.0f MB) | %s | %.1f | %.1f | %.1f | %.1f | %d |\n", name.c_str(), hour.width,
                  hour.height, hour.frameRate, static_cast<double>(fs::file_size(path)) / 1048576.0,
                  cold ? "cold" : "warm", r.openMs, Percentile(r.latenciesMs, 0.5), Percentile(r.latenciesMs, 0.99),
                  r.latenciesMs.empty() ? 0.0 : r.latenciesMs.back(), r.missed);
      std::fflush(stdout);
    }
  }
}

// --- four panes at 4x ---------------------------------------------------------------

void FourPanes(const Options& options, const lumsett_bench::RecordingSpec& spec) {
  // Plays the same file in four panes at once and notes every second how far each is behind. CPU
  // time is taken for all four together, since the process's total cannot be split by pane.
  constexpr int kPanes = 4;
  // The speed is a step here and a factor elsewhere: the 4.0 in dueRate and the 4 in main's length
  // check have to change along with it.
  constexpr int kSpeed = 2;  // 4x
  const double dueRate = 4.0 * spec.frameRate;
  // Held by pointer because a sink has a mutex and cannot be moved, and because the library keeps
  // using its address while the vector grows.
  std::vector<std::unique_ptr<BenchSink>> sinks;
  std::vector<LumsettHandle> handles;
  for (int i = 0; i < kPanes; ++i) {
    sinks.push_back(std::make_unique<BenchSink>());
    LumsettHandle handle = 0;
    if (LumsettOpenFile(spec.path.c_str(), &handle) != LUMSETT_OK) {
      std::fprintf(stderr, "cannot open %s\n", spec.path.c_str());
      return;
    }
    // Set before playing starts, so that the measured time holds no pictures at normal speed.
    LumsettSetSpeed(handle, kSpeed);
    handles.push_back(handle);
  }
  const auto start = Clock::now();
  const double cpuStart = lumsett_bench::ProcessCpuSeconds();
  for (int i = 0; i < kPanes; ++i)
    LumsettPlay(handles[static_cast<std::size_t>(i)], sinks[static_cast<std::size_t>(i)].get());
  // The lag of each pane (pictures due by now less the picture shown) at every second.
  std::vector<std::vector<double>> lags(kPanes);
  for (int second = 1; second <= options.panesSeconds; ++second) {
    // Waits for marks counted from the start rather than a second each time, so that late wake-ups
    // do not add up.
    std::this_thread::sleep_until(start + std::chrono::seconds(second));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    for (int i = 0; i < kPanes; ++i) {
      const LumsettPlayInfo info = Info(handles[static_cast<std::size_t>(i)]);
      // At 25 pictures a second 100 are due each second. After 10 s that is 1000, and a pane
      // showing frame 990 lags by 10.
      lags[static_cast<std::size_t>(i)].push_back(dueRate * elapsed - info.shownFrame);
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = lumsett_bench::ProcessCpuSeconds() - cpuStart;
  std::printf("\n## Four panes at 4x (%s %dx%d@%d into %d x %d sinks, %d s)\n\n",
              fs::path(spec.path).filename().c_str(), spec.width, spec.height, spec.frameRate, kPaneWidth, kPaneHeight,
              options.panesSeconds);
  // 90 CPU seconds in 60 s of wall time mean 1.50 cores busy.
  std::printf("Cores busy: %.2f.\n\n", cpu / wall);
  std::printf(
      "| pane | pictures/s shown | due /s | shown of due | skipped | lag at 10 s (pictures) | lag at end "
      "| largest lag |\n|---|---:|---:|---:|---:|---:|---:|---:|\n");
  for (int i = 0; i < kPanes; ++i) {
    const LumsettPlayInfo info = Info(handles[static_cast<std::size_t>(i)]);
    const std::vector<double>& lag = lags[static_cast<std::size_t>(i)];
    const double shownRate = static_cast<double>(info.picturesShown) / wall;
    // The tenth entry is the one taken at 10 s; a shorter run shows its first second instead.
    // There is at least one entry, as ParseOptions allows no fewer than one second.
    const double early = lag.size() >= 10 ? lag[9] : lag.front();
    std::printf("| %d | %.1f | %.0f | %.1f %% | %u | %.1f | %.1f | %.1f |\n", i, shownRate, dueRate,
                100.0 * shownRate / dueRate, info.picturesSkipped, early, lag.back(),
                *std::max_element(lag.begin(), lag.end()));
  }
  // Closed while the sinks still exist, since each handle was given a pointer to one.
  for (LumsettHandle handle : handles) LumsettCloseFile(handle);
}

}  // namespace

int main(int argc, char** argv) {
  constexpr char kUsage[] =
      "usage: bench_lumsett [--work DIR] [--seconds N] [--panes-seconds N] [--seeks N]\n"
      "                     [--recording-seconds N] [--long-seconds N]\n";
  // Asked before parsing, because ParseOptions knows no help option and would refuse it.
  if (bench::AsksForHelp(argc, argv)) return bench::PrintUsage(kUsage);
  Options options;
  if (!ParseOptions(argc, argv, options)) return bench::RefuseOptions(kUsage);
  // By default long enough for the four panes' minute at 4x with room to
  // spare, and an hour to seek in.
  const lumsett_bench::RecordingSpec main{(options.work / "main.avi").string(), 1280, 720, 25, options.recordingSeconds};
  const lumsett_bench::RecordingSpec sub{(options.work / "sub.avi").string(), 640, 360, 25, options.recordingSeconds};
  // Ten pictures a second keep the hour's 36000 frame numbers within 16 bits; at 25 there would be
  // 90000.
  const lumsett_bench::RecordingSpec hour{(options.work / "hour.avi").string(), 640, 360, 10, options.longSeconds};
  for (const auto* spec : {&main, &sub, &hour}) {
    // Progress and errors go to stderr, so that stdout holds just the tables.
    std::fprintf(stderr, "recording %s\n", spec->path.c_str());
    std::string error;
    if (!lumsett_bench::MakeRecording(*spec, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  // The panes use up four seconds of recording per second: 60 s need 240 of the 260. Past the end
  // no new pictures come while the due count still grows, which would show as lag. With 260 s the
  // most allowed is 65.
  if (options.panesSeconds * 4 > main.seconds) {
    std::fprintf(stderr, "--panes-seconds: at most %d (the recording's %d s at 4x)\n", main.seconds / 4, main.seconds);
    return 2;
  }
  if (LumsettInit() != LUMSETT_OK) return 1;
  std::printf("# bench_lumsett, %u cores\n", std::thread::hardware_concurrency());
  // The parts run in turn, each closing its files before the next begins, so that no leftover
  // playing is charged to the following measurement.
  CpuRows(options, {{"main", main}, {"sub", sub}});
  SeekRows(options, hour);
  FourPanes(options, main);
  LumsettUninit();
  return 0;
}
