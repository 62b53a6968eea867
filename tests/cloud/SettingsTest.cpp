// The setting dispatchers over the cloud and the LAN, checked against the
// simulated service's log, and the in-band parameters they cache.
#include "outside/tamsel/ZyCmdPacket.h"
#include "tests/cloud/DrovaneFixture.h"

namespace drovane_test {
namespace {
namespace settings_test_cpp {

using Keys = std::vector<std::pair<std::string, std::string>>;

// Keeps the pairs in the order they were sent, repeats included, so comparing the result with a
// case checks key order as well as values. "app" is dropped because the tables do not list it; the
// LAN test checks it on its own.
Keys Sent(const cloudsim::LoggedCommand& c) {
  Keys keys;
  for (const auto& pair : c.keys) {
    if (pair.first != "app") keys.push_back(pair);
  }
  return keys;
}

// One row of both tables. The type and value go to the dispatcher unchanged, and keys is the
// complete command expected in the log, so one extra, missing or reordered key fails the row.
struct Case {
  int type;
  int value;
  Keys keys;  // empty: nothing is sent
};

// The "ftN" value of every command in this test that carries that key.
const char kStage[] = "video.vbVideo.MPEG4";

// What the cloud form sends for device CAM-0001, channel 2.
const Case kCloudCases[] = {
    {1, 99, {{"MainCmd", "116"}, {"ftN", kStage}, {"ControlPT", "3"}, {"devid", "CAM-0001"}, {"channel", "2"}}},
    {7, 99, {{"MainCmd", "116"}, {"ftN", kStage}, {"ControlPT", "0"}, {"devid", "CAM-0001"}, {"channel", "2"}}},
    {5, 0, {{"MainCmd", "118"}, {"ftN", kStage}, {"Focus", "1"}, {"devid", "CAM-0001"}, {"channel", "2"}}},
    {9, 0, {{"MainCmd", "218"}, {"SubCmd", "228"}, {"ftN", kStage}, {"devParam", "0"}, {"devid", "CAM-0001"}, {"channel", "2"}}},
    {50, 77, {{"MainCmd", "171"}, {"ftN", kStage}, {"devParam", "77"}, {"devid", "CAM-0001"}, {"channel", "2"}}},
    {56, 2048, {{"MainCmd", "217"}, {"ftN", kStage}, {"Reselution", "2048"}, {"devid", "CAM-0001"}, {"channel", "2"}}},
    {57, 15, {{"MainCmd", "111"}, {"ftN", kStage}, {"rate", "15"}, {"devid", "CAM-0001"}, {"channel", "2"}}},
    {62, 0, {{"MainCmd", "193"}, {"ftN", kStage}, {"devParam", "2"}, {"devid", "CAM-0001"}, {"channel", "2"}}},
    {63, 4, {{"MainCmd", "218"}, {"SubCmd", "226"}, {"ftN", kStage}, {"resType", "2"}, {"devParam", "4"}, {"devid", "CAM-0001"}, {"channel", "2"}}},
    {65, 6, {{"MainCmd", "202"}, {"ftN", kStage}, {"ControlPT", "6"}, {"devid", "CAM-0001"}, {"channel", "2"}}},
    {70, 60, {{"MainCmd", "210"}, {"ftN", kStage}, {"devParam", "60"}, {"devid", "CAM-0001"}, {"channel", "2"}}},
    {107, 0, {{"MainCmd", "218"}, {"SubCmd", "230"}, {"ftN", kStage}, {"devid", "CAM-0001"}}},
    {110, 0, {{"MainCmd", "502"}, {"id", "CAM-0001"}}},
    {14, 1, {}},
    {55, 1, {}},
    {109, 1, {}},  // LAN only
};

// What the LAN form sends to the node, channel 0.
const Case kLanCases[] = {
    {2, 0, {{"MainCmd", "116"}, {"ftN", kStage}, {"ControlPT", "4"}, {"channel", "0"}}},
    {51, 33, {{"MainCmd", "172"}, {"ftN", kStage}, {"devParam", "33"}, {"channel", "0"}}},
    {59, 4, {{"MainCmd", "154"}, {"ftN", kStage}, {"Sensitivity", "4"}, {"channel", "0"}}},
    {107, 0, {{"MainCmd", "218"}, {"SubCmd", "230"}, {"ftN", kStage}, {"channel", "0"}}},
    {109, 0, {{"MainCmd", "236"}, {"SubCmd", "239"}, {"ftN", kStage}, {"channel", "0"}}},
    {110, 0, {}},  // cloud only
    {99, 0, {}},
};

// Runs the rows one at a time, waiting for each command before the next call, so the last entry of
// the log belongs to the row being checked.
TEST_F(DrovaneTest, CloudSettingsSendTheirCommandInItsKeyOrderAndAnswerMinusOne) {
  ASSERT_TRUE(SignIn());
  for (const Case& c : kCloudCases) {
    // Counted before the call. Counted after it, a command that had already arrived would be
    // included and the wait below would time out.
    const std::size_t before = service->Commands().size();
    // The result is -1 whether or not a command goes out, so only the log tells the two apart. The
    // value is not always what travels: type 1 with 99 sends ControlPT 3, while type 50 with 77
    // sends devParam 77.
    EXPECT_EQ(wkzSetWANInfo("CAM-0001", c.type, c.value, 2), -1) << c.type;
    if (c.keys.empty()) {
      // There is no event to wait for when nothing is sent, so an unwanted command gets 150 ms to
      // show up.
      std::this_thread::sleep_for(150ms);
      EXPECT_EQ(service->Commands().size(), before) << c.type;
      continue;
    }
    // Has to stop the test on failure, since back() would otherwise be an older command or read an
    // empty log.
    ASSERT_TRUE(service->WaitUntil([&] { return service->Commands().size() > before; }, 3s)) << c.type;
    EXPECT_EQ(Sent(service->Commands().back()), c.keys) << c.type;
  }
  // A null device id: refused by the setters that need it, sent by the others.
  const std::size_t before = service->Commands().size();
  // Type 50 would send MainCmd 171 and type 1 sends 116. One new entry holding 116 therefore shows
  // that the first call was dropped and the second went out.
  EXPECT_EQ(wkzSetWANInfo(nullptr, 50, 1, 0), -1);
  EXPECT_EQ(wkzSetWANInfo(nullptr, 1, 1, 0), -1);
  ASSERT_TRUE(service->WaitUntil([&] { return service->Commands().size() == before + 1; }, 3s));
  EXPECT_EQ(service->Commands().back().Value("MainCmd"), "116");
}

TEST_F(DrovaneTest, ASuccessfulSettingUpdatesTheCachedParameters) {
  ASSERT_TRUE(SignIn());
  // An in-band description from the device fills the cache.
  service->PushInbandDesc("CAM-0001");
  // GetLanSysInfo is given no length, so the array has to hold the longest parameter list.
  char out[1024];
  // The description arrives on its own time, so the read is repeated until it returns 0; out then
  // holds the text of that successful read.
  ASSERT_TRUE(service->WaitUntil([&] { return GetLanSysInfo(out, 203, "CAM-0001") == 0; }, 3s));
  EXPECT_STREQ(out, "stream=2;sha=50;bri=50;sat=50;con=50;rate=25;enc=1024;sens=3;iropen=0;frequency=50;speed=0;hue=50;"
                    "exposure=0;");
  // Types 205 and 206 return smaller selections for the same device; "sens=3;" agrees with the
  // full list above.
  EXPECT_EQ(GetLanSysInfo(out, 205, "CAM-0001"), 0);
  EXPECT_STREQ(out, "sens=3;");
  EXPECT_EQ(GetLanSysInfo(out, 206, "CAM-0001"), 0);
  EXPECT_STREQ(out, "devtype=351;");
  // The bit-rate setting caches "bitrate" at once (its value travels under the resolution key).
  wkzSetWANInfo("CAM-0001", 56, 2048, 0);
  // The read that follows does not wait, so both setters must have changed the cache before they
  // return. Only the two changed fields are searched for: 77 under "bri" and 2048 under "enc".
  wkzSetWANInfo("CAM-0001", 50, 77, 0);
  ASSERT_EQ(GetLanSysInfo(out, 203, "CAM-0001"), 0);
  EXPECT_NE(std::string(out).find("bri=77;"), std::string::npos) << out;
  EXPECT_NE(std::string(out).find("enc=2048;"), std::string::npos) << out;
  // A device without an entry gets none.
  wkzSetWANInfo("CAM-0002", 50, 10, 0);
  EXPECT_EQ(GetLanSysInfo(out, 203, "CAM-0002"), -1);
}

// Needs no sign-in, since the commands go straight to the device's node. The rows also leave
// traces used further down: the device's answers fill the cache and type 107 logs a 218 command.
TEST_F(LanDrovaneTest, LanSettingsGoToTheNodeAndTheAlarmAreaIsCached) {
  const int node = Node("CAM-0001");
  for (const Case& c : kLanCases) {
    const std::size_t all = service->Commands().size();
    // The device id is null in every row, so the node alone addresses the command, and the
    // expected keys have no "devid".
    EXPECT_EQ(wkzSetLANInfo(nullptr, node, c.type, c.value, 0), -1) << c.type;
    if (c.keys.empty()) {
      std::this_thread::sleep_for(150ms);
      EXPECT_EQ(service->Commands().size(), all) << c.type;
      continue;
    }
    ASSERT_TRUE(service->WaitUntil([&] { return service->Commands().size() > all; }, 3s)) << c.type;
    const auto last = service->Commands().back();
    EXPECT_EQ(last.from, "CAM-0001");
    EXPECT_EQ(last.Value("app"), "100");
    EXPECT_EQ(Sent(last), c.keys) << c.type;
  }
  const std::size_t all = service->Commands().size();
  // A valid device id does not stand in for the node: with node 0 the log must stay as it was.
  EXPECT_EQ(wkzSetLANInfo("CAM-0001", 0, 65, 3, 0), -1);  // node 0 refused by this setter
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(service->Commands().size(), all);

  // The device answers a setting with its in-band description, which lands in the cache.
  char out[1024];
  ASSERT_TRUE(service->WaitUntil([&] { return GetLanSysInfo(out, 203, "CAM-0001") == 0; }, 3s));
  // The arguments after the id come out as index 2, the points, Sensitivity 4 and Reselution 1.
  // Two points are given, and the cached text below fills the third with zeros.
  EXPECT_GT(DoLocalMonSetAlarmRng(node, "CAM-0001", 2, "pointX0=10\r\npointY0=20\r\npointX1=30\r\npointY1=40\r\n", 4, 1), 0);
  ASSERT_EQ(GetLanSysInfo(out, 207, "CAM-0001"), 0);
  EXPECT_STREQ(out, "count=2;sens=4;pointX0=10;pointY0=20;pointX1=30;pointY1=40;pointX2=0;pointY2=0;");
  // Two, because the type 107 row already sent a 218 with SubCmd 230. Waiting for just one would
  // let back() pick that older command instead of the alarm area.
  ASSERT_TRUE(service->WaitUntil([&] { return LanCommandsOf("CAM-0001", "218").size() == 2; }, 3s));
  const auto area = LanCommandsOf("CAM-0001", "218").back();
  // The point pairs come first, ahead of MainCmd, in the order of the text passed in.
  EXPECT_EQ(Sent(area), (Keys{{"pointX0", "10"}, {"pointY0", "20"}, {"pointX1", "30"}, {"pointY1", "40"},
                              {"MainCmd", "218"}, {"SubCmd", "232"}, {"index", "2"}, {"Reselution", "1"},
                              {"Sensitivity", "4"}, {"ftN", kStage}}));
}

}  // namespace settings_test_cpp
}  // namespace
}  // namespace drovane_test
