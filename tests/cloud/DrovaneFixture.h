#pragma once
// The fixture of the library's tests: a simulated cloud service on loopback
// (free ports, small and slow video), quick core time-outs, every callback
// registered with a recorder, and the library returned to its loaded state
// afterwards.
#include <thread>

#include "tests/cloud/DrovaneTestSupport.h"

namespace drovane_test {

inline cloudsim::CloudSimConfig SmallService() {
  cloudsim::CloudSimConfig config = cloudsim::DemoConfig();
  config.port = 0;
  config.frameRate = 5;
  config.h264 = false;
  config.keepAliveMs = 200;
  return config;
}

class DrovaneTest : public ::testing::Test {
 protected:
  virtual cloudsim::CloudSimConfig Config() { return SmallService(); }

  void SetUp() override {
    QuickCore();
    service = std::make_unique<cloudsim::CloudSim>(Config());
    std::string error;
    ASSERT_TRUE(service->Start(&error)) << error;
    recorder.RegisterAll();
  }
  void TearDown() override {
    wkzLogOut();
    EXPECT_EQ(zy_UnInitLAN(), 0);
    service->Stop();
  }
  // Signs in and waits for the outcome; true for the expected status.
  bool SignIn(const std::string& user = "demo", const std::string& password = "demo1234", int expect = 0) {
    recorder.Clear();
    const std::string server = service->Server();
    wkzLogin(user.c_str(), password.c_str(), server.c_str());
    return recorder.WaitEvent(expect, 1, 30s);
  }

  Recorder recorder;
  std::unique_ptr<cloudsim::CloudSim> service;
};

// The same with LAN mode: the devices announce themselves to the core's LAN
// port on loopback, and the core sends to theirs.
class LanDrovaneTest : public DrovaneTest {
 protected:
  cloudsim::CloudSimConfig Config() override {
    cloudsim::CloudSimConfig config = SmallService();
    config.lan = true;
    config.lanDestinations = "127.0.0.1:" + std::to_string(clientPort_);
    config.announceMs = 300;
    return config;
  }
  void SetUp() override {
    clientPort_ = FreeUdpPort();
    DrovaneTest::SetUp();
    if (HasFatalFailure()) return;
    CorvaleSetOption("lan.address", "127.0.0.1");
    CorvaleSetOption("lan.port", std::to_string(clientPort_).c_str());
    CorvaleSetOption("lan.destinations", ("127.0.0.1:" + std::to_string(service->LanPort())).c_str());
    InitGetWifiSid(recorder.User(), &Recorder::OnWifi);
    ASSERT_EQ(zy_InitLAN(recorder.User(), &Recorder::OnLanDevice), 0);
    // The devices announce themselves every 300 ms; the bound only ends a
    // run that hangs, however slowly a loaded machine starts the service.
    ASSERT_TRUE(recorder.Wait([&] { return HeardFrom("CAM-0001") && HeardFrom("DVR-0005"); }, 30s));
  }
  bool HeardFrom(const std::string& key) {
    for (const LanDevice& d : recorder.Lan()) {
      if (d.key == key) return true;
    }
    return false;
  }
  int Node(const std::string& devid) { return static_cast<int>(service->DeviceState(devid)->node); }
  std::string Mac(const std::string& devid) { return service->DeviceState(devid)->mac; }
  std::string Info(int kind, const char* key) {
    char out[1024];
    std::memset(out, 'x', sizeof out);
    const int result = GetLanSysInfo(out, kind, key);
    return std::to_string(result) + ":" + out;
  }
  // The LAN commands one device logged.
  std::vector<cloudsim::LoggedCommand> LanCommandsOf(const std::string& devid, const std::string& mainCmd) {
    std::vector<cloudsim::LoggedCommand> out;
    for (const auto& c : service->Commands()) {
      if (c.via == "lan" && c.from == devid && c.mainCmd == mainCmd) out.push_back(c);
    }
    return out;
  }

  std::uint16_t clientPort_ = 0;
};

}  // namespace drovane_test
