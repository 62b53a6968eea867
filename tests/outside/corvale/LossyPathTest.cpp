// The cloud core's answers over a path that loses, delays and reorders
// datagrams (a forwarder of the test's between the core and the simulated
// service on loopback) and that is down for a while just as a rename, or its
// answer, travels: the service acts on the rename before the lists sent after
// it, and the answers come, all of them and in order, once the path is back.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "outside/corvale/Corvale.h"
#include "outside/tamsel/ZyCmdPacket.h"
#include "sim/cloudsim/CloudSim.h"
#include "tests/sim/cloudsim/CloudSimTestSupport.h"
#include "tests/outside/corvale/LossyForwarder.h"

namespace {
namespace lossy_path_test_cpp {

using namespace std::chrono_literals;

constexpr char kUser[] = "lossy1$demo";
constexpr char kDevice[] = "CAM-0001";
// Long enough that every datagram a message's first sends (or their answer)
// make in that time is lost, as when a busy service's receive buffer
// overflows or the network stalls.
constexpr auto kOutage = 2s;

// The answers the core handed on, in the order it handed them on. Lock: mutex.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ZyCmdPacket> all;

  int Count(int mainCmd) {
    int n = 0;
    for (const auto& a : all) n += a.GetParam("MainCmd").GetInt() == mainCmd;
    return n;
  }
};

Answers& TheAnswers() {
  static Answers* answers = new Answers;
  return *answers;
}

void OnStatus(int) {}

int OnMessage(int length, const void* data) {
  Answers& a = TheAnswers();
  {
    std::lock_guard lock(a.mutex);
    a.all.emplace_back(std::string(static_cast<const char*>(data), static_cast<std::size_t>(length)));
  }
  a.changed.notify_all();
  return 0;
}

int Send(const ZyCmdPacket& p) {
  const std::string text = p.PacketToString();
  return NetSend("ZEVEVServer", text.data(), static_cast<int>(text.size()));
}

// The alias a tree answer gives the device, or "(missing)".
std::string AliasIn(const ZyCmdPacket& list) {
  for (int i = 0; i < list.GetParam("Count").GetInt(); ++i) {
    const ZyCmdPacket item(list.GetParam("ValueN" + std::to_string(i)).GetString());
    if (item.GetParam("devid").GetString() == kDevice) return item.GetParam("alias").GetString();
  }
  return "(missing)";
}

struct OutageCase {
  const char* name;
  bool towardService;  // the way that is down: the rename's, or its answer's
};
void PrintTo(const OutageCase& c, std::ostream* os) { *os << c.name; }

class LossyPathTest : public ::testing::TestWithParam<OutageCase> {
 protected:
  void SetUp() override {
    service = std::make_unique<cloudsim::CloudSim>(cloudsim_test::TestConfig());
    ASSERT_TRUE(service->Start());
    // 3 % lost each way, 20 to 60 ms on the way; sign-in steps are tried
    // often enough that the loss cannot refuse the sign-in.
    forwarder = std::make_unique<corvale_test::LossyForwarder>(service->Port(), corvale_test::LossyPath{0.03, 20, 60},
                                                               7 + GetParam().towardService);
    CorvaleSetOption("login.tries", "10");
    CorvaleSetOption("login.retry_ms", "300");
    {
      std::lock_guard lock(TheAnswers().mutex);
      TheAnswers().all.clear();
    }
  }
  void TearDown() override {
    SysExit();
    forwarder.reset();
    service->Stop();
  }
  std::unique_ptr<cloudsim::CloudSim> service;
  std::unique_ptr<corvale_test::LossyForwarder> forwarder;
};

TEST_P(LossyPathTest, TheServiceActsInOrderAndEveryAnswerComes) {
  const OutageCase c = GetParam();
  ASSERT_EQ(SysInit(&OnStatus), 0);
  ASSERT_EQ(SysRegistAS(337, &OnMessage), 0);
  const std::string server = "127.0.0.1:" + std::to_string(forwarder->Port());
  ASSERT_EQ(SysLogin(kUser, "demo1234", "DevFlag=0\r\n", server.c_str(), 8080, "Protocol=UDP;"), 0);

  const std::string alias = std::string("Renamed ") + c.name;
  ZyCmdPacket rename;
  rename.SetParam("MainCmd", 108);
  rename.SetParam("lParam", 7);
  rename.SetParam("formid", 0);
  rename.SetParam("devid", kDevice);
  rename.SetParam("DEVNAME", alias);
  rename.SetParam("id", kUser);
  ZyCmdPacket list;
  list.SetParam("MainCmd", 104);
  list.SetParam("parendid", 1);
  list.SetParam("Flag", 1);
  list.SetParam("id", kUser);

  // The path dies just as the rename goes out and comes back after the
  // outage; the operator then asks for the tree, twice.
  forwarder->SetDown(c.towardService, true);
  ASSERT_GT(Send(rename), 0);
  std::this_thread::sleep_for(kOutage);
  forwarder->SetDown(c.towardService, false);
  ASSERT_GT(forwarder->LostWhileDown(c.towardService), 0u);
  ASSERT_GT(Send(list), 0);
  ASSERT_GT(Send(list), 0);

  // Both tree answers come (the core lets them wait for an answer missing
  // before them only for a bounded time).
  Answers& answers = TheAnswers();
  std::unique_lock lock(answers.mutex);
  ASSERT_TRUE(answers.changed.wait_for(lock, 40s, [&] { return answers.Count(104) == 2; }))
      << answers.Count(104) << " of the 2 tree answers came";
  std::vector<std::string> seen;
  for (const auto& a : answers.all) {
    const int cmd = a.GetParam("MainCmd").GetInt();
    if (cmd == 108) seen.push_back("rename flag " + a.GetParam("Flag").GetString());
    if (cmd == 104) seen.push_back("tree alias " + AliasIn(a));
  }
  const std::vector<std::string> wanted = {"rename flag 1", "tree alias " + alias, "tree alias " + alias};
  EXPECT_EQ(seen, wanted) << "the answers, in the order the core handed them on";
  lock.unlock();
  EXPECT_EQ(service->Account("demo")->devices[0].alias, alias);
  EXPECT_EQ(service->CommandsOf("108").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Outages, LossyPathTest,
                         ::testing::Values(OutageCase{"TowardTheService", true}, OutageCase{"TowardTheClient", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace lossy_path_test_cpp
}  // namespace
