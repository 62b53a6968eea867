#pragma once
// The listener window of the LAN search tests: a message target on a queue
// pumped by the test's thread, keeping every reply it is posted and counting
// the end messages.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/devices/net/LanSearch.h"
#include "client/devices/base/WindowMessages.h"
#include "platform/msg/ManualPumpQueue.h"
#include "platform/msg/MessageTarget.h"
#include "platform/sys/Clock.h"

namespace devices_testing {

class LanSearchListener : public platform::msg::MessageReceiver {
 public:
  std::intptr_t OnMessage(platform::msg::Message& message) override {
    if (message.id == WM_LAN_SEARCH_REPLY) {
      auto reply = message.TakePayload<LanSearchReply>();
      EXPECT_NE(reply, nullptr);
      if (reply) {
        EXPECT_EQ(message.wParam, reinterpret_cast<std::intptr_t>(reply.get()));
        replies.push_back(*reply);
      }
    } else if (message.id == WM_LAN_SEARCH_END) {
      ++ends;
    }
    return 0;
  }

  platform::msg::TargetHandle Handle() const { return target_.handle(); }

  // Pumps deliveries until `done` holds, for at most `timeout`.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const std::int64_t deadline = platform::sys::ProcessClock().TickMs() + timeout.count();
    while (!done()) {
      const std::int64_t left = deadline - platform::sys::ProcessClock().TickMs();
      if (left <= 0) return false;
      queue_->WaitAndPump(std::chrono::milliseconds(std::min<std::int64_t>(left, 100)));
    }
    return true;
  }
  bool PumpUntilEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return PumpUntil([this] { return ends > 0; }, timeout);
  }

  // The replies of a camera by its name.
  std::vector<LanSearchReply> RepliesOf(const std::string& name) const {
    std::vector<LanSearchReply> found;
    for (const auto& reply : replies) {
      if (reply.Name() == name) found.push_back(reply);
    }
    return found;
  }

  std::vector<LanSearchReply> replies;
  int ends = 0;

 private:
  std::shared_ptr<platform::msg::ManualPumpQueue> queue_ = std::make_shared<platform::msg::ManualPumpQueue>();
  platform::msg::ScopedTarget target_{*this, queue_};
};

}  // namespace devices_testing
