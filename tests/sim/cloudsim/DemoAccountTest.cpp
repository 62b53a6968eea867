// The demo account of the run command (an account with cameras of its own,
// its password from the environment) and the service's report of the frames
// it sends, which a benchmark matches with the pictures a client paints.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "sim/cloudsim/Options.h"
#include "tests/platform/sys/TestSupport.h"
#include "tests/sim/cloudsim/CloudSimTestSupport.h"

namespace cloudsim_test {
namespace {

using platform::sys::testing_support::ScopedEnv;

TEST(CloudSimDemoAccountTest, TheOptionMakesTheAccountWithThePasswordOfTheEnvironment) {
  std::string error;
  bool help = false;
  {
    // The variable is set for this block only, and the loop after it sets up its own cases.
    ScopedEnv password(cloudsim::kDemoPasswordVariable, "s3cret-pw");
    const auto config = cloudsim::ParseOptions({"--demo-account", "live:16"}, &error, &help);
    ASSERT_TRUE(config) << error;
    // The new account is appended, so it is the last one, and the built-in demo account keeps its
    // place at the front.
    const cloudsim::AccountConfig& live = config->accounts.back();
    EXPECT_EQ(live.name, "live");
    EXPECT_EQ(live.password, "s3cret-pw");
    ASSERT_EQ(live.devices.size(), 16u);
    EXPECT_EQ(live.devices.front().devid, "live-01");
    EXPECT_EQ(live.devices.back().devid, "live-16");
    EXPECT_EQ(live.devices.back().alias, "Camera 16");
    int online = 0;
    // The account lists which cameras it has, while their status is in the config's own device
    // list. Counting there shows that all 16 were added to both. The rfind from position 0 is a
    // starts-with test.
    for (const auto& device : config->devices) {
      if (device.devid.rfind("live-", 0) == 0 && device.status == 1) ++online;
    }
    EXPECT_EQ(online, 16);
    // The demo account of the plain run stays as it was.
    EXPECT_EQ(config->accounts.front().name, "demo");

    // The password is still set here, so each refusal comes from the value itself: no count, a
    // count of 0 or 65, no name, a semicolon or a space in the name, and a count that is not a
    // number.
    for (const char* bad : {"live", "live:0", "live:65", ":3", "a;b:3", "a b:3", "live:x"}) {
      EXPECT_FALSE(cloudsim::ParseOptions({"--demo-account", bad}, &error, &help)) << bad;
    }
  }
  for (const std::optional<std::string>& missing : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv password(cloudsim::kDemoPasswordVariable, missing);
    EXPECT_FALSE(cloudsim::ParseOptions({"--demo-account", "live:16"}, &error, &help));
    // The error has to name the variable, so that the user learns what to set.
    EXPECT_NE(error.find(cloudsim::kDemoPasswordVariable), std::string::npos) << error;
  }
}

TEST(CloudSimDemoAccountTest, TheAccountListsItsCamerasAndEverySentFrameIsReported) {
  // The service fills the list through its callback while the test reads it, hence the mutex. It
  // is declared before the service, so it outlives it.
  struct Heard {
    std::mutex mutex;
    std::vector<cloudsim::SentFrame> frames;
  } heard;
  cloudsim::CloudSimConfig config = TestConfig();
  cloudsim::AddDemoAccount(config, "live", "pw-live", 16);
  config.frameSent = [&heard](const cloudsim::SentFrame& frame) {
    std::lock_guard lock(heard.mutex);
    heard.frames.push_back(frame);
  };
  cloudsim::CloudSim service(config);
  std::string error;
  ASSERT_TRUE(service.Start(&error)) << error;
  auto engine = corvale::Engine::Create();
  Inbox inbox;
  auto session = corvale::ClientSession::Create(engine, QuickOptions(), inbox.Callbacks());
  ASSERT_EQ(SignIn(*session, service, "s1$live", "pw-live"), 0);

  ZyCmdPacket list;
  list.SetParam("MainCmd", 104);
  list.SetParam("parendid", 1);
  list.SetParam("Flag", 1);
  list.SetParam("id", "s1$live");
  ASSERT_GT(SendText(*session, list), 0);
  const auto tree = inbox.WaitFor(104);
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->GetParam("Count").GetInt(), 16);
  // This account has no folder entry, so the 16 cameras take ValueN0 to ValueN15 and the last
  // index is live-16.
  const ZyCmdPacket last(tree->GetParam("ValueN15").GetString());
  EXPECT_EQ(last.GetParam("devid").GetString(), "live-16");
  EXPECT_EQ(last.GetParam("status").GetInt(), 1);

  // A call takes three steps: invite with 140, wait for the answer 141, accept with 142. The test
  // expects frames once the accept is sent.
  ZyCmdPacket invite;
  invite.SetParam("MainCmd", 140);
  invite.SetParam("resouce", 2);
  invite.SetParam("To", "live-16");
  invite.SetParam("id", "s1$live");
  invite.SetParam("Callid", "demo-call");
  invite.SetParam("input", "video.vbVideo.M_JPEG");
  invite.SetParam("echo", "Test.Video");
  ASSERT_GT(SendText(*session, invite), 0);
  const auto answer = inbox.WaitFor(141);
  ASSERT_TRUE(answer);
  ZyCmdPacket accept;
  accept.SetParam("MainCmd", 142);
  accept.SetParam("SubCmd", 100);
  accept.SetParam("To", "live-16");
  accept.SetParam("id", "s1$live");
  // The call id is taken from the answer and not reused from the invite, so the accept names the
  // call as the service does.
  accept.SetParam("Callid", answer->GetParam("Callid").GetString());
  ASSERT_GT(SendText(*session, accept), 0);
  const std::uint32_t serial = service.DeviceState("live-16")->serial;
  // At the 5 frames a second of TestConfig, three frames need well under a second of sending; the
  // 10 s only bound a failure.
  ASSERT_TRUE(service.WaitUntil(
      [&] {
        std::lock_guard lock(heard.mutex);
        return heard.frames.size() >= 3;
      },
      10s));
  // Session, engine and service are stopped before the list is checked, so it no longer grows.
  session->SignOut();
  engine->Stop();
  service.Stop();
  std::lock_guard lock(heard.mutex);
  // Numbers start at 0 for this one call, so report i must carry frame i. A skipped or repeated
  // report shifts the rest and fails.
  for (std::size_t i = 0; i < heard.frames.size(); ++i) {
    const cloudsim::SentFrame& frame = heard.frames[i];
    EXPECT_EQ(frame.serial, serial);
    EXPECT_FALSE(frame.mainStream);
    EXPECT_EQ(frame.frame, i);  // the numbers the pictures' marks show, in order
    EXPECT_GT(frame.renderedMs, 0);
    EXPECT_GE(frame.sentMs, frame.renderedMs);
  }
}

}  // namespace
}  // namespace cloudsim_test
