// zembrot_relay_flood: a relay that receives faster than it forwards, and
// what it holds meanwhile.
//
// Three WAN managers (EPZembrot, one Quorix WAN UDP endpoint each) in this
// process on 127.0.0.1: origin -> relay -> destination. The origin's hop to
// the relay is a plain loopback relay; the relay's hop to the destination
// crosses a UdpRelay with a 400 ms round trip, so its stream's window lets
// through a fraction of what the origin sends. The origin floods 8 KB media
// (one I-frame in 25) for the run and writes level-0 messages beside it;
// every 5 s the process's resident set, the relay's queue and the media and
// level-0 messages delivered are printed, and at the end how long each
// level-0 message took from its write to its delivery.
// With `--bound-mb 0` the relay's queue has no bound (as before it had one).
//
// Usage: zembrot_relay_flood [--seconds S] [--bound-mb MB]   (defaults 30 and 32)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/support/LatencySink.h"
#include "bench/support/ProcStats.h"
#include "bench/support/Usage.h"
#include "bench/zembrot/ManagerNode.h"
#include "outside/tamsel/Log.h"
#include "quorix/RTSHead.h"
#include "routing/wan/ConPriority.h"
#include "routing/wan/EPZembrot.h"
#include "routing/ZembrotSettings.h"
#include "stream/testing/UdpRelay.h"

namespace {

constexpr uint32_t kPipe = 7;
constexpr std::size_t kMedia = 8000;

class CountingHost final : public EPZembrotMessage {
 public:
  void OnUpdatePipeStatus(unsigned, unsigned short) override {}
  void OnReceivePipeData(_RTSHead& head, char* data, unsigned short len) override {
    if (len < _RTSHead::kSize + 4) return;
    uint32_t n = 0;
    std::memcpy(&n, data + _RTSHead::kSize, 4);
    if (head.GetClass() == RTS_DATA) {
      if (n != nextData.load()) dataOutOfOrder.fetch_add(1);
      nextData.store(n + 1);
      // The write's start time follows the number.
      dataLatency.Take(data + _RTSHead::kSize + 4, len - _RTSHead::kSize - 4);
      data0.fetch_add(1);
    } else if (head.GetClass() == RTS_MEDIA) {
      media.fetch_add(1);
    }
  }
  std::atomic<uint32_t> nextData{0};
  std::atomic<uint64_t> data0{0};
  std::atomic<uint64_t> dataOutOfOrder{0};
  std::atomic<uint64_t> media{0};
  bench::LatencySink dataLatency;  // level 0, from the start of its write
};

using Node = bench::ManagerNode<CountingHost>;

int Write(EPZembrot& manager, uint16_t type, uint16_t level, uint32_t number, std::size_t size) {
  std::vector<char> payload(size, 'm');
  std::memcpy(payload.data(), &number, 4);
  const int64_t start = bench::NowNs();
  if (size >= 12) std::memcpy(payload.data() + 4, &start, 8);
  _ZYPacketInfo info;
  info.level = level;
  info.id = kPipe;
  info.type = type;
  return manager.WritePipeData(info, payload.data(), static_cast<uint16_t>(payload.size()));
}

}  // namespace

int main(int argc, char** argv) {
  constexpr char kUsage[] =
      "usage: zembrot_relay_flood [--seconds S] [--bound-mb MB]   (defaults 30 and 32; --bound-mb 0: no bound)\n";
  if (bench::AsksForHelp(argc, argv)) return bench::PrintUsage(kUsage);
  int seconds = 30;
  double boundMb = 32;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return bench::RefuseOptions(kUsage);
    if (std::strcmp(argv[i], "--seconds") == 0) {
      seconds = std::atoi(argv[i + 1]);
      if (seconds <= 0) return bench::RefuseOptions(kUsage);
    } else if (std::strcmp(argv[i], "--bound-mb") == 0) {
      boundMb = std::atof(argv[i + 1]);
      if (!(boundMb >= 0)) return bench::RefuseOptions(kUsage);
    } else {
      return bench::RefuseOptions(kUsage);
    }
  }
  LOG_SetLevel(LOG_ERROR + 1);
  ZembrotSettings settings = GetZembrotSettings();
  settings.managerQueueBytes = boundMb > 0 ? static_cast<uint32_t>(boundMb * 1024 * 1024)
                                           : std::numeric_limits<uint32_t>::max();
  SetZembrotSettings(settings);

  Node origin(73001), relay(73002), destination(73003);
  UdpRelay fastHop(UdpSocket::Loopback(origin.port), UdpSocket::Loopback(relay.port), 0, 0, 1);
  UdpRelay slowHop(UdpSocket::Loopback(destination.port), UdpSocket::Loopback(relay.port), 0, 400, 2);
  if (!origin.Connect(relay.id, fastHop.PortA()) || !destination.Connect(relay.id, slowHop.PortA())) {
    std::fprintf(stderr, "a link did not connect\n");
    return 1;
  }
  for (int i = 0; i < 500 && !(relay.Connected(origin.id) && relay.Connected(destination.id)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string step = "MAINID=" + std::to_string(destination.id) + ";MainCmd=5;ZYSIZE=3;PIPEID=" +
                     std::to_string(kPipe) + ";DSTZYID=" + std::to_string(destination.id) +
                     ";Pos=0;ZYID=" + std::to_string(origin.id) + ";ROUNTID=1;ZYID0=" +
                     std::to_string(destination.id) + ";ZYID1=" + std::to_string(relay.id) +
                     ";ZYID2=" + std::to_string(origin.id);
  destination.Router(step);
  for (int i = 0; i < 1000 && !origin.Sending(kPipe); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!origin.Sending(kPipe)) {
    std::fprintf(stderr, "the pipe was not set up\n");
    return 1;
  }
  destination.Router("MAINID=" + std::to_string(destination.id) + ";MainCmd=7;PIPEID=" + std::to_string(kPipe));

  std::atomic<bool> running{true};
  std::atomic<uint64_t> mediaWritten{0}, dataWritten{0};
  std::thread media([&] {
    for (uint32_t n = 0; running.load(); ++n) {
      Write(*origin.manager, RTS_MEDIA, n % 25 == 0 ? RTS_LEVEL_IFRAME : RTS_LEVEL_PFRAME, n, kMedia);
      mediaWritten.fetch_add(1);
    }
  });
  std::thread levelZero([&] {
    for (uint32_t n = 0; running.load(); ++n) {
      if (Write(*origin.manager, RTS_DATA, RTS_LEVEL_NORMAL, n, 500) == 0) dataWritten.fetch_add(1);
    }
  });

  const pid_t self = ::getpid();
  std::printf("bound %s; uptime: ", boundMb > 0 ? (std::to_string(boundMb) + " MB").c_str() : "none");
  std::fflush(stdout);
  [[maybe_unused]] int rc = std::system("uptime");
  std::printf("| s | RSS MB | relay queue MB | queue peak MB | media dropped | level 0 past the bound "
              "| media delivered | level 0 delivered |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  const double startRss = bench::SampleProcess(self).rssKb / 1024;
  std::printf("| 0 | %.1f | 0 | 0 | 0 | 0 | 0 | 0 |\n", startRss);
  double peakRss = startRss;
  for (int s = 1; s <= seconds; ++s) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double rss = bench::SampleProcess(self).rssKb / 1024;
    peakRss = std::max(peakRss, rss);
    if (s % 5 != 0) continue;
    const ManagerQueueBound::Statistics q = relay.manager->TakeSnapshot().queue;
    std::printf("| %d | %.1f | %.1f | %.1f | %llu | %llu | %llu | %llu |\n", s, rss, q.queuedBytes / 1048576.0,
                q.peakBytes / 1048576.0, static_cast<unsigned long long>(q.droppedMedia),
                static_cast<unsigned long long>(q.queuedOverBound),
                static_cast<unsigned long long>(destination.host.media.load()),
                static_cast<unsigned long long>(destination.host.data0.load()));
    std::fflush(stdout);
  }
  running.store(false);
  media.join();
  levelZero.join();
  // Level-0 data that was written arrives: give the relay time to drain.
  const auto floodEnd = std::chrono::steady_clock::now();
  for (int i = 0; i < 600 && destination.host.data0.load() < dataWritten.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double drainS = std::chrono::duration<double>(std::chrono::steady_clock::now() - floodEnd).count();
  std::printf("RSS at start %.1f MB, peak %.1f MB; media written %llu, delivered %llu; level 0 written %llu, "
              "delivered %llu, out of order %llu\n",
              startRss, peakRss, static_cast<unsigned long long>(mediaWritten.load()),
              static_cast<unsigned long long>(destination.host.media.load()),
              static_cast<unsigned long long>(dataWritten.load()),
              static_cast<unsigned long long>(destination.host.data0.load()),
              static_cast<unsigned long long>(destination.host.dataOutOfOrder.load()));
  std::printf("level 0 from write to delivery: median %.0f ms, 90th percentile %.0f ms, max %.0f ms; "
              "the last arrived %.1f s after the flood\n",
              destination.host.dataLatency.PercentileMs(0.5), destination.host.dataLatency.PercentileMs(0.9),
              destination.host.dataLatency.PercentileMs(1.0), drainS);
  std::fflush(stdout);
  ::_exit(destination.host.data0.load() == dataWritten.load() && destination.host.dataOutOfOrder.load() == 0 ? 0 : 1);
}
