#pragma once
// What the player library's tests share: recordings made once per program
// through the device library from a simulated camera, ffprobe's view of a
// file, FFmpeg's own decode of a picture, a sink that keeps what it got, a
// message-callback recorder, and handles that close themselves.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "outside/lumsett/Lumsett.h"
#include "outside/lumsett/LumsettTestHooks.h"
#include "platform/media/VideoSink.h"
#include "tests/support/TestSink.h"
#include "tests/support/Ffprobe.h"

namespace lumsett_test {

using namespace std::chrono_literals;

// The recordings of this test program (made at the first call).
struct Recordings {
  std::filesystem::path folder;
  std::string main;   // one channel with sound, 320 x 240 at 10 frames a second, 10 s
  // The pictures and sound of `main` written again, one picture per frame
  // slot and the sound in step with them, so that what is due at a time of
  // the stepped clock is fixed. In `main` the sound may run ahead of the
  // pictures, or pictures leave gaps, as far as the machine fell behind
  // while it recorded.
  std::string even;
};
const Recordings& TheRecordings();
// A fresh folder of the program's scratch space for one test.
std::filesystem::path ScratchFolder(const std::string& name);

using test_support::Probe;
using test_support::RunFfprobe;

// FFmpeg's decode of the picture of frame slot `slot`, scaled to the size
// given (as the library scales to its sink); null when there is none.
std::shared_ptr<platform::media::VideoFrame> ReferencePicture(const std::string& path, std::int64_t slot, int width,
                                                              int height);
// Pixels that differ by more than `tolerance` in any channel, per thousand.
int DifferingPerMille(const platform::media::VideoFrame& a, const platform::media::VideoFrame& b, int tolerance = 2);

using test_support::TestSink;

// Message callbacks of a file player (its user value points at it).
class MessageLog {
 public:
  static void Callback(LumsettHandle handle, int message, intptr_t parameter, intptr_t user) {
    auto* log = reinterpret_cast<MessageLog*>(user);
    std::string text;
    if (message == LUMSETT_MSG_SNAPSHOT_WRITTEN && parameter != 0) text = reinterpret_cast<const char*>(parameter);
    {
      std::lock_guard lock(log->mutex_);
      log->messages_.push_back({handle, message, text});
    }
    log->changed_.notify_all();
  }
  struct Entry {
    LumsettHandle handle;
    int message;
    std::string text;
  };
  intptr_t User() { return reinterpret_cast<intptr_t>(this); }
  int Count(int message) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& m : messages_) n += m.message == message;
    return n;
  }
  bool WaitFor(int message, int count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      int n = 0;
      for (const auto& m : messages_) n += m.message == message;
      return n >= count;
    });
  }
  std::vector<Entry> Entries() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> messages_;
};

// Owns a file player's handle and closes it, so that a failed assertion
// never leaves a player calling into a log or sink that is gone. Declare it
// after them.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(LumsettHandle handle) : handle_(handle) {}
  ~FileHandle() {
    if (handle_) LumsettCloseFile(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  operator LumsettHandle() const { return handle_; }
  LumsettHandle* Out() { return &handle_; }
  LumsettHandle Release() { return std::exchange(handle_, 0); }

 private:
  LumsettHandle handle_ = 0;
};

inline LumsettPlayInfo InfoOf(LumsettHandle handle) {
  LumsettPlayInfo info{};
  EXPECT_EQ(LumsettGetPlayInfo(handle, &info), LUMSETT_OK);
  return info;
}

inline std::uint32_t PositionOf(LumsettHandle handle) {
  std::uint32_t seconds = 12345;
  EXPECT_EQ(LumsettGetPosition(handle, &seconds), LUMSETT_OK);
  return seconds;
}

// The library started for a test, with the stepped clock when asked.
class LibraryScope {
 public:
  explicit LibraryScope(bool steppedClock = true) : stepped_(steppedClock) {
    EXPECT_EQ(LumsettInit(), LUMSETT_OK);
    if (stepped_) {
      EXPECT_EQ(LumsettTestUseSteppedClock(1), LUMSETT_OK);
    }
  }
  ~LibraryScope() {
    LumsettUninit();
    if (stepped_) LumsettTestUseSteppedClock(0);
  }
  LibraryScope(const LibraryScope&) = delete;
  LibraryScope& operator=(const LibraryScope&) = delete;

 private:
  bool stepped_;
};

// Moves the stepped clock in steps of at most `stepUs` and lets the players catch up.
inline void Advance(std::int64_t us, std::int64_t stepUs = 10000) {
  while (us > 0) {
    const std::int64_t step = std::min(us, stepUs);
    ASSERT_EQ(LumsettTestAdvanceClock(step), LUMSETT_OK);
    us -= step;
  }
  ASSERT_EQ(LumsettTestAdvanceClock(0), LUMSETT_OK);
}

}  // namespace lumsett_test
