// The cloud device map: lookups, and devices that stay alive while a cloud
// thread holds one the map lets go.
#include "client/devices/model/P2PDeviceMng.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/devices/model/NodeUid.h"

namespace {

std::shared_ptr<CP2PDevice> Device(const std::string& devId) {
  return std::make_shared<CP2PDevice>(P2PDeviceInfo::Of(NextCloudNodeUID(), devId));
}

TEST(P2PDeviceMng, FindsDevicesByUidDeviceIdAndCallId) {
  CP2PDeviceMng mng;
  auto a = Device("AAA-0001");
  auto b = Device("BBB-0002");
  EXPECT_LT(a->GetID(), 0) << "cloud uids have bit 31 set";
  EXPECT_EQ(mng.Add(nullptr), 0);
  EXPECT_EQ(mng.Add(a), 1);
  EXPECT_EQ(mng.Add(b), 1);
  EXPECT_EQ(mng.Add(std::make_shared<CP2PDevice>(P2PDeviceInfo::Of(a->GetID(), "other"))), 0);

  EXPECT_EQ(mng.FindByUID(b->GetID()), b);
  EXPECT_EQ(mng.FindByUID(12345), nullptr);
  EXPECT_EQ(mng.FindByDevID("AAA-0001"), a);
  EXPECT_EQ(mng.FindByDevID("AAA-000"), nullptr);
  EXPECT_EQ(mng.FindByDevID("other"), nullptr) << "the first of a uid stays";

  // No call: not found by the empty id, nor by any other.
  EXPECT_EQ(mng.FindByCallID(""), nullptr);
  b->SetCallID("call-77");
  EXPECT_EQ(mng.FindByCallID("call-77"), b);
  EXPECT_EQ(mng.FindByCallID("call-7"), nullptr);
  // The call id is a 64-byte field.
  const std::string longId(80, 'c');
  a->SetCallID(longId);
  EXPECT_EQ(a->GetCallID(), longId.substr(0, 63));
  EXPECT_EQ(mng.FindByCallID(longId.substr(0, 63)), a);
  b->SetCallID("");
  EXPECT_EQ(mng.FindByCallID("call-77"), nullptr);

  mng.Remove(a.get());
  EXPECT_EQ(mng.FindByUID(a->GetID()), nullptr);
  mng.Remove(a.get());  // no longer there: nothing
  mng.RemoveAll();
  EXPECT_EQ(mng.FindByDevID("BBB-0002"), nullptr);
}

TEST(P2PDeviceMng, ADeviceFoundOnACloudThreadOutlivesItsRemoval) {
  CP2PDeviceMng mng;
  {
    auto device = Device("CCC-0003");
    device->SetCallID("call-1");
    ASSERT_EQ(mng.Add(device), 1);
  }
  std::shared_ptr<CP2PDevice> held = mng.FindByCallID("call-1");
  ASSERT_NE(held, nullptr);
  const std::weak_ptr<CP2PDevice> watch = held;
  mng.RemoveAll();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(held->GetCallID(), "call-1");
  held.reset();
  EXPECT_TRUE(watch.expired());
}

// Frame callbacks look devices up by call id on their threads while the
// user-interface thread places calls and adds and removes devices.
TEST(P2PDeviceMng, LookupsOnOtherThreadsRunAgainstChanges) {
  CP2PDeviceMng mng;
  std::atomic<bool> stop{false};
  std::atomic<int> found{0};
  std::vector<std::thread> cloudThreads;
  for (int t = 0; t < 3; ++t) {
    cloudThreads.emplace_back([&, t] {
      while (!stop) {
        if (auto device = mng.FindByCallID("call-" + std::to_string(t))) {
          if (device->GetDevID().empty()) ADD_FAILURE();
          ++found;
        }
      }
    });
  }
  for (int round = 0; round < 300; ++round) {
    std::vector<std::shared_ptr<CP2PDevice>> devices;
    for (int i = 0; i < 3; ++i) {
      devices.push_back(Device("DEV-" + std::to_string(i)));
      mng.Add(devices.back());
      devices.back()->SetCallID("call-" + std::to_string(i));
    }
    mng.Remove(devices[round % 3].get());
    devices.clear();
    mng.RemoveAll();
  }
  // The threads were looking all along: a device that stays is found.
  auto last = Device("DEV-0");
  last->SetCallID("call-0");
  mng.Add(last);
  const int before = found;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (found == before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  stop = true;
  for (auto& thread : cloudThreads) thread.join();
  EXPECT_GT(found.load(), before);
}

}  // namespace
