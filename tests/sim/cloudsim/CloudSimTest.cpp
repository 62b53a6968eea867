// The simulated cloud service against sessions of the cloud core on loopback.
#include <gtest/gtest.h>

#include "outside/tamsel/Md5.h"
#include "tests/sim/cloudsim/CloudSimTestSupport.h"

namespace cloudsim_test {
namespace {

using corvale::wire::LoginMode;

class CloudSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service = std::make_unique<cloudsim::CloudSim>(TestConfig());
    std::string error;
    ASSERT_TRUE(service->Start(&error)) << error;
    engine = corvale::Engine::Create();
  }
  void TearDown() override {
    engine->Stop();
    service->Stop();
  }
  std::shared_ptr<corvale::ClientSession> Session(Inbox& inbox) {
    return corvale::ClientSession::Create(engine, QuickOptions(), inbox.Callbacks());
  }

  std::unique_ptr<cloudsim::CloudSim> service;
  std::shared_ptr<corvale::Engine> engine;
};

TEST_F(CloudSimTest, AccountsSignInRegisterAndChangePasswords) {
  Inbox inbox;
  auto session = Session(inbox);
  EXPECT_EQ(SignIn(*session, *service, "abc123$demo", "demo1234"), 0);
  EXPECT_TRUE(session->SignedIn());
  EXPECT_EQ(inbox.Statuses(), std::vector<int>{0});
  EXPECT_TRUE(service->WaitUntil([&] { return service->Sessions() == 1; }, 2s));

  struct Case {
    const char* what;
    std::string user;
    std::string password;
    LoginMode mode;
    std::string newPassword;
    int status;
  } cases[] = {
      {"wrong password", "x$demo", "nope", LoginMode::kSignIn, "", 1},
      {"unknown account", "x$nobody", "demo1234", LoginMode::kSignIn, "", 1},
      {"registration", "fresh", "pw-1", LoginMode::kRegister, "", 0},
      {"registration again", "fresh", "pw-2", LoginMode::kRegister, "", 9},
      {"new account signs in", "q$fresh", "pw-1", LoginMode::kSignIn, "", 0},
      {"password change, wrong old one", "fresh", "pw-x", LoginMode::kChangePassword, "pw-3", 1},
      {"password change", "fresh", "pw-1", LoginMode::kChangePassword, "pw-3", 0},
      {"old password", "q$fresh", "pw-1", LoginMode::kSignIn, "", 1},
      {"new password", "q$fresh", "pw-3", LoginMode::kSignIn, "", 0},
  };
  for (const Case& c : cases) {
    Inbox other;
    auto s = Session(other);
    EXPECT_EQ(SignIn(*s, *service, c.user, c.password, c.mode, c.newPassword), c.status) << c.what;
  }
  const auto fresh = service->Account("fresh");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->password, "pw-3");
  // Sign-ins are logged without their passwords.
  for (const auto& logged : service->Commands()) {
    for (const auto& [key, value] : logged.keys) {
      EXPECT_EQ(value.find("pw-"), std::string::npos) << key;
      EXPECT_EQ(value.find("demo1234"), std::string::npos) << key;
    }
  }
}

TEST_F(CloudSimTest, TreeListsFoldersAndDevicesAndCommandsOnlyActOnTheirOwnSession) {
  Inbox inbox;
  auto session = Session(inbox);
  ASSERT_EQ(SignIn(*session, *service, "s1$demo", "demo1234"), 0);
  ZyCmdPacket list;
  list.SetParam("MainCmd", 104);
  list.SetParam("parendid", 1);
  list.SetParam("Flag", 1);
  list.SetParam("id", "s1$demo");
  ASSERT_GT(SendText(*session, list), 0);
  const auto tree = inbox.WaitFor(104);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->GetParam("Flag").GetInt(), 1);
  ASSERT_EQ(tree->GetParam("Count").GetInt(), 6);  // one folder, five devices
  const ZyCmdPacket folder(tree->GetParam("ValueN0").GetString());
  EXPECT_EQ(folder.GetParam("TreeType").GetInt(), 1);
  EXPECT_EQ(folder.GetParam("formname").GetString(), "Warehouse");
  const ZyCmdPacket device(tree->GetParam("ValueN2").GetString());
  EXPECT_EQ(device.GetParam("TreeType").GetInt(), 2);
  EXPECT_EQ(device.GetParam("devid").GetString(), "CAM-0002");
  EXPECT_EQ(device.GetParam("alias").GetString(), " ");

  // A rename with another session's id changes nothing and is answered with a failure.
  const std::size_t before = inbox.Size();
  ZyCmdPacket forged;
  forged.SetParam("MainCmd", 108);
  forged.SetParam("lParam", 5);
  forged.SetParam("formid", 0);
  forged.SetParam("devid", "CAM-0001");
  forged.SetParam("DEVNAME", "Hacked");
  forged.SetParam("id", "other$demo");
  ASSERT_GT(SendText(*session, forged), 0);
  const auto refused = inbox.WaitFor(108, 5s, before);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->GetParam("Flag").GetInt(), 0);
  EXPECT_EQ(service->Account("demo")->devices[0].alias, "Front door");
  EXPECT_EQ(service->Counters().forged, 1);
  const auto logged = service->CommandsOf("108");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].refused);
  EXPECT_EQ(logged[0].Value("DEVNAME"), "Hacked");
}

}  // namespace
}  // namespace cloudsim_test
