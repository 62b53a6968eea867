// Sign-in, sign-out, registration and password changes through the library's
// exports against the simulated cloud service on loopback.
#include "tests/cloud/DrovaneFixture.h"

#include "outside/tamsel/Log.h"

namespace drovane_test {
namespace {

bool IsStatus(int event) { return event < 100; }

std::vector<int> Statuses(Recorder& recorder) {
  std::vector<int> out;
  for (const Event& e : recorder.Events()) {
    if (IsStatus(e.event)) out.push_back(e.event);
  }
  return out;
}

TEST_F(DrovaneTest, EverySignInEndsWithExactlyOneStatusWithinItsBound) {
  struct Case {
    const char* what;
    std::string user;
    std::string password;
    cloudsim::Faults faults;
    std::string server;  // empty: the service
    int status;
  } cases[] = {
      {"signed in", "demo", "demo1234", {}, "", 0},
      {"wrong password", "demo", "wrong", {}, "", 1},
      {"unknown account", "nobody", "demo1234", {}, "", 1},
      {"refused by the service", "demo", "demo1234", {0, false, true}, "", 1},
      {"silent service", "demo", "demo1234", {0, true, false}, "", 3},
      {"no such server", "demo", "demo1234", {}, "no-such-host.invalid", 3},
      {"slow service", "demo", "demo1234", {250, false, false}, "", 0},
  };
  for (const Case& c : cases) {
    recorder.Clear();
    service->SetFaults(c.faults);
    const auto started = std::chrono::steady_clock::now();
    const std::string server = c.server.empty() ? service->Server() : c.server;
    EXPECT_EQ(wkzLogin(c.user.c_str(), c.password.c_str(), server.c_str()), 1) << c.what;
    ASSERT_TRUE(recorder.Wait([&] { return !Statuses(recorder).empty(); }, 8s)) << c.what;
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Three tries 600 ms apart bound every outcome.
    EXPECT_LT(elapsed, 4s) << c.what;
    std::this_thread::sleep_for(400ms);  // nothing more comes
    EXPECT_EQ(Statuses(recorder), std::vector<int>{c.status}) << c.what;
    wkzLogOut();
  }
  // The silent service made the core try again (its chatty code 6); none of
  // that reached the callback.
  service->SetFaults({});
}

TEST_F(DrovaneTest, LostSessionsReportFourteenAndNothingComesAfterSignOut) {
  ASSERT_TRUE(SignIn());
  service->DropSessions();
  ASSERT_TRUE(recorder.WaitEvent(14, 1, 5s));

  ASSERT_TRUE(SignIn());
  service->SetFaults({0, true, false});  // the service goes silent: keep-alives go unanswered
  ASSERT_TRUE(recorder.WaitEvent(14, 1, 6s));
  service->SetFaults({});

  ASSERT_TRUE(SignIn());
  EXPECT_GE(wkzLogOut(), 0);
  const std::size_t after = recorder.Events().size();
  service->DropSessions();
  service->InjectMessage("demo", "MainCmd=101\r\nFlag=1\r\n");
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(recorder.Events().size(), after);
  EXPECT_TRUE(service->WaitUntil([&] { return service->Sessions() == 0; }, 3s));
  // The sign-out command was acknowledged before the session ended.
  EXPECT_EQ(service->CommandsOf("147").size(), 1u);
}

TEST_F(DrovaneTest, RegistrationGivesZeroThenNine) {
  const std::string server = service->Server();
  EXPECT_EQ(DoRegistrationUser("newbie", "first-pw", "newbie@example.invalid", server.c_str()), 0);
  ASSERT_TRUE(recorder.WaitEvent(0));
  EXPECT_EQ(DoRegistrationUser("newbie", "other-pw", "newbie@example.invalid", server.c_str()), 9);
  ASSERT_TRUE(recorder.WaitEvent(9));
  const auto account = service->Account("newbie");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->password, "first-pw");
  EXPECT_EQ(account->email, "newbie@example.invalid");
  ASSERT_TRUE(SignIn("newbie", "first-pw"));
}

// Registering and signing in leave the log level as the program has it (its
// ZY_LOG_LEVEL or its own setting), so that the stack does not start to write
// a line per message.
TEST_F(DrovaneTest, RegisteringAndSigningInLeaveTheLogLevelAlone) {
  const int level = LOG_GetLevel();
  LOG_SetLevel(LOG_WARN);
  const std::string server = service->Server();
  EXPECT_EQ(DoRegistrationUser("quiet", "quiet-pw", "quiet@example.invalid", server.c_str()), 0);
  ASSERT_TRUE(recorder.WaitEvent(0));
  EXPECT_EQ(LOG_GetLevel(), LOG_WARN) << "registering";
  ASSERT_TRUE(SignIn("quiet", "quiet-pw"));
  EXPECT_EQ(LOG_GetLevel(), LOG_WARN) << "signing in";
  LOG_SetLevel(level);
}

TEST_F(DrovaneTest, APasswordChangeIsKeptAndTheNewPasswordSignsIn) {
  ASSERT_TRUE(SignIn());
  EXPECT_EQ(SysUpdatePasswd("second-pw"), 1);
  EXPECT_TRUE(service->WaitUntil([&] { return service->Account("demo")->password == "second-pw"; }, 3s));
  // The library now holds the new password: a second change proves with it.
  EXPECT_EQ(SysUpdatePasswd("third-pw"), 1);
  EXPECT_EQ(service->Account("demo")->password, "third-pw");
  EXPECT_EQ(SysUpdatePasswd(nullptr), -1);
  wkzLogOut();
  ASSERT_TRUE(SignIn("demo", "demo1234", 1));  // the old password no longer works
  ASSERT_TRUE(SignIn("demo", "third-pw"));
}

TEST_F(DrovaneTest, TheCoreStartsAfreshAfterUnInitLan) {
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(SignIn()) << round;
    EXPECT_EQ(zy_UnInitLAN(), 0);
  }
}

TEST_F(DrovaneTest, RegistrationExportsAnswerAsEachIsMeantTo) {
  EXPECT_EQ(wkzInitModel(0, nullptr), -1);
  EXPECT_EQ(zy_InitVideo(0, nullptr), -1);
  EXPECT_EQ(zy_InitAudio(0, nullptr), -1);
  EXPECT_EQ(InitAlarmInfo(0, nullptr), -1);
  EXPECT_EQ(InitSdFile(0, nullptr), -1);
  EXPECT_EQ(zy_InitSdData(0, nullptr), -1);
  EXPECT_EQ(InitGetWifiSid(0, nullptr), -1);
  EXPECT_EQ(zy_InitLAN(0, nullptr), -1);
  EXPECT_EQ(wkzInitModel(recorder.User(), &Recorder::OnEvent), 1);
  EXPECT_EQ(zy_InitVideo(recorder.User(), &Recorder::OnVideo), 0);
  EXPECT_EQ(zy_InitAudio(recorder.User(), &Recorder::OnAudio), 0);
  EXPECT_EQ(InitAlarmInfo(recorder.User(), &Recorder::OnAlarm), 0);
  EXPECT_EQ(InitSdFile(recorder.User(), &Recorder::OnSdFile), 1);
  EXPECT_EQ(zy_InitSdData(recorder.User(), &Recorder::OnSdData), 0);
  EXPECT_EQ(InitGetWifiSid(recorder.User(), &Recorder::OnWifi), 1);
  // A refused registration keeps the old one: the sign-in still reports.
  ASSERT_TRUE(SignIn());
}

}  // namespace
}  // namespace drovane_test
