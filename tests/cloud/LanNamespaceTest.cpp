// LAN mode with real broadcast, inside network namespaces of the test's own:
// the devices announce to the subnet's broadcast address on the LAN port, the
// core sends its settings there, and a dial goes from one host to the other.
// Needs root; skipped otherwise.
#include "tests/cloud/DrovaneTestSupport.h"
#include "tests/support/TestNamespaces.h"

namespace drovane_test {
namespace {

TEST(LanNamespaceTest, AnnouncementsAndSettingsTravelByBroadcast) {
  const std::string why = test_support::NamespacesUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  test_support::TestNamespaces ns;
  std::string error;
  ASSERT_TRUE(ns.Add("devices", &error)) << error;
  ASSERT_TRUE(ns.Add("pc", &error)) << error;
  ASSERT_TRUE(ns.Link("devices", "10.213.0.1/24", "pc", "10.213.0.2/24", &error)) << error;

  cloudsim::CloudSimConfig config = cloudsim::DemoConfig();
  config.address = "10.213.0.1";
  config.port = 0;
  config.frameRate = 5;
  config.h264 = false;
  config.lan = true;
  config.lanAddress = "0.0.0.0";
  config.lanPort = 20337;  // the LAN port everyone uses; the namespace is ours alone
  config.lanDestinations = "10.213.0.255:20337";
  config.announceMs = 300;
  auto service = std::make_unique<cloudsim::CloudSim>(config);
  bool started = false;
  ASSERT_TRUE(ns.RunInside("devices", [&] { started = service->Start(&error); }, &error)) << error;
  ASSERT_TRUE(started) << error;

  Recorder recorder;
  recorder.RegisterAll();
  ASSERT_TRUE(ns.RunInside("pc", [&] {
    CorvaleSetOption("lan.address", "0.0.0.0");
    CorvaleSetOption("lan.port", "20337");
    CorvaleSetOption("lan.destinations", "10.213.0.255:20337");
    InitGetWifiSid(recorder.User(), &Recorder::OnWifi);
    EXPECT_EQ(zy_InitLAN(recorder.User(), &Recorder::OnLanDevice), 0);
  }, &error)) << error;
  const auto heard = [&](const std::string& key) {
    for (const LanDevice& d : recorder.Lan()) {
      if (d.key == key) return true;
    }
    return false;
  };
  EXPECT_TRUE(recorder.Wait([&] { return heard("CAM-0001") && heard("CAM-0004"); }, 5s));

  const auto device = service->DeviceState("CAM-0001");
  const std::string settings = "mac=" + device->mac + "\r\nip=10.213.0.77\r\nnetwet=10.213.0.1\r\nnetmask=255.255.255.0\r\ndns=10.213.0.1\r\n";
  EXPECT_GT(SetLanDevIP(2, 0, settings.c_str()), 0);  // to every node: a broadcast
  char out[1024];
  EXPECT_TRUE(service->WaitUntil(
      [&] { return GetLanSysInfo(out, 201, "CAM-0001") == 0 && std::string(out).find("ip=10.213.0.77;") != std::string::npos; },
      5s));

  char sid[40] = {};
  EXPECT_EQ(wkzLANCalling(1, sid, static_cast<int>(device->node), "H264", 0), 1);
  EXPECT_TRUE(recorder.Wait([&] { return recorder.FrameCount(sid) >= 2; }, 10s));
  wkzLANCloseCall(std::atoi(sid));
  EXPECT_EQ(zy_UnInitLAN(), 0);
  service->Stop();
}

}  // namespace
}  // namespace drovane_test
