#pragma once
// The library's process-wide state: the registered callbacks with their user
// values, the three flags, the four sign-in texts and the sign-in threads.
//
// Locks: each callback slot has its own mutex, held only to copy the pair
// out, never while the callback runs; the sign-in texts are guarded by
// textMutex; the flags are atomic.
#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cloud/Drovane.h"

namespace drovane {

template <typename Fn>
class CallbackSlot {
 public:
  // False (and the old registration kept) for a null callback.
  bool Set(intptr_t user, Fn fn) {
    if (fn == nullptr) return false;
    std::lock_guard lock(mutex_);
    user_ = user;
    fn_ = fn;
    return true;
  }
  std::pair<intptr_t, Fn> Get() const {
    std::lock_guard lock(mutex_);
    return {user_, fn_};
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    user_ = 0;
    fn_ = nullptr;
  }

 private:
  mutable std::mutex mutex_;
  intptr_t user_ = 0;
  Fn fn_ = nullptr;
};

struct SignInTexts {
  std::string user;
  std::string sessionId;
  std::string password;
  std::string server;
};

// Sign-in threads: each is joined once it has ended (at the next sign-in) or
// at zy_UnInitLAN, so none is left behind.
class LoginThreads {
 public:
  ~LoginThreads();
  template <typename Fn>
  void Start(Fn&& work) {
    std::lock_guard lock(mutex_);
    Reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([done, work = std::forward<Fn>(work)]() mutable {
                          work();
                          done->store(true);
                        }),
                        done});
  }
  void JoinAll();

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void Reap();
  std::mutex mutex_;
  std::vector<Entry> threads_;
};

struct Registry {
  CallbackSlot<ModelEventCallback> event;
  CallbackSlot<VideoFrameCallback> video;
  CallbackSlot<AudioFrameCallback> audio;
  CallbackSlot<AlarmCallback> alarm;
  CallbackSlot<SdFileListCallback> sdList;
  CallbackSlot<SdDataCallback> sdData;
  CallbackSlot<LanDeviceCallback> lanDevice;
  CallbackSlot<WifiListCallback> wifiList;

  std::atomic<int> signedIn{0};
  std::atomic<int> coreStarted{0};
  std::atomic<int> modelStarted{0};

  // The four 128-byte fields, each cut on a character boundary.
  static constexpr std::size_t kFieldBytes = 128;
  void SetTexts(const char* user, const char* sessionId, const char* password, const char* server);
  void SetPassword(const char* password);
  SignInTexts Texts() const;
  std::string SessionId() const;

  LoginThreads loginThreads;

 private:
  mutable std::mutex textMutex;
  char user_[kFieldBytes] = {};
  char sessionId_[kFieldBytes] = {};
  char password_[kFieldBytes] = {};
  char server_[kFieldBytes] = {};
};

// Never destroyed: the core's threads may still call in while the process exits.
Registry& TheRegistry();

// Sends an event to the event callback when one is registered.
void SendEvent(int event, const char* text, int length);

}  // namespace drovane
