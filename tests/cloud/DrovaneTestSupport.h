/*
 * Turns the library's callbacks into lists that a test can wait on and read. Each callback finds
 * its recorder through the user value, copies its arguments, appends them under one lock and wakes
 * the waiting tests; video blocks are first joined into frames, separately for each call. The
 * accessors hand out copies, so a test can walk them while callbacks go on. A test registers the
 * recorder, starts an action and then waits, and it clears between steps because waits also count
 * what came earlier. The recorder must stay at its address for as long as callbacks can arrive.
 */
#pragma once
// What the tests of the cloud library share: one recorder for every callback
// (its address is the user value), the joining of video blocks into frames by
// their fragment marks, and a simulated cloud service on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/Drovane.h"
#include "outside/corvale/BlockHead.h"
#include "outside/corvale/Corvale.h"
#include "sim/cloudsim/CloudSim.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/QuickCorvale.h"

namespace drovane_test {

using namespace std::chrono_literals;

// textNull tells a null text from an empty one, as both leave text empty. length is the number the
// library passed, which need not be the size of text.
struct Event {
  int event = 0;
  std::string text;
  bool textNull = false;
  int length = 0;
};

// One finished frame. Codec, channel and stream are those of the block that completed it.
struct VideoFrame {
  std::string call;  // the open arguments
  std::vector<std::uint8_t> bytes;
  int codec = 0;
  int channel = 0;
  int stream = 0;
};

// A null item is kept apart from an empty one by the flag, since text is empty for both.
struct SdItem {
  bool null = false;
  std::string text;
  int remaining = 0;
};

// length is kept as it came even when data stays empty, so a null pointer or a length of zero or
// less can still be checked.
struct SdData {
  int value = 0;
  std::vector<std::uint8_t> data;
  int length = 0;
  int codec = 0, channel = 0, key = 0, stream = 0;
};

struct LanDevice {
  std::string key, video, audio;
  int node = 0, count = 0, status = 0;
};

// Every callback of the library lands here. Lock: mutex_ guards everything;
// predicates given to Wait run under it.
class Recorder {
 public:
  intptr_t User() { return reinterpret_cast<intptr_t>(this); }
  // The reverse of User(). The cast checks nothing, so only a value made by User() may be passed,
  // and its recorder must still exist.
  static Recorder& From(intptr_t user) { return *reinterpret_cast<Recorder*>(user); }

  // Registers every callback of the library with this recorder.
  void RegisterAll() {
    // The Wi-Fi and LAN device callbacks are not set here; the LAN tests hand them over through
    // InitGetWifiSid and zy_InitLAN.
    wkzInitModel(User(), &OnEvent);
    zy_InitVideo(User(), &OnVideo);
    zy_InitAudio(User(), &OnAudio);
    InitAlarmInfo(User(), &OnAlarm);
    InitSdFile(User(), &OnSdFile);
    zy_InitSdData(User(), &OnSdData);
  }

  // Returns at once if the predicate already holds, otherwise looks again after each recorded
  // callback and once more at the time-out, whose outcome is returned. A change elsewhere, such as
  // in the service's log, does not wake it. Do not call it from inside a predicate: waiting gives
  // up only one level of the recursive lock.
  template <typename Pred>
  bool Wait(Pred pred, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(); });
  }

  std::vector<Event> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> EventsOf(int event) {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const Event& e : events_) {
      if (e.event == event) out.push_back(e);
    }
    return out;
  }
  int CountOf(int event) { return static_cast<int>(EventsOf(event).size()); }
  // Counts all matching events since the last Clear, so older ones count too. It is met by count
  // or more, and each comparison adds 0 or 1.
  bool WaitEvent(int event, int count = 1, std::chrono::milliseconds timeout = 10s) {
    return Wait([&] {
      int n = 0;
      for (const Event& e : events_) n += e.event == event;
      return n >= count;
    }, timeout);
  }
  std::vector<VideoFrame> Frames(const std::string& call) {
    std::lock_guard lock(mutex_);
    std::vector<VideoFrame> out;
    for (const VideoFrame& f : frames_) {
      if (f.call == call) out.push_back(f);
    }
    return out;
  }
  std::size_t FrameCount(const std::string& call) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const VideoFrame& f : frames_) n += f.call == call;
    return n;
  }
  // Adds finished frames to blocks: a frame in one block counts 2, one in three blocks counts 1 +
  // 3 = 4. It shows whether any video came or still comes, not how many frames.
  std::size_t AllFrames() {
    std::lock_guard lock(mutex_);
    return frames_.size() + blocksTotal_;
  }
  std::vector<std::vector<std::uint8_t>> Audio() {
    std::lock_guard lock(mutex_);
    return audio_;
  }
  std::vector<std::string> Alarms() {
    std::lock_guard lock(mutex_);
    return alarms_;
  }
  std::vector<SdItem> SdItems() {
    std::lock_guard lock(mutex_);
    return sdItems_;
  }
  std::vector<SdData> Sd() {
    std::lock_guard lock(mutex_);
    return sd_;
  }
  std::vector<LanDevice> Lan() {
    std::lock_guard lock(mutex_);
    return lan_;
  }
  std::vector<std::pair<std::string, int>> Wifi() {
    std::lock_guard lock(mutex_);
    return wifi_;
  }
  // Drops half-joined frames as well. If a frame's first block came before the clear and its last
  // one after, the recorded frame holds only the later bytes.
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    frames_.clear();
    joining_.clear();
    audio_.clear();
    alarms_.clear();
    sdItems_.clear();
    sd_.clear();
    lan_.clear();
    wifi_.clear();
    blocksTotal_ = 0;
  }
  std::size_t Blocks() {
    std::lock_guard lock(mutex_);
    return blocksTotal_;
  }

  // The text is read up to its terminator and copied before the callback returns; length plays no
  // part in the copy.
  static void OnEvent(intptr_t user, int event, const char* text, int length) {
    Event e{event, text ? std::string(text) : std::string(), text == nullptr, length};
    From(user).Add([&](Recorder& r) { r.events_.push_back(e); });
  }
  static int OnVideo(intptr_t user, VideoFrameInfo* info) {
    From(user).Add([&](Recorder& r) {
      ++r.blocksTotal_;
      // Pieces join by their fragment mark: 0 whole, 3 first, 2 middle, 1 last.
      auto& piece = r.joining_[info->openArgs];
      // A block that starts a frame throws away what an unfinished one left behind, so a lost last
      // block cannot spoil the next frame.
      if (info->fragment == corvale::kFragmentWhole || info->fragment == corvale::kFragmentFirst) piece.clear();
      piece.insert(piece.end(), info->data, info->data + info->length);
      // Blocks marked 3, 2 and 1 with 1000, 1000 and 200 bytes give one frame of 2200 bytes,
      // recorded when the last arrives.
      if (info->fragment == corvale::kFragmentWhole || info->fragment == corvale::kFragmentLast) {
        r.frames_.push_back({info->openArgs, std::move(piece), info->codec, info->channel, info->stream});
        // A moved-from vector has no guaranteed content, so it is emptied before the next block is
        // appended.
        piece.clear();
      }
    });
    return 0;
  }
  static void OnAudio(intptr_t user, int, const void* data, int length) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    From(user).Add([&](Recorder& r) { r.audio_.emplace_back(bytes, bytes + length); });
  }
  // Recorded as "code:devid", so a test can compare one string.
  static void OnAlarm(intptr_t user, int code, const char* devid, int, int) {
    From(user).Add([&](Recorder& r) { r.alarms_.push_back(std::to_string(code) + ":" + devid); });
  }
  static void OnSdFile(intptr_t user, int, const char* item, int remaining) {
    From(user).Add([&](Recorder& r) { r.sdItems_.push_back({item == nullptr, item ? item : "", remaining}); });
  }
  static void OnSdData(intptr_t user, int value, const void* data, int length, int codec, int channel, int key,
                       int stream) {
    SdData d;
    d.value = value;
    d.length = length;
    // The bytes are copied only for a real pointer and a positive length; a negative length would
    // make an invalid range.
    if (data && length > 0) d.data.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + length);
    d.codec = codec;
    d.channel = channel;
    d.key = key;
    d.stream = stream;
    From(user).Add([&](Recorder& r) { r.sd_.push_back(std::move(d)); });
  }
  static void OnLanDevice(intptr_t user, const char* key, const char* video, int node, int count, int status,
                          const char* audio) {
    LanDevice d{key ? key : "", video ? video : "", audio ? audio : "", node, count, status};
    From(user).Add([&](Recorder& r) { r.lan_.push_back(d); });
  }
  static void OnWifi(intptr_t user, const char* list, int count) {
    // A null list is the closing call. It is stored as "(end)" so that it differs from an empty
    // list.
    From(user).Add([&](Recorder& r) { r.wifi_.emplace_back(list ? list : "(end)", count); });
  }

 private:
  // Every callback stores through here. The waiters are woken after the lock is released, so that
  // they do not wake only to block on it.
  template <typename Fn>
  void Add(Fn&& fn) {
    {
      std::lock_guard lock(mutex_);
      fn(*this);
    }
    changed_.notify_all();
  }

  // Recursive, so that a predicate given to Wait may call the accessors.
  std::recursive_mutex mutex_;
  // The plain std::condition_variable works only with std::mutex; the recursive one needs the _any
  // kind.
  std::condition_variable_any changed_;
  std::vector<Event> events_;
  std::vector<VideoFrame> frames_;
  // Bytes of unfinished frames by open arguments, so blocks of two calls may alternate without
  // mixing.
  std::map<std::string, std::vector<std::uint8_t>> joining_;
  std::vector<std::vector<std::uint8_t>> audio_;
  std::vector<std::string> alarms_;
  std::vector<SdItem> sdItems_;
  std::vector<SdData> sd_;
  std::vector<LanDevice> lan_;
  std::vector<std::pair<std::string, int>> wifi_;
  // Counts every block, including those of frames that are never finished.
  std::size_t blocksTotal_ = 0;
};

// A UDP port free on loopback now (bound and let go).
inline std::uint16_t FreeUdpPort() { return test_support::FreeLoopbackUdpPort(); }

inline void QuickCore() { test_support::QuickCorvale(); }

}  // namespace drovane_test
