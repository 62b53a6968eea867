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
    return recorder.WaitEvent(expect, 1, 8s);
  }

  Recorder recorder;
  std::unique_ptr<cloudsim::CloudSim> service;
};

}  // namespace drovane_test
