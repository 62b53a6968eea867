// The simulated cloud service against sessions of the cloud core on loopback.
#include <gtest/gtest.h>

#include "outside/tamsel/Md5.h"
#include "platform/media/JpegEncoder.h"
#include "sim/camsim/TestPicture.h"
#include "sim/cloudsim/FrameCode.h"
#include "sim/cloudsim/Options.h"
#include "sim/cloudsim/SdRecording.h"
#include "tests/sim/cloudsim/CloudSimTestSupport.h"
#include "tests/support/DecodePicture.h"

namespace cloudsim_test {
namespace {

using corvale::wire::LoginMode;

class CloudSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TestConfig asks for port 0, so the service picks a free port. Clients learn it through
    // service->Server(), which is why Start must come before any sign-in.
    service = std::make_unique<cloudsim::CloudSim>(TestConfig());
    std::string error;
    ASSERT_TRUE(service->Start(&error)) << error;
    engine = corvale::Engine::Create();
  }
  void TearDown() override {
    // The client side stops first, while the service it talks to is still up.
    engine->Stop();
    service->Stop();
  }
  // Sessions made here share the fixture's one engine. The callbacks hold the inbox by address, so
  // a test declares its Inbox before the session that reports to it.
  std::shared_ptr<corvale::ClientSession> Session(Inbox& inbox) {
    return corvale::ClientSession::Create(engine, QuickOptions(), inbox.Callbacks());
  }

  std::unique_ptr<cloudsim::CloudSim> service;
  std::shared_ptr<corvale::Engine> engine;
};

TEST_F(CloudSimTest, AccountsSignInRegisterAndChangePasswords) {
  Inbox inbox;
  auto session = Session(inbox);
  // A sign-in user is a tag, a $ and the account name. Registration and password change, further
  // down, give the bare account name.
  EXPECT_EQ(SignIn(*session, *service, "abc123$demo", "demo1234"), 0);
  EXPECT_TRUE(session->SignedIn());
  // The result arrives twice, as SignIn's return value and as a status callback. Comparing the
  // whole list also shows that the callback came exactly once.
  EXPECT_EQ(inbox.Statuses(), std::vector<int>{0});
  EXPECT_TRUE(service->WaitUntil([&] { return service->Sessions() == 1; }, 2s));

  // The rows run in order against one service and build on each other. Row 3 creates fresh with
  // pw-1, and row 4 is refused with 9 because the name is taken. Row 5 shows that pw-1 still
  // holds, row 7 replaces it with pw-3, and the last two rows check both sides of that change.
  // Moving a row changes the statuses expected after it.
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
  // The stored password must be the one from the accepted change. The refused attempts with pw-2
  // and pw-x must leave no trace here.
  const auto fresh = service->Account("fresh");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->password, "pw-3");
  // Sign-ins are logged without their passwords.
  for (const auto& logged : service->Commands()) {
    // The passwords tried for fresh all start with "pw-", so one search covers them, the refused
    // ones included. A failure prints the key and not the value.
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
  // Each ValueN entry is itself the text of a packet and has to be parsed again. The entries count
  // from 0 with the folder first, so ValueN2 is the second device, CAM-0002.
  const ZyCmdPacket folder(tree->GetParam("ValueN0").GetString());
  EXPECT_EQ(folder.GetParam("TreeType").GetInt(), 1);
  EXPECT_EQ(folder.GetParam("formname").GetString(), "Warehouse");
  const ZyCmdPacket device(tree->GetParam("ValueN2").GetString());
  EXPECT_EQ(device.GetParam("TreeType").GetInt(), 2);
  EXPECT_EQ(device.GetParam("devid").GetString(), "CAM-0002");
  // A single space is expected here, not an empty alias.
  EXPECT_EQ(device.GetParam("alias").GetString(), " ");

  // A rename with another session's id changes nothing and is answered with a failure.
  const std::size_t before = inbox.Size();
  ZyCmdPacket forged;
  forged.SetParam("MainCmd", 108);
  forged.SetParam("lParam", 5);
  forged.SetParam("formid", 0);
  forged.SetParam("devid", "CAM-0001");
  forged.SetParam("DEVNAME", "Hacked");
  // The account part is the same demo the session signed in to, and only the tag differs. The
  // refusal therefore has to come from comparing the whole session id, not just the account.
  forged.SetParam("id", "other$demo");
  ASSERT_GT(SendText(*session, forged), 0);
  // Passing the inbox size taken before sending makes the wait look only at messages that came
  // after it.
  const auto refused = inbox.WaitFor(108, 5s, before);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->GetParam("Flag").GetInt(), 0);
  EXPECT_EQ(service->Account("demo")->devices[0].alias, "Front door");
  EXPECT_EQ(service->Counters().forged, 1);
  // A refused command is still logged with its values, so the log alone shows what was attempted.
  const auto logged = service->CommandsOf("108");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].refused);
  EXPECT_EQ(logged[0].Value("DEVNAME"), "Hacked");
}

}  // namespace
}  // namespace cloudsim_test

namespace cloudsim_test {
namespace {

// Reads four bytes as a little-endian number: 78 56 34 12 gives 0x12345678. The top byte is
// widened to unsigned before the shift, because 0x80 or more shifted by 24 would not fit a signed
// int. The caller must make sure that at + 3 is inside the vector.
std::uint32_t Word(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Walks the bytes with one running offset: head, user block, then for each frame a 24-byte header
// and its payload, with an index block after every fourth frame.
TEST(CloudSimRecordingTest, RecordingsAreInTheCardsStreamForm) {
  const cloudsim::SdRecording r = cloudsim::MakeSdRecording("Yard", 2, {"20240101120000", 6, false});
  ASSERT_EQ(r.frames.size(), 6u);
  const auto& b = r.bytes;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 7), "ZYVREC1");
  std::size_t at = cloudsim::kSdHeadBytes;
  EXPECT_EQ(std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4), "USER");
  at += cloudsim::kSdUserBytes;
  for (std::size_t i = 0; i < r.frames.size(); ++i) {
    // These checks and the length check below are ASSERTs because the next offset is built on
    // them. After one mismatch the walk would read from the wrong place.
    ASSERT_EQ(b[at], 0);
    ASSERT_EQ(b[at + 1], 0);
    ASSERT_EQ(b[at + 2], 1);
    EXPECT_EQ(Word(b, at + 8), r.frames[i].word2);
    ASSERT_EQ(Word(b, at + 12), r.frames[i].payload.size());
    EXPECT_TRUE(std::equal(r.frames[i].payload.begin(), r.frames[i].payload.end(), b.begin() + static_cast<long>(at + 24)));
    at += 24 + r.frames[i].payload.size();
    // With six frames this holds only for i = 3, so the recording has one index block and none
    // after the last frame.
    if (i % 4 == 3) {
      EXPECT_EQ(std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4), "IDEX");
      at += cloudsim::kSdIndexBytes;
    }
  }
  // Ending exactly at the size proves that no bytes follow the last frame.
  EXPECT_EQ(at, b.size());
  // The same recording comes out the same every time; a corrupt one is longer
  // and keeps the same good frames.
  EXPECT_EQ(cloudsim::MakeSdRecording("Yard", 2, {"20240101120000", 6, false}).bytes, b);
  const auto corrupt = cloudsim::MakeSdRecording("Yard", 2, {"x", 6, true});
  EXPECT_GT(corrupt.bytes.size(), b.size());
  ASSERT_EQ(corrupt.frames.size(), 6u);
  // The two recordings also differ in their start text, so equal payloads show that the picture
  // data does not depend on it.
  EXPECT_EQ(corrupt.frames[3].payload, r.frames[3].payload);
}

TEST(CloudSimFrameCodeTest, TheMarkSurvivesJpegAndReadsBack) {
  camsim::YuvPicture picture = camsim::MakePicture(640, 360);
  camsim::PictureText text{"Mark", 1, false, 1765783598123, 12345, 10, {}};
  camsim::RenderTestPicture(text, picture);
  // The mark goes on after the picture is rendered, since rendering paints over it. The last check
  // of this test relies on that.
  cloudsim::DrawFrameCode(picture, {12345, 0xABCDEF});
  const auto direct = cloudsim::ReadFrameCode(picture.y.data(), 640, 360, 640);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->frame, 12345u);
  EXPECT_EQ(direct->serial, 0xABCDEFu);
  platform::media::JpegEncoder encoder(640, 360, 12);
  test_support::PictureDecoder decoder(AV_CODEC_ID_MJPEG);
  const auto decoded = decoder.Decode(encoder.Encode(picture));
  ASSERT_TRUE(decoded);
  // These values went through lossy JPEG coding, yet both numbers must come back exactly, not just
  // nearly.
  const auto read = cloudsim::ReadFrameCode(decoded->luma.data(), decoded->width, decoded->height, decoded->width);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->frame, 12345u);
  EXPECT_EQ(read->serial, 0xABCDEFu);
  // A picture without the mark does not read as one.
  camsim::RenderTestPicture(text, picture);
  EXPECT_FALSE(cloudsim::ReadFrameCode(picture.y.data(), 640, 360, 640));
}

TEST(CloudSimOptionsTest, TheCommandLine) {
  std::string error;
  bool help = false;
  auto config = cloudsim::ParseOptions({"--port", "0", "--fps", "3", "--lan", "--lan-to", "127.0.0.1:5000",
                                        "--account", "extra:secret", "--load-accounts", "3", "--no-h264"},
                                       &error, &help);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->port, 0);
  EXPECT_EQ(config->frameRate, 3);
  EXPECT_TRUE(config->lan);
  EXPECT_FALSE(config->h264);
  // One built-in account, one from --account and three from --load-accounts make five. They stand
  // in that order, so extra is at 1 and the last generated one, user0003, at 4.
  ASSERT_EQ(config->accounts.size(), 5u);
  EXPECT_EQ(config->accounts[1].name, "extra");
  EXPECT_EQ(config->accounts[1].devices.size(), config->accounts[0].devices.size());
  EXPECT_EQ(config->accounts[4].name, "user0003");
  // In turn: a port above 65535, a zero rate, an account without a password part, a name holding
  // the $ that separates tag and account, an unknown option, and an option without its value.
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"--port", "70000"}, {"--fps", "0"}, {"--account", "nocolon"}, {"--account", "a$b:c"}, {"--bogus"}, {"--port"}}) {
    EXPECT_FALSE(cloudsim::ParseOptions(bad, &error, &help)) << bad[0];
  }
  // Asking for help is no error: a config still comes back, and only the flag tells the caller
  // about the request.
  EXPECT_TRUE(cloudsim::ParseOptions({"--help"}, &error, &help));
  EXPECT_TRUE(help);
}

}  // namespace
}  // namespace cloudsim_test
