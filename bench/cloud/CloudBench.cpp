// The cloud library and core under load, against the simulated cloud service
// in a child process:
//  1. call set-up: invite to the first whole frame through libDrovane.so, N
//     calls one after another, beside the device library's login to its first
//     frame from a simulated camera (also in a child);
//  2. many signed-in clients on corvale_core in this process: each lists its
//     tree, renames a device and reads the name back, over and over, with its
//     keep-alives; one in twenty also watches a video call. No answer may be
//     lost or wrong. CPU time and resident memory per client are measured
//     beside a bare UDP echo of the same datagrams.
//
// Usage: bench_cloud [--calls N] [--clients N] [--seconds N] [--fps N]
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/kerrowin/CameraProcess.h"
#include "bench/support/ChildProcess.h"
#include "bench/support/ProcStats.h"
#include "bench/support/Usage.h"
#include "cloud/Drovane.h"
#include "outside/corvale/BlockHead.h"
#include "outside/corvale/ClientSession.h"
#include "outside/corvale/Engine.h"
#include "outside/corvale/Udp.h"
#include "outside/kerrowin/Kerrowin.h"
#include "outside/tamsel/ZyCmdPacket.h"
#include "platform/media/VideoSink.h"
#include "platform/sys/Ipv4Address.h"
#include "platform/sys/UniqueFd.h"
#include "sim/cloudsim/CloudSim.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using bench::CpuSeconds;

// Resident memory of this process now; callers subtract a value taken earlier to get the growth.
double ResidentMb() { return bench::SampleProcess(::getpid()).rssKb / 1024.0; }

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
  return values[at];
}

// The simulated cloud service in a child; its "address:port".
std::unique_ptr<bench::ChildProcess> StartService(int clients, int fps) {
  // The lambda runs in the child, so the service's CPU and memory stay out of this process's
  // figures. What it writes to `info` is what the parent later reads with Info().
  return std::make_unique<bench::ChildProcess>([=](std::string* info) {
    cloudsim::CloudSimConfig config = cloudsim::DemoConfig();
    cloudsim::AddLoadAccounts(config, clients);
    config.port = 0;
    config.frameRate = fps;
    config.h264 = false;
    static auto* service = new cloudsim::CloudSim(std::move(config));  // runs until the process ends
    if (!service->Start(info)) return false;
    *info = service->Server();
    return true;
  });
}

// ---- 1. call set-up ----

struct Waiter {
  // Guards the fields below, which the library's callbacks write while CloudCallSetup waits on
  // `changed`.
  std::mutex mutex;
  std::condition_variable changed;
  bool signedIn = false;
  std::map<std::string, Clock::time_point> firstFrame;  // by call id
};
Waiter g_waiter;

// Only event 0 counts as signed in. Others are ignored, so a refused login shows up as the 10 s
// wait running out.
void OnEvent(intptr_t, int event, const char*, int) {
  if (event != 0) return;
  std::lock_guard lock(g_waiter.mutex);
  g_waiter.signedIn = true;
  g_waiter.changed.notify_all();
}

int OnVideo(intptr_t, VideoFrameInfo* info) {
  // Earlier fragments of a split frame are passed over, so the time noted is that of the complete
  // frame.
  if (info->fragment != corvale::kFragmentWhole && info->fragment != corvale::kFragmentLast) return 0;
  std::lock_guard lock(g_waiter.mutex);
  // `emplace` leaves an existing entry alone, so later frames of the same call neither move its
  // time nor wake the waiter.
  if (g_waiter.firstFrame.emplace(info->openArgs, Clock::now()).second) g_waiter.changed.notify_all();
  return 0;
}

std::vector<double> CloudCallSetup(const std::string& server, int calls) {
  std::vector<double> ms;
  // Both callbacks are in place before the login, so its event can't come too early to be seen.
  wkzInitModel(0, &OnEvent);
  zy_InitVideo(0, &OnVideo);
  wkzLogin("demo", "demo1234", server.c_str());
  {
    std::unique_lock lock(g_waiter.mutex);
    if (!g_waiter.changed.wait_for(lock, 10s, [] { return g_waiter.signedIn; })) return ms;
  }
  for (int i = 0; i < calls; ++i) {
    char callId[40] = {};
    const auto started = Clock::now();
    wkzWANCalling(1, 0, callId, "CAM-0001", "H264", 0);
    {
      std::unique_lock lock(g_waiter.mutex);
      // The frame may be there before this wait begins. The predicate looks at the map first, so a
      // notification that has already passed is not missed.
      if (g_waiter.changed.wait_for(lock, 5s, [&] { return g_waiter.firstFrame.count(callId) != 0; })) {
        // Uses the time the callback noted, not the moment this thread woke.
        ms.push_back(std::chrono::duration<double, std::milli>(g_waiter.firstFrame[callId] - started).count());
      } else {
        std::fprintf(stderr, "call %d (%s): no whole frame within 5 s\n", i, callId);
      }
    }
    wkzWANCloseCall("CAM-0001", callId);
    std::this_thread::sleep_for(30ms);
  }
  wkzLogOut();
  zy_UnInitLAN();
  return ms;
}

// Signals the first decoded frame of one login. `got` is never cleared, so every login needs a
// sink of its own.
class FirstFrameSink : public platform::media::VideoSink {
 public:
  platform::media::FrameSize WantedSize() const override { return {640, 360}; }
  void PushFrame(std::shared_ptr<const platform::media::VideoFrame>) override {
    std::lock_guard lock(mutex);
    got = true;
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool got = false;
};

std::vector<double> CameraLoginToFirstFrame(int logins, int fps) {
  std::vector<double> ms;
  bench::CameraProcessOptions options;
  options.fps = fps;
  const auto camera = std::make_unique<bench::CameraProcess>(options);
  if (!camera->Running()) return ms;
  KerrowinInit();
  for (int i = 0; i < logins; ++i) {
    TNetLoginInfo info;
    std::memset(&info, 0, sizeof info);
    // The struct was zeroed and the copy stops one byte short, so the address stays terminated
    // even if it is cut.
    std::strncpy(info.address, camera->AddressOf(0).c_str(), sizeof info.address - 1);
    info.port = options.devicePort;
    info.streamType = KERROWIN_STREAM_SUB;
    std::strcpy(info.loginName, "qelwo");
    std::strcpy(info.password, "qelwo");
    info.channelNo = 1;
    FirstFrameSink sink;
    // The measured span covers the login, the attaching of the sink and the decoding of the first
    // frame.
    const auto started = Clock::now();
    const KerrowinHandle handle = KerrowinLogin(&info, 0);
    KerrowinAttachWindow(handle, &sink);
    {
      std::unique_lock lock(sink.mutex);
      if (sink.changed.wait_for(lock, 5s, [&] { return sink.got; })) {
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      }
    }
    // Closed after a timeout as well, and while `sink` still exists, since the handle was given a
    // pointer to it.
    KerrowinClose(handle);
  }
  KerrowinUninit();
  return ms;
}

// ---- 2. many clients ----

// Counts the frames of every bench call.
std::atomic<long> g_frames{0};
const char* BenchName() { return "Bench.Video"; }
int BenchSetId(int) { return 0; }
const char* BenchType() { return "Type=Bench;"; }
std::atomic<int> g_benchHandles{0};
int BenchOpen(const char*, const char*, int* out) {
  *out = 1;
  // Handles count up from 1, so no two open calls share one.
  return ++g_benchHandles;
}
int BenchClose(int) { return 0; }
int BenchControl(int, int, void*, int) { return 0; }
// Takes the place of a display: the low two bits of the first byte tell the fragment kind, and
// only a whole or last fragment counts, so a frame sent in three pieces adds 1. Returning `length`
// reports the block as fully written, also when it is too short to be looked at.
int BenchWrite(int, const void* data, int length) {
  if (length >= 2) {
    const auto* b = static_cast<const std::uint8_t*>(data);
    const int fragment = b[0] & 3;
    if (fragment == corvale::kFragmentWhole || fragment == corvale::kFragmentLast) ++g_frames;
  }
  return length;
}
int BenchRead(int, void*, int, int*) { return 0; }
// The entries are positional and must keep the order of VirtualDeviceRecord. The name it reports,
// "Bench.Video", is the one the watchers put into their invites.
const VirtualDeviceRecord kBenchDevice{0, &BenchSetId, &BenchName, &BenchType, &BenchOpen, &BenchClose,
                                       &BenchControl, &BenchWrite, &BenchRead, 0};

// One simulated user. `mutex` guards `expectedAlias` and `pending`, which the round loop sets and
// the session's message callback checks; the names are fixed before the sign-in.
struct Client {
  int index = 0;
  std::string user;       // the session id
  std::string device;     // the device it renames
  std::shared_ptr<corvale::ClientSession> session;
  std::mutex mutex;
  std::string expectedAlias;
  int pending = 0;        // answers it waits for
  std::int64_t sentMs = 0;
  bool watching = false;
};

// Wrong answers by kind: one nobody waited for, a rename refused, a list
// without the name the rename just before it set.
struct Tally {
  // Atomic, because the callbacks of all clients and the round loop add to the same counters,
  // while each client's mutex covers only that client.
  std::atomic<long> asked{0};
  std::atomic<long> answered{0};
  std::atomic<long> unasked{0};
  std::atomic<long> refused{0};
  std::atomic<long> stale{0};
};

int SendText(corvale::ClientSession& session, const ZyCmdPacket& p) {
  const std::string text = p.PacketToString();
  // The view points into the local `text`, which lives until this call returns.
  return session.Send(337, corvale::wire::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Checks each message against what its client waits for. Invite answers are accepted at once and
// leave `pending` alone; list (104) and rename (108) answers each use up one expected answer;
// other commands are ignored.
void OnClientMessage(Client& c, Tally& tally, const std::string& text) {
  const ZyCmdPacket m(text);
  const int cmd = m.GetParam("MainCmd").GetInt();
  if (cmd == 141) {  // the invite answer of a watcher: accept it
    ZyCmdPacket accept;
    accept.SetParam("MainCmd", 142);
    accept.SetParam("SubCmd", 100);
    accept.SetParam("To", m.GetParam("To").GetString());
    accept.SetParam("id", c.user);
    accept.SetParam("Callid", m.GetParam("Callid").GetString());
    SendText(*c.session, accept);
    return;
  }
  if (cmd != 104 && cmd != 108) return;
  std::lock_guard lock(c.mutex);
  // Counted apart and not taken off, so a duplicate answer can't push `pending` below 0.
  if (c.pending == 0) {
    ++tally.unasked;
    return;
  }
  --c.pending;
  ++tally.answered;
  if (cmd == 108 && m.GetParam("Flag").GetInt() != 1) ++tally.refused;
  if (cmd == 104) {
    // Stays false both when the device is not in the list and when it still has another name.
    // `expectedAlias` can't change in the meantime, because the round loop passes over a client
    // with answers outstanding.
    bool seen = false;
    for (int i = 0; i < m.GetParam("Count").GetInt(); ++i) {
      const ZyCmdPacket item(m.GetParam("ValueN" + std::to_string(i)).GetString());
      if (item.GetParam("devid").GetString() == c.device) seen = item.GetParam("alias").GetString() == c.expectedAlias;
    }
    if (!seen) ++tally.stale;
  }
}

// Filled by both runs; BareEcho leaves the sign-in, answer and frame fields at 0.
struct LoadResult {
  int clients = 0;
  int signedIn = 0;
  int lost = 0;  // sessions that ended during the load (the service went silent)
  long asked = 0, answered = 0, unasked = 0, refused = 0, stale = 0;
  // Answers that never came are not in this sum; they show as the gap between `asked` and
  // `answered`.
  long Wrong() const { return unasked + refused + stale; }
  std::uint64_t resends = 0, givenUp = 0;  // by the clients' links
  long frames = 0;
  int watchers = 0;
  double cpuSeconds = 0, wallSeconds = 0, residentMb = 0;
  std::uint64_t datagrams = 0, bytes = 0;
};

LoadResult ManyClients(const std::string& server, int clients, int seconds) {
  LoadResult r;
  r.clients = clients;
  const double rssBefore = ResidentMb();
  auto engine = corvale::Engine::Create();
  engine->Media().Register(&kBenchDevice);
  corvale::CoreOptions options;
  options.loginRetryMs = 2000;
  Tally tally;
  // Held by pointer so that a Client keeps its address while the vector grows: the session
  // callbacks keep that raw address, and the mutex makes a Client immovable anyway.
  std::vector<std::unique_ptr<Client>> all;
  for (int i = 1; i <= clients; ++i) {
    auto c = std::make_unique<Client>();
    c->index = i;
    char name[32];
    std::snprintf(name, sizeof name, "user%04d", i);
    // Client 7 becomes "b100007$user0007" with the device "U0007-A". The sign-in below takes the
    // part after '$' as the password.
    c->user = std::string("b") + std::to_string(100000 + i) + "$" + name;
    std::snprintf(name, sizeof name, "U%04d-A", i);
    c->device = name;
    c->expectedAlias = name;
    Client* raw = c.get();
    c->session = corvale::ClientSession::Create(engine, options,
                                                {[](int) {}, [raw, &tally](std::uint16_t, corvale::wire::ByteView text) {
                                                   OnClientMessage(*raw, tally, std::string(text.begin(), text.end()));
                                                 }});
    all.push_back(std::move(c));
  }
  // Sign in, 32 at a time.
  std::atomic<int> next{0}, ok{0};
  std::vector<std::thread> signers;
  for (int t = 0; t < 32; ++t) {
    signers.emplace_back([&] {
      // The 32 threads share `next`, and the atomic increment hands each index to one thread. Each
      // thread ends on its first index at or past `clients`.
      for (int i; (i = next++) < clients;) {
        Client& c = *all[static_cast<std::size_t>(i)];
        corvale::SignInRequest request;
        request.user = c.user;
        request.password = c.user.substr(c.user.find('$') + 1);
        request.options = "DevFlag=0\r\n";
        request.server = server;
        // A client whose sign-in fails stays in `all`. It still takes part in the rounds, and its
        // questions count as asked.
        if (c.session->SignIn(request) == 0) ++ok;
      }
    });
  }
  for (auto& t : signers) t.join();
  r.signedIn = ok;

  // CPU and wall time start after the sign-ins, so they show the steady load; the memory baseline
  // was taken before the engine existed, so the sessions are in it.
  const double cpuBefore = CpuSeconds();
  const auto wallBefore = Clock::now();
  // One in twenty watches a video call for the whole run.
  for (auto& c : all) {
    // Indexes start at 1, so 1000 clients give 50 watchers: 20, 40 and so on to 1000.
    if (c->index % 20 != 0) continue;
    c->watching = true;
    ++r.watchers;
    ZyCmdPacket invite;
    invite.SetParam("MainCmd", 140);
    invite.SetParam("resouce", 2);
    invite.SetParam("To", c->device);
    invite.SetParam("id", c->user);
    invite.SetParam("Callid", "bench-" + std::to_string(c->index));
    invite.SetParam("input", "video.vbVideo.M_JPEG");
    invite.SetParam("echo", "Bench.Video");
    SendText(*c->session, invite);
  }
  // Every client: list, rename, list again, one round every two seconds, spread over the clients.
  const auto end = wallBefore + std::chrono::seconds(seconds);
  int round = 0;
  while (Clock::now() < end) {
    const auto roundStart = Clock::now();
    for (auto& c : all) {
      // Held until all three messages are sent. An answer that comes back sooner waits in
      // OnClientMessage and then finds `pending` and the new alias in place instead of counting as
      // unasked.
      std::lock_guard lock(c->mutex);
      // A client that loses one answer never gets back to 0, so it asks nothing more for the rest
      // of the run.
      if (c->pending != 0) continue;  // still waiting: counted at the end if it never comes
      // The round number makes each name new, such as "U0007-A-r3", so a list from an earlier
      // round can't pass for a current one.
      c->expectedAlias = c->device + "-r" + std::to_string(round);
      c->pending = 3;
      tally.asked += 3;
      ZyCmdPacket rename;
      rename.SetParam("MainCmd", 108);
      rename.SetParam("lParam", round);
      rename.SetParam("formid", 0);
      rename.SetParam("devid", c->device);
      rename.SetParam("DEVNAME", c->expectedAlias);
      rename.SetParam("id", c->user);
      ZyCmdPacket list;
      list.SetParam("MainCmd", 104);
      list.SetParam("parendid", 1);
      list.SetParam("Flag", 1);
      list.SetParam("id", c->user);
      // The rename goes first, because both lists are expected to show the new name.
      SendText(*c->session, rename);
      SendText(*c->session, list);
      SendText(*c->session, list);
    }
    ++round;
    // Paced from the start of the round, so the time spent sending doesn't stretch it. A 30 s run
    // has 15 rounds, or 45 answers per client.
    std::this_thread::sleep_until(roundStart + 2s);
  }
  std::this_thread::sleep_for(3s);  // most of the last answers
  r.wallSeconds = std::chrono::duration<double>(Clock::now() - wallBefore).count();
  // Read together with the wall time and before the longer wait below, so that both cover the same
  // span.
  r.cpuSeconds = CpuSeconds() - cpuBefore;
  r.residentMb = ResidentMb() - rssBefore;
  // An answer still on its way may be resent until its message is given up.
  const auto lastAnswers = Clock::now() + std::chrono::milliseconds(corvale::SendsSpanMs(options.link));
  // Locks one client at a time. The loop below ends as soon as nobody waits, or at the latest when
  // the resending span is over.
  const auto waiting = [&] {
    return std::any_of(all.begin(), all.end(), [](const auto& c) {
      std::lock_guard lock(c->mutex);
      return c->pending != 0;
    });
  };
  while (waiting() && Clock::now() < lastAnswers) std::this_thread::sleep_for(100ms);
  r.asked = tally.asked;
  r.answered = tally.answered;
  r.unasked = tally.unasked;
  r.refused = tally.refused;
  r.stale = tally.stale;
  r.frames = g_frames;
  for (auto& c : all) {
    // Both directions are summed, which is why BareEcho halves the figures to get its sends.
    const auto counters = c->session->Counters();
    r.datagrams += counters.datagramsOut + counters.datagramsIn;
    r.bytes += counters.bytesOut + counters.bytesIn;
    r.resends += counters.link.resends;
    r.givenUp += counters.link.messagesFailed;
  }
  // Has to be counted before the SignOut calls below: 1000 signed in and 998 still so gives 2
  // lost.
  r.lost = r.signedIn - static_cast<int>(std::count_if(all.begin(), all.end(), [](const auto& c) {
                          return c->session->SignedIn();
                        }));
  // The callbacks hold references to `tally` and to the clients, both local here, so the sessions
  // are signed out and the engine is stopped before returning.
  for (auto& c : all) c->session->SignOut();
  engine->Stop();
  return r;
}

// The same datagrams, in count and size, echoed by a bare UDP server: each
// client its own socket, one thread sending on a schedule and one receiving.
LoadResult BareEcho(int clients, int seconds, std::uint64_t datagrams, std::uint64_t bytes) {
  LoadResult r;
  r.clients = clients;
  const auto echo = std::make_unique<bench::ChildProcess>([](std::string* info) {
    // Static and never deleted, so the socket outlives this lambda and the detached thread can go
    // on using it.
    static platform::sys::UniqueFd* fd = new platform::sys::UniqueFd(corvale::OpenUdp("127.0.0.1", 0, false, info));
    if (!fd->valid()) return false;
    *info = std::to_string(corvale::BoundPort(fd->get()));
    static std::thread* loop = new std::thread([] {
      std::uint8_t buffer[2048];
      for (;;) {
        sockaddr_in from{};
        // Reset for every call, because recvfrom overwrites it with the length of the address it
        // stored.
        socklen_t length = sizeof from;
        const ssize_t n = recvfrom(fd->get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n > 0) sendto(fd->get(), buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
      }
    });
    loop->detach();
    return true;
  });
  if (!echo->Running()) return r;
  const auto to = *platform::sys::Ipv4Address("127.0.0.1", static_cast<std::uint16_t>(std::atoi(echo->Info().c_str())));
  const double rssBefore = ResidentMb();
  std::vector<platform::sys::UniqueFd> sockets;
  platform::sys::UniqueFd poller(epoll_create1(0));
  for (int i = 0; i < clients; ++i) {
    sockets.push_back(corvale::OpenUdp("127.0.0.1", 0, false, nullptr));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = sockets.back().get();
    epoll_ctl(poller.get(), EPOLL_CTL_ADD, sockets.back().get(), &event);
  }
  const std::uint64_t sends = datagrams / 2;  // the other half are the echoes
  // The mean size stands for all: 1,000,000 datagrams of 200,000,000 bytes in total become 500,000
  // sends of 200 bytes. With no sends, 64 avoids a division by zero.
  const std::size_t size = sends ? static_cast<std::size_t>(bytes / 2 / sends) : 64;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> received{0};
  const double cpuBefore = CpuSeconds();
  const auto wallBefore = Clock::now();
  std::thread receiver([&] {
    epoll_event events[64];
    std::uint8_t buffer[2048];
    while (!stop) {
      // The wait ends after 100 ms without traffic, so the thread sees `stop`. Each ready socket
      // is then read until it is empty.
      const int n = epoll_wait(poller.get(), events, 64, 100);
      for (int i = 0; i < n; ++i) {
        while (recv(events[i].data.fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++received;
      }
    }
  });
  std::vector<std::uint8_t> payload(size, 0x5A);
  // Every 10 ms (the core's timer step) the datagrams due by then go out.
  std::uint64_t sent = 0;
  // `tick` advances from the start time, not from the wake-up, so a late wake-up is made good by
  // the next steps. With 1000 sends over 30 s, the tick at 15 s has 500 + 1 = 501 due; the added 1
  // gets the first datagram out at once, and the minimum caps the last step.
  for (auto tick = wallBefore; sent < sends; tick += 10ms) {
    std::this_thread::sleep_until(tick);
    const double done = std::chrono::duration<double>(tick - wallBefore).count() / seconds;
    const auto due = std::min<std::uint64_t>(sends, static_cast<std::uint64_t>(done * static_cast<double>(sends)) + 1);
    for (; sent < due; ++sent) corvale::SendDatagram(sockets[sent % sockets.size()].get(), to, payload);
  }
  // Leaves the last echoes time to return before the receiver is stopped; the second is part of
  // the wall time.
  std::this_thread::sleep_for(1s);
  stop = true;
  receiver.join();
  r.wallSeconds = std::chrono::duration<double>(Clock::now() - wallBefore).count();
  r.cpuSeconds = CpuSeconds() - cpuBefore;
  r.residentMb = ResidentMb() - rssBefore;
  // Only echoes that came back are added, so losses on the way make this smaller than the count
  // asked for.
  r.datagrams = sends + received;
  r.bytes = r.datagrams * size;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr char kUsage[] =
      "usage: bench_cloud [--calls N] [--clients N] [--seconds N] [--fps N]   (defaults 200, 1000, 30, 10)\n";
  if (bench::AsksForHelp(argc, argv)) return bench::PrintUsage(kUsage);
  int calls = 200, clients = 1000, seconds = 30, fps = 10;
  if (!bench::ReadCountOptions(argc, argv,
                               {{"--calls", &calls}, {"--clients", &clients}, {"--seconds", &seconds}, {"--fps", &fps}}))
    return bench::RefuseOptions(kUsage);
  // Gets the same client count as ManyClients below, so there is a load account for each client
  // that signs in.
  const auto service = StartService(clients, fps);
  if (!service->Running()) return 1;
  std::printf("cloudsim at %s, %d load accounts, %d fps\n\n", service->Info().c_str(), clients, fps);

  const auto cloud = CloudCallSetup(service->Info(), calls);
  const auto camera = CameraLoginToFirstFrame(calls, fps);
  std::printf("| to the first frame | runs | p50 ms | p99 ms | max ms |\n|---|---:|---:|---:|---:|\n");
  std::printf("| cloud call (invite, answer, acceptance, 640x360 JPEG) | %zu | %.1f | %.1f | %.1f |\n", cloud.size(),
              Percentile(cloud, 0.5), Percentile(cloud, 0.99), Percentile(cloud, 1.0));
  std::printf("| device library login (640x360 JPEG, decoded) | %zu | %.1f | %.1f | %.1f |\n\n", camera.size(),
              Percentile(camera, 0.5), Percentile(camera, 0.99), Percentile(camera, 1.0));
  std::fflush(stdout);

  const LoadResult load = ManyClients(service->Info(), clients, seconds);
  // Takes its datagram and byte counts from the load run, so that run has to come first.
  const LoadResult bare = BareEcho(clients, seconds, load.datagrams, load.bytes);
  std::printf("%d clients, %d signed in (%d sessions lost), %d watching video; %ld answers asked, %ld came, "
              "%ld wrong (%ld unasked, %ld renames refused, %ld lists without the new name), %ld frames; "
              "the clients resent %llu parts and gave %llu messages up\n\n",
              load.clients, load.signedIn, load.lost, load.watchers, load.asked, load.answered, load.Wrong(),
              load.unasked, load.refused, load.stale, load.frames, static_cast<unsigned long long>(load.resends),
              static_cast<unsigned long long>(load.givenUp));
  std::printf("| run | datagrams | CPU ms per client per s | resident KiB per client |\n|---|---:|---:|---:|\n");
  for (const auto* r : {&load, &bare}) {
    // CPU time is spread over clients and seconds: 6 s for 1000 clients over 30 s is 6 * 1000 /
    // 1000 / 30 = 0.2 ms. Memory turns from MiB into KiB per client, so a growth of 50 gives 51.2.
    std::printf("| %s | %llu | %.4f | %.1f |\n", r == &load ? "corvale_core clients" : "bare UDP echo",
                static_cast<unsigned long long>(r->datagrams), r->cpuSeconds * 1000 / r->clients / r->wallSeconds,
                r->residentMb * 1024 / r->clients);
  }
  return 0;
}
