/*
 * Signs client sessions in to a quickly configured service, sends them command packets as text and
 * collects what comes back. The session's callbacks append to an Inbox under its mutex and wake
 * its waiters, so a test can block until a reply arrives or the time runs out. A test starts the
 * service, creates an Inbox, hands its callbacks to a session, signs in and only then sends.
 */
#pragma once
// What the simulated-service tests share: a service on loopback with free
// ports, sessions of the cloud core against it, and a recorder of what a
// session receives.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/corvale/ClientSession.h"
#include "outside/corvale/Engine.h"
#include "outside/tamsel/ZyCmdPacket.h"
#include "sim/cloudsim/CloudSim.h"

namespace cloudsim_test {

using namespace std::chrono_literals;

inline cloudsim::CloudSimConfig TestConfig() {
  cloudsim::CloudSimConfig config = cloudsim::DemoConfig();
  config.port = 0;
  config.frameRate = 5;
  config.h264 = false;
  return config;
}

// Statuses and messages one session received, in order.
class Inbox {
 public:
  // Both callbacks capture this, so the inbox must outlive the session's use of them. A text
  // message is stored with status -1, which is how the readers below tell the two kinds apart.
  corvale::SessionCallbacks Callbacks() {
    return {[this](int status) { Add(status, {}); },
            [this](std::uint16_t, corvale::wire::ByteView text) { Add(-1, std::string(text.begin(), text.end())); }};
  }
  // The first message (after `from`) whose MainCmd is `mainCmd`, waiting for it.
  std::optional<ZyCmdPacket> WaitFor(int mainCmd, std::chrono::milliseconds timeout = 5s, std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    std::optional<ZyCmdPacket> found;
    // Each wake scans again from `from`, so a message that came before the call is found too.
    // Nothing is removed: to wait for a second reply to the same command, pass the Size() taken
    // before sending it. On timeout the result is empty.
    changed_.wait_for(lock, timeout, [&] {
      for (std::size_t i = from; i < items_.size(); ++i) {
        if (items_[i].status != -1) continue;
        ZyCmdPacket p(items_[i].text);
        if (p.GetParam("MainCmd").GetInt() == mainCmd) {
          found = p;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  bool WaitStatus(int status, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const Item& item : items_) {
        if (item.status == status) return true;
      }
      return false;
    });
  }
  std::vector<int> Statuses() const {
    std::lock_guard lock(mutex_);
    std::vector<int> out;
    for (const Item& item : items_) {
      if (item.status != -1) out.push_back(item.status);
    }
    return out;
  }
  std::size_t Size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  struct Item {
    int status;
    std::string text;
  };
  void Add(int status, std::string text) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back({status, std::move(text)});
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    changed_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Item> items_;
};

// Short times keep failing cases quick. Seven keep-alives of 200 ms fit into the 1500 ms session
// timeout, so one lost packet need not end a session.
inline corvale::CoreOptions QuickOptions() {
  corvale::CoreOptions options;
  options.loginTries = 3;
  options.loginRetryMs = 600;
  options.keepAliveMs = 200;
  options.sessionTimeoutMs = 1500;
  return options;
}

inline int SignIn(corvale::ClientSession& session, const cloudsim::CloudSim& service, const std::string& user,
                  const std::string& password, corvale::wire::LoginMode mode = corvale::wire::LoginMode::kSignIn,
                  const std::string& newPassword = {}) {
  corvale::SignInRequest request;
  request.mode = mode;
  request.user = user;
  request.password = password;
  request.newPassword = newPassword;
  request.options = "DevFlag=0\r\n";
  request.server = service.Server();
  return session.SignIn(request);
}

// The view points into the local text, which lives until Send has returned. Callers take a result
// above 0 as sent.
inline int SendText(corvale::ClientSession& session, const ZyCmdPacket& p) {
  const std::string text = p.PacketToString();
  return session.Send(337, corvale::wire::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace cloudsim_test
