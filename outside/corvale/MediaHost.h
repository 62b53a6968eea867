#pragma once
// The media thread: the registered virtual devices and the calls open on
// them. Media that arrives for a call is written into its device; a call whose
// media comes from this side has its device read every 20 ms and the bytes
// sent back through the call's sender.
//
// Thread: one, started by Start() and joined by Stop(), which first closes
// every open call. Every device operation runs on it, in the order the work
// was queued: Open before Write, Close last. Lock: mutex_ guards devices_,
// tasks_ and stop_; it is not held while a device runs, so a device may queue
// more work (and the core's calls) from inside.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outside/corvale/Corvale.h"
#include "outside/corvale/Wire.h"

namespace corvale {

struct MediaCounters {
  std::uint64_t opens = 0;
  std::uint64_t refusedOpens = 0;  // no such device, or its Open refused
  std::uint64_t framesWritten = 0;
  std::uint64_t framesUnknownCall = 0;
  std::uint64_t framesDropped = 0;  // the queue was full
  std::uint64_t closes = 0;
  std::uint64_t bytesRead = 0;
};

class MediaHost {
 public:
  // The sender of a call whose media comes from this side.
  using UpSender = std::function<void(std::uint32_t call, wire::ByteView bytes)>;
  static constexpr int kReadIntervalMs = 20;

  MediaHost() = default;
  ~MediaHost();
  MediaHost(const MediaHost&) = delete;
  MediaHost& operator=(const MediaHost&) = delete;

  void Start();
  void Stop();
  bool OnMediaThread() const { return std::this_thread::get_id() == threadId_; }

  // Keyed by the record's Name(); false without a name.
  bool Register(const VirtualDeviceRecord* record);
  bool HasDevice(const std::string& name) const;
  void ClearDevices();

  // Calls are named by their owner (a session or LAN link) and call number.
  void Open(std::uint64_t owner, const wire::MediaOpen& open, UpSender up = {});
  void Frame(std::uint64_t owner, std::uint32_t call, std::vector<wire::Bytes> blocks);
  void Close(std::uint64_t owner, std::uint32_t call);
  // Closes every call of an owner, or of a LAN dial; with `wait`, returns when
  // the devices are closed (not when called on the media thread).
  void CloseOwner(std::uint64_t owner, bool wait);
  void CloseDial(const std::string& dial, bool wait);
  // Waits until the work queued so far is done (not on the media thread).
  void Flush();

  MediaCounters Counters() const;
  std::size_t OpenCalls() const;

 private:
  struct Task {
    enum class What { kOpen, kFrame, kClose, kCloseOwner, kCloseDial, kMark } what = What::kMark;
    std::uint64_t owner = 0;
    wire::MediaOpen open;
    std::uint32_t call = 0;
    std::vector<wire::Bytes> blocks;
    std::string dial;
    UpSender up;
    std::function<void()> done;
  };
  struct Call {
    const VirtualDeviceRecord* device = nullptr;
    int handle = 0;
    std::string dial;
    bool upstream = false;
    UpSender up;
  };
  using CallKey = std::pair<std::uint64_t, std::uint32_t>;

  void Run();
  void Queue(Task task, bool wait);
  void RunTask(Task& task);
  void CloseCall(std::map<CallKey, Call>::iterator it);
  void ReadUpstream();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, const VirtualDeviceRecord*> devices_;
  std::deque<Task> tasks_;
  std::size_t queuedFrames_ = 0;
  bool stop_ = false;
  bool started_ = false;
  std::thread thread_;
  std::thread::id threadId_;
  MediaCounters counters_;
  std::size_t openCalls_ = 0;

  // Only the media thread touches calls_.
  std::map<CallKey, Call> calls_;
};

}  // namespace corvale
