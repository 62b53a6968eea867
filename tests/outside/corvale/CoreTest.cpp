// The cloud core's exported calls against the simulated cloud service on
// loopback: its contract (one status per sign-in, calls from inside callbacks,
// SysExit and SysInit afresh) and the virtual devices it drives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "outside/corvale/ClientSession.h"
#include "outside/corvale/Corvale.h"
#include "outside/tamsel/ZyCmdPacket.h"
#include "sim/cloudsim/CloudSim.h"
#include "tests/support/LoginAnswerStandIn.h"

namespace {

using namespace std::chrono_literals;

// What the callbacks and the test device saw. Lock: mutex.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> statuses;
  std::vector<std::string> messages;
  // The values 99 and -99 mean that OnMessage has not made the call yet. Once it has, the real
  // result replaces them.
  int exitInsideCallback = 99;
  int sendInsideCallback = -99;
  std::map<int, std::string> open;     // handle -> args, while open
  std::map<int, int> writes;           // handle -> writes
  std::vector<int> closed;
  // Write counts here each call for a handle that is not in open, so it must stay 0 if the core
  // closes devices cleanly.
  int writesAfterClose = 0;
  int opensOfFirstRecord = 0;
  int nextHandle = 0;

  // The predicate runs with the mutex held, so it reads the fields directly and must not lock
  // again, since std::mutex is not recursive. The result is the predicate's last answer, hence
  // false when the time runs out.
  template <typename Pred>
  bool Wait(Pred pred, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, pred);
  }
  // Clears only what the sign-in checks count. The device fields, the handle counter and the two
  // results from inside a callback carry on through the process, so a new test on devices must
  // allow for what earlier ones left there.
  void Reset() {
    std::lock_guard lock(mutex);
    statuses.clear();
    messages.clear();
  }
};

// Made on first use and never deleted, so a callback that comes while the process is ending still
// finds a live object.
Seen& TheSeen() {
  static Seen* seen = new Seen;
  return *seen;
}

void OnStatus(int code) {
  Seen& s = TheSeen();
  {
    std::lock_guard lock(s.mutex);
    s.statuses.push_back(code);
  }
  s.changed.notify_all();
}

// The text is built from the given length, not from a closing zero byte. The core is called before
// the mutex is taken, so another callback that arrives during SysExit or NetSend can still record
// what it saw.
int OnMessage(int length, const void* data) {
  const std::string text(static_cast<const char*>(data), static_cast<std::size_t>(length));
  Seen& s = TheSeen();
  int exitResult = 99;
  int sendResult = -99;
  if (text.find("MainCmd=9001") != std::string::npos) {
    // Inside a receive callback: SysExit refuses, NetSend works.
    exitResult = SysExit();
    const std::string region = "MainCmd=101\r\nid=core1$demo\r\n";
    sendResult = NetSend("ZEVEVServer", region.data(), static_cast<int>(region.size()));
  }
  {
    std::lock_guard lock(s.mutex);
    s.messages.push_back(text);
    // Both results are stored under one lock, so whoever sees exitInsideCallback changed also sees
    // the result of the send. An ordinary message leaves both as they were.
    if (exitResult != 99) s.exitInsideCallback = exitResult;
    if (sendResult != -99) s.sendInsideCallback = sendResult;
  }
  s.changed.notify_all();
  return 0;
}

// Two records of one name: the second replaces the first.
const char* DeviceName() { return "Test.Video"; }
int SetId(int) { return 0; }
const char* TypeText() { return "Type=Test;"; }
// Counts the call and refuses to open. Any count above 0 shows that the core still used the record
// that was replaced.
int FirstOpen(const char*, const char*, int*) {
  std::lock_guard lock(TheSeen().mutex);
  ++TheSeen().opensOfFirstRecord;
  return -1;
}
int Open(const char*, const char* args, int* out) {
  Seen& s = TheSeen();
  std::lock_guard lock(s.mutex);
  *out = 1;
  // The counter goes up before use, so handles start at 1 and none is given twice in a process,
  // which keeps the counts in writes apart for each open.
  const int handle = ++s.nextHandle;
  s.open[handle] = args ? args : "";
  s.changed.notify_all();
  return handle;
}
int Close(int handle) {
  Seen& s = TheSeen();
  std::lock_guard lock(s.mutex);
  s.open.erase(handle);
  // Each call adds an entry, even for a handle closed before, so the size of closed also reveals a
  // double close.
  s.closed.push_back(handle);
  s.changed.notify_all();
  return 0;
}
int Control(int, int, void*, int) { return 0; }
int Write(int handle, const void*, int length) {
  Seen& s = TheSeen();
  std::lock_guard lock(s.mutex);
  // Close removes the handle from open under the same mutex, so a write falls clearly before or
  // after the close and there is no state in between.
  if (s.open.count(handle) == 0) {
    ++s.writesAfterClose;
    return -1;
  }
  ++s.writes[handle];
  s.changed.notify_all();
  return length;
}
int Read(int, void*, int, int*) { return 0; }

// The two records differ only in their open function, so opensOfFirstRecord and open tell which
// one the core used.
const VirtualDeviceRecord kFirst{0, &SetId, &DeviceName, &TypeText, &FirstOpen, &Close, &Control, &Write, &Read, 0};
const VirtualDeviceRecord kSecond{0, &SetId, &DeviceName, &TypeText, &Open, &Close, &Control, &Write, &Read, 0};

// The statuses as one line, for a failure's message.
std::string Shown(const std::vector<int>& statuses) {
  std::ostringstream out;
  out << "statuses seen: {";
  for (std::size_t i = 0; i < statuses.size(); ++i) out << (i == 0 ? "" : ", ") << statuses[i];
  out << "}";
  return out.str();
}

// The statuses the sign-ins that gave `answers`, one after the other, may
// report: each its answer once, after at most `resends` "still trying" of
// its own (a hello sent again when a loaded machine answered late).
bool AreTheStatusesOf(const std::vector<int>& statuses, const std::vector<int>& answers, int resends) {
  // Walks the list once, with at as the next status to explain. With T for "still trying", answers
  // {1, 0} and resends 2, the list {T, 1, T, T, 0} moves at through 2 to 5 and passes. A third T
  // before the 0 fails in the inner loop, and a status left over at the end fails the last
  // comparison.
  std::size_t at = 0;
  for (int answer : answers) {
    for (int tries = 0; at < statuses.size() && statuses[at] == corvale::kStatusTrying; ++tries, ++at) {
      if (tries == resends) return false;
    }
    if (at == statuses.size() || statuses[at] != answer) return false;
    ++at;
  }
  return at == statuses.size();
}

// Tests wait on this count rather than on the length of the list, because the number of "still
// trying" reports varies with the load of the machine.
std::size_t AnswersAmong(const std::vector<int>& statuses) {
  std::size_t answers = 0;
  for (int status : statuses) answers += status == corvale::kStatusTrying ? 0 : 1;
  return answers;
}

int Send(const ZyCmdPacket& p) {
  const std::string text = p.PacketToString();
  return NetSend("ZEVEVServer", text.data(), static_cast<int>(text.size()));
}

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cloudsim::CloudSimConfig config = cloudsim::DemoConfig();
    // With port 0 the system picks a free port, so the address is read only after Start.
    config.port = 0;
    config.frameRate = 5;
    config.h264 = false;
    service = std::make_unique<cloudsim::CloudSim>(config);
    ASSERT_TRUE(service->Start());
    server = service->Server();
    // The limit of 2 resends that the tests pass to AreTheStatusesOf follows from these 3 tries;
    // change them together.
    CorvaleSetOption("login.tries", "3");
    CorvaleSetOption("login.retry_ms", "600");
    TheSeen().Reset();
  }
  // SysExit comes first, so the core is down before its service goes. It also returns 0 when the
  // core is not running, so tests that never started it or already ended it can share this.
  void TearDown() override {
    SysExit();
    service->Stop();
  }
  int SignIn(const char* user = "core1$demo", const char* password = "demo1234") {
    return SysLogin(user, password, "DevFlag=0\r\n", server.c_str(), 8080, "Protocol=UDP;");
  }
  std::unique_ptr<cloudsim::CloudSim> service;
  std::string server;
};

TEST_F(CoreTest, CallsBeforeTheCoreRunsAndBadArgumentsAreRefused) {
  EXPECT_EQ(SysLogout(), 0);
  EXPECT_EQ(SysExit(), 0);
  EXPECT_EQ(SysRegisterDev(&kSecond), -1);
  EXPECT_EQ(NetSend("ZEVEVServer", "x=1", 3), -1);
  EXPECT_EQ(NetSendLan(0, 337, "x=1", 3), -1);
  EXPECT_EQ(LanPresent("x=1", 3), -1);
  EXPECT_EQ(ExecDial(337, "1", "id=5\r\nftN0=a\r\nftN2=b\r\n"), -3);
  EXPECT_EQ(DoSysUpdatePasswd("demo", "demo1234", "x"), -1);
  // Each of these has one fault of its own: an unknown key, a value that is not a number, and a
  // port above 65535.
  EXPECT_EQ(CorvaleSetOption("no.such.key", "1"), -1);
  EXPECT_EQ(CorvaleSetOption("login.tries", "zero"), -1);
  EXPECT_EQ(CorvaleSetOption("lan.destinations", "127.0.0.1:99999"), -1);
  EXPECT_EQ(GenerateSID(nullptr), -1);
  EXPECT_EQ(GetUUID(nullptr, nullptr), -1);
}

TEST_F(CoreTest, ASignInReturnsAndReportsOneStatusAndMessagesFlowBothWays) {
  ASSERT_EQ(SysInit(&OnStatus), 0);
  ASSERT_EQ(SysRegistAS(337, &OnMessage), 0);
  EXPECT_EQ(SignIn("core1$demo", "nope"), 1);
  EXPECT_EQ(SignIn(), 0);
  // The wait allows for a status callback that comes after SysLogin has returned.
  const bool answered = TheSeen().Wait([] { return AnswersAmong(TheSeen().statuses) >= 2; });
  // Copied under the lock, so the checks and the failure text work on one fixed list even if
  // another status arrives.
  const std::vector<int> statuses = [] {
    std::lock_guard lock(TheSeen().mutex);
    return TheSeen().statuses;
  }();
  ASSERT_TRUE(answered) << Shown(statuses);
  // Three tries each (SetUp): at most two resends before each answer.
  EXPECT_TRUE(AreTheStatusesOf(statuses, {1, 0}, 2)) << Shown(statuses);

  // Two refusals while signed in: a server name the core does not serve, and a message of 71680
  // bytes, longer than it takes.
  EXPECT_EQ(NetSend("OtherServer", "MainCmd=101", 11), -1);
  const std::string big(70 * 1024, 'x');
  EXPECT_EQ(NetSend("ZEVEVServer", big.data(), static_cast<int>(big.size())), -1);
  // A long message is cut into parts and joined at the service.
  ZyCmdPacket rename;
  rename.SetParam("MainCmd", 108);
  rename.SetParam("devid", "CAM-0001");
  rename.SetParam("DEVNAME", std::string(20000, 'n'));
  rename.SetParam("id", "core1$demo");
  ASSERT_GT(Send(rename), 0);
  // The answer carries the command's own number. Only once it is here has the service handled the
  // rename, so the alias is read after it.
  ASSERT_TRUE(TheSeen().Wait([] {
    for (const auto& m : TheSeen().messages) {
      if (m.find("MainCmd=108") != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_EQ(service->Account("demo")->devices[0].alias.size(), 20000u);

  // Inside a receive callback SysExit refuses and NetSend works.
  ASSERT_TRUE(service->InjectMessage("demo", "MainCmd=9001\r\n"));
  ASSERT_TRUE(TheSeen().Wait([] { return TheSeen().exitInsideCallback != 99; }));
  EXPECT_EQ(TheSeen().exitInsideCallback, -1);
  EXPECT_GT(TheSeen().sendInsideCallback, 0);
  EXPECT_TRUE(service->WaitUntil([&] { return !service->CommandsOf("101").empty(); }, 3s));

  // After SysLogout nothing more is reported.
  EXPECT_EQ(SysLogout(), 0);
  const std::size_t after = TheSeen().statuses.size() + TheSeen().messages.size();
  service->InjectMessage("demo", "MainCmd=101\r\n");
  // That nothing comes cannot be waited for, so a late callback gets 300 ms to show itself.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(TheSeen().statuses.size() + TheSeen().messages.size(), after);
  EXPECT_EQ(SysLogout(), 0);
}

TEST_F(CoreTest, DevicesAreKeyedByNameAndEveryCallIsItsOwnOpen) {
  ASSERT_EQ(SysInit(&OnStatus), 0);
  ASSERT_EQ(SysRegistAS(337, &OnMessage), 0);
  ASSERT_EQ(SysRegisterDev(&kFirst), 0);
  ASSERT_EQ(SysRegisterDev(&kSecond), 0);  // same name: replaces the first
  ASSERT_EQ(SignIn(), 0);
  const char* calls[] = {"call-one", "call-two"};
  for (const char* call : calls) {
    ZyCmdPacket invite;
    invite.SetParam("MainCmd", 140);
    invite.SetParam("resouce", 2);
    invite.SetParam("To", "CAM-0001");
    invite.SetParam("id", "core1$demo");
    invite.SetParam("Callid", call);
    invite.SetParam("input", "video.vbVideo.M_JPEG");
    invite.SetParam("echo", "Test.Video");
    ASSERT_GT(Send(invite), 0);
    ZyCmdPacket accept;
    accept.SetParam("MainCmd", 142);
    accept.SetParam("SubCmd", 100);
    accept.SetParam("To", "CAM-0001");
    accept.SetParam("id", "core1$demo");
    accept.SetParam("Callid", call);
    // Messages of the first call stay in the list, so the match needs the Callid too; without it
    // the second round would accept the first call's 141 and send its own 142 too early.
    ASSERT_TRUE(TheSeen().Wait([&] {
      for (const auto& m : TheSeen().messages) {
        if (m.find("MainCmd=141") != std::string::npos && m.find(call) != std::string::npos) return true;
      }
      return false;
    }));
    ASSERT_GT(Send(accept), 0);
  }
  // Both calls must be open and writing at the same time. A handle without writes gets a count of
  // 0 from the map lookup and so keeps the wait going.
  ASSERT_TRUE(TheSeen().Wait([] {
    if (TheSeen().open.size() != 2) return false;
    for (const auto& [handle, args] : TheSeen().open) {
      if (TheSeen().writes[handle] < 3) return false;
    }
    return true;
  }, 10s));
  {
    std::lock_guard lock(TheSeen().mutex);
    EXPECT_EQ(TheSeen().opensOfFirstRecord, 0);
    std::set<std::string> args;
    for (const auto& [handle, a] : TheSeen().open) args.insert(a);
    // The args given to each open are the Callid of its call, so this set shows two separate opens
    // and not one opened twice.
    EXPECT_EQ(args, (std::set<std::string>{"call-one", "call-two"}));
  }
  ZyCmdPacket close;
  close.SetParam("MainCmd", 145);
  close.SetParam("Callid", "call-one");
  close.SetParam("To", "CAM-0001");
  close.SetParam("id", "core1$demo");
  ASSERT_GT(Send(close), 0);
  ASSERT_TRUE(TheSeen().Wait([] { return TheSeen().open.size() == 1; }));
  // SysLogout closes the other call before it returns; no write comes after a close.
  EXPECT_EQ(SysLogout(), 0);
  // Locked only after SysLogout, because Close takes the same mutex during that call and would
  // block for good. Two entries in closed are one close by message and one by logout.
  std::lock_guard lock(TheSeen().mutex);
  EXPECT_TRUE(TheSeen().open.empty());
  EXPECT_EQ(TheSeen().closed.size(), 2u);
  EXPECT_EQ(TheSeen().writesAfterClose, 0);
}

TEST_F(CoreTest, SessionIdsAndUuidsAreFreshEveryTime) {
  ASSERT_EQ(SysInit(&OnStatus), 0);
  std::set<std::string> sids, uuids;
  for (int i = 0; i < 1000; ++i) {
    char sid[40];
    ASSERT_EQ(GenerateSID(sid), 0);
    const long long value = std::stoll(sid);
    EXPECT_GT(value, 0);
    EXPECT_LT(value, 1LL << 31);
    // std::stoll skips leading blanks and ignores trailing text, so turning the number back into
    // text proves that the id is nothing but plain digits.
    EXPECT_EQ(std::to_string(value), sid);
    sids.insert(sid);
    char uuid[37];
    // The seed is the same in every round, yet all 1000 results must differ, so the seed alone
    // must not decide the result. The buffer holds 36 characters and the closing zero.
    ASSERT_EQ(GetUUID(uuid, "seed"), 0);
    ASSERT_EQ(std::strlen(uuid), 36u);
    uuids.insert(uuid);
  }
  EXPECT_EQ(uuids.size(), 1000u);
  // 1000 ids make 499500 pairs, so about 0.0002 repeats are expected below 2^31, and the limit of
  // 990 leaves ample room.
  EXPECT_GT(sids.size(), 990u);  // random below 2^31: repeats are possible, rare
}

TEST_F(CoreTest, PasswordChangesAnswerWhetherTheServiceTookThem) {
  ASSERT_EQ(SysInit(&OnStatus), 0);
  ASSERT_EQ(SignIn(), 0);
  // The wrong old password goes first: the next call succeeds only if this one left the password
  // as it was.
  EXPECT_EQ(DoSysUpdatePasswd("demo", "wrong", "next"), 1);
  EXPECT_EQ(DoSysUpdatePasswd("demo", "demo1234", "next"), 0);
  EXPECT_EQ(service->Account("demo")->password, "next");
  EXPECT_EQ(DoSysUpdatePasswd(nullptr, "next", "x"), -1);
}

TEST_F(CoreTest, SysInitAfterSysExitStartsAfresh) {
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(SysInit(&OnStatus), 0);
    // The device is registered again in each round, after the SysExit of the round before.
    EXPECT_EQ(SysRegisterDev(&kSecond), 0);
    EXPECT_EQ(SignIn(), 0) << round;
    EXPECT_EQ(SysExit(), 0);
    EXPECT_EQ(NetSend("ZEVEVServer", "MainCmd=101", 11), -1);
  }
}

// A service that answers a sign-in or a registration with a status the
// protocol does not give that exchange: the caller hears a refusal, once,
// never the service's own number; the statuses the exchange may carry pass.
TEST_F(CoreTest, ALoginAnswerOutsideTheExchangesStatusesIsARefusal) {
  struct Row {
    const char* options;  // "vertype=2" asks for a registration
    int answered;
    // Expected both as the return value of SysLogin and as the one answer the status callback
    // gets.
    int reported;
  };
  // The same number can pass or not depending on the exchange: 9 becomes 1 for a sign-in but stays
  // 9 for a registration.
  const Row rows[] = {
      {"DevFlag=0\r\n", 200, 1}, {"DevFlag=0\r\n", 6, 1},     {"DevFlag=0\r\n", 3, 1},
      {"DevFlag=0\r\n", 14, 1},  {"DevFlag=0\r\n", 9, 1},     {"DevFlag=0\r\n", 255, 1},
      {"DevFlag=0\r\n", 1, 1},   {"vertype=2\r\n", 9, 9},     {"vertype=2\r\n", 0, 0},
      {"vertype=2\r\n", 200, 1}, {"vertype=2\r\n", 14, 1},
  };
  ASSERT_EQ(SysInit(&OnStatus), 0);
  test_support::LoginAnswerStandIn standIn(0);
  const std::string at = standIn.Server();
  for (const Row& row : rows) {
    TheSeen().Reset();
    standIn.SetStatus(row.answered);
    EXPECT_EQ(SysLogin("core1$demo", "demo1234", row.options, at.c_str(), 8080, "Protocol=UDP;"), row.reported)
        << row.options << " answered " << row.answered;
    // Waiting for this row's answer before the next Reset keeps a late status from being counted
    // for the following row.
    ASSERT_TRUE(TheSeen().Wait([] { return AnswersAmong(TheSeen().statuses) >= 1; }));
    std::lock_guard lock(TheSeen().mutex);
    EXPECT_TRUE(AreTheStatusesOf(TheSeen().statuses, {row.reported}, 2))
        << row.options << " answered " << row.answered << "; " << Shown(TheSeen().statuses);
  }
  // A signed-in answer still signs in.
  TheSeen().Reset();
  standIn.SetStatus(0);
  EXPECT_EQ(SysLogin("core1$demo", "demo1234", "DevFlag=0\r\n", at.c_str(), 8080, "Protocol=UDP;"), 0);
  EXPECT_EQ(SysLogout(), 0);
}

}  // namespace
