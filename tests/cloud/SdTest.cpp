// The SD card through the exports: recording lists over the cloud and the LAN,
// downloads cut into frames that match the recording byte for byte, twice in
// one process, and a corrupt recording that breaks nothing.
#include "tests/cloud/DrovaneFixture.h"

namespace drovane_test {
namespace {

cloudsim::CloudSimConfig WithCorruptRecording(cloudsim::CloudSimConfig config) {
  for (auto& d : config.devices) {
    if (d.devid == "CAM-0001") d.recordings.push_back({"broken", 12, true});
  }
  return config;
}

class SdTest : public LanDrovaneTest {
 protected:
  cloudsim::CloudSimConfig Config() override { return WithCorruptRecording(LanDrovaneTest::Config()); }
  // These tests try lists and downloads, not a sign-in or a lost service:
  // the core's quick three tries in under two seconds, and its two seconds
  // without a word from the service, which a loaded machine's scheduler can
  // make, would fail the sign-in or end the session and what was asked in
  // it. The sign-in takes the options.
  void SetUp() override {
    LanDrovaneTest::SetUp();
    CorvaleSetOption("login.tries", "20");
    CorvaleSetOption("session.timeout_ms", "30000");
  }

  // Waits for a download's end mark; what came before it.
  std::vector<SdData> Download(const std::function<void()>& start) {
    recorder.Clear();
    start();
    EXPECT_TRUE(recorder.Wait(
        [&] {
          for (const SdData& d : recorder.Sd()) {
            if (d.length == -2) return true;
          }
          return false;
        },
        20s));
    return recorder.Sd();
  }

  // The frames as the recording holds them, and the end mark.
  void ExpectFramesOf(const std::string& name, const std::vector<SdData>& got) {
    const auto recording = service->Recording("CAM-0001", name);
    ASSERT_TRUE(recording);
    ASSERT_EQ(got.size(), recording->frames.size() + 1) << name;
    for (std::size_t i = 0; i < recording->frames.size(); ++i) {
      const cloudsim::SdFrame& want = recording->frames[i];
      const SdData& d = got[i];
      EXPECT_EQ(static_cast<std::uint32_t>(d.value), want.word2) << name << " frame " << i;
      EXPECT_EQ(d.length, static_cast<int>(want.payload.size()) - 2);
      EXPECT_EQ(d.data, std::vector<std::uint8_t>(want.payload.begin() + 2, want.payload.end())) << name << " " << i;
      const auto head = corvale::DecodeHeadWord(static_cast<std::uint16_t>(want.payload[0] | (want.payload[1] << 8)));
      EXPECT_EQ(d.codec, head.codec);
      EXPECT_EQ(d.channel, head.channel);
      EXPECT_EQ(d.key, head.key);
      EXPECT_EQ(d.stream, head.stream);
    }
    const SdData& end = got.back();
    EXPECT_EQ(end.length, -2);
    EXPECT_TRUE(end.data.empty());
    EXPECT_EQ(end.value + end.codec + end.channel + end.key + end.stream, 0);
  }
};

TEST_F(SdTest, ListsComePageByPageOverTheCloudAndTheLan) {
  ASSERT_TRUE(SignIn());
  const auto sizeOf = [&](const std::string& name) { return service->Recording("CAM-0001", name)->bytes.size(); };
  ASSERT_GE(DoMonSDReadData("CAM-0001", 0, 2), 0);
  ASSERT_TRUE(recorder.Wait([&] { return recorder.SdItems().size() >= 2; }, 20s));
  auto items = recorder.SdItems();
  EXPECT_EQ(items[0].text, "name=20240101120000.zyv;nid=1;size=" + std::to_string(sizeOf("20240101120000")) + ";");
  EXPECT_EQ(items[0].remaining, 1);
  EXPECT_EQ(items[1].text, "name=20240101130000.zyv;nid=2;size=" + std::to_string(sizeOf("20240101130000")) + ";");
  EXPECT_EQ(items[1].remaining, 0);
  const auto logged = service->CommandsOf("124");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].Value("id"), "CAM-0001");  // the device under "id", the session under "To"
  EXPECT_FALSE(logged[0].refused);

  recorder.Clear();
  ASSERT_GE(DoMonSDReadData("CAM-0001", 5, 2), 0);  // past the last page
  ASSERT_TRUE(recorder.Wait([&] { return !recorder.SdItems().empty(); }, 20s));
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(recorder.SdItems().size(), 1u);
  EXPECT_TRUE(recorder.SdItems()[0].null);

  recorder.Clear();
  ASSERT_GT(DoLanReadSdData(Node("CAM-0001"), 0, 10, 7), 0);
  ASSERT_TRUE(recorder.Wait([&] { return recorder.SdItems().size() >= 4; }, 20s));
  items = recorder.SdItems();
  EXPECT_EQ(items[2].text.substr(0, 27), "name=20240102080000.zyv;nid");
  EXPECT_EQ(items[3].text.substr(0, 16), "name=broken.zyv;");
  EXPECT_EQ(items[3].remaining, 0);
}

TEST_F(SdTest, DownloadsMatchTheRecordingFrameForFrameTwiceInOneProcess) {
  ASSERT_TRUE(SignIn());
  for (int round = 0; round < 2; ++round) {
    char callId[40] = {};
    const auto got = Download([&] { ASSERT_GE(DoMonDowSdData(callId, "CAM-0001", "20240101120000.zyv", 3), 0); });
    ExpectFramesOf("20240101120000", got);
  }
  const auto invite = service->CommandsOf("140");
  ASSERT_FALSE(invite.empty());
  EXPECT_EQ(invite[0].Value("echo"), "ZYDriveTransf.ZYDriveTransf");
  EXPECT_EQ(invite[0].Value("input"), "File.SDStorage.out");
  EXPECT_EQ(service->CommandsOf("142")[0].Value("videoinfo"), invite[0].Value("videoinfo"));

  char sid[40] = {};
  const auto got = Download([&] { ASSERT_EQ(DoLanDowSdData(sid, Node("CAM-0001"), "20240102080000", 4), 0); });
  ExpectFramesOf("20240102080000", got);
}

TEST_F(SdTest, ACorruptRecordingGivesItsGoodFramesAndBreaksNothing) {
  ASSERT_TRUE(SignIn());
  char callId[40] = {};
  const auto bad = Download([&] { ASSERT_GE(DoMonDowSdData(callId, "CAM-0001", "broken.zyv", 1), 0); });
  ExpectFramesOf("broken", bad);
  const auto good = Download([&] { ASSERT_GE(DoMonDowSdData(callId, "CAM-0001", "20240101130000.zyv", 2), 0); });
  ExpectFramesOf("20240101130000", good);
}

}  // namespace
}  // namespace drovane_test
