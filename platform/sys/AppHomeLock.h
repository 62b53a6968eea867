#pragma once
// One client per app home: an exclusive lock (flock) on the file
// "Vistrel.lock" in the app home, taken once, without waiting, and held
// while the object lives. The kernel lets go of it when the holder ends,
// however it ends, so a client that was killed never blocks the next start.
// The holder writes its process id into the file, so that a start that finds
// the lock taken can say which copy holds it.
//
// Not thread-safe; made on the user-interface thread at start-up, before
// anything of the home is opened or written.
#include <filesystem>
#include <string>

#include "platform/sys/UniqueFd.h"

namespace platform::sys {

class AppHomeLock {
 public:
  enum class State {
    kHeld,           // this process holds the home
    kTakenByAnother, // another process holds it
    kFailed,         // the lock file cannot be made or locked: Error() says why
  };

  // The file's name in the app home.
  static constexpr const char* kFileName = "Vistrel.lock";

  // Tries to take the lock of `appHome` (made when missing, as start-up
  // would make it).
  explicit AppHomeLock(const std::filesystem::path& appHome);
  AppHomeLock(const AppHomeLock&) = delete;
  AppHomeLock& operator=(const AppHomeLock&) = delete;

  State GetState() const { return state_; }
  bool IsHeld() const { return state_ == State::kHeld; }
  // kTakenByAnother: the holder's process id as the file gives it; 0 when
  // it gives none (the holder took the lock an instant ago).
  long HolderProcess() const { return holderProcess_; }
  // kFailed: the file and the system's reason.
  const std::string& Error() const { return error_; }

 private:
  State state_ = State::kFailed;
  long holderProcess_ = 0;
  std::string error_;
  UniqueFd fd_;  // open, and locked, while held
};

}  // namespace platform::sys
