/*
 * Runs virtual device calls on one thread. Public methods pack a request into a Task, Queue
 * appends it to tasks_ under mutex_, and Run takes tasks out in order and passes them to RunTask
 * with the lock released. Between batches Run calls ReadUpstream, which reads the source devices
 * and gives the bytes to their calls' senders. Requests count only between Start and Stop; outside
 * that span Queue drops them without waiting.
 */
#include "outside/corvale/MediaHost.h"

#include <future>

#include "outside/corvale/CallbackQueue.h"
#include "outside/corvale/Udp.h"

namespace corvale {
namespace {

// Limits frames alone. Opens and closes are queued even when this is reached, so a flood of media
// cannot lose a close.
constexpr std::size_t kMaxQueuedFrames = 512;
constexpr int kReadBufferBytes = 8192;

}  // namespace

MediaHost::~MediaHost() { Stop(); }

void MediaHost::Start() {
  std::lock_guard lock(mutex_);
  // Stopping is final: after Stop a new Start does nothing.
  if (started_ || stop_) return;
  started_ = true;
  thread_ = std::thread([this] { Run(); });
  // Set while the lock is held. Run must take the same lock before its first task, so
  // OnMediaThread already sees the right id inside any device call.
  threadId_ = thread_.get_id();
}

void MediaHost::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // A thread cannot join itself, so a Stop from inside a device only sets the flag, and Run ends
  // after that device returns.
  if (thread_.joinable() && !OnMediaThread()) thread_.join();
}

bool MediaHost::Register(const VirtualDeviceRecord* record) {
  if (record == nullptr || record->Name == nullptr) return false;
  const char* name = record->Name();
  if (name == nullptr || *name == '\0') return false;
  if (record->SetId) record->SetId(0);
  std::lock_guard lock(mutex_);
  // The pointer is stored, and open calls use it directly, so the record must outlive them.
  // Registering a name again affects later opens; calls already open keep the old record.
  devices_[name] = record;
  return true;
}

bool MediaHost::HasDevice(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return devices_.count(name) != 0;
}

void MediaHost::ClearDevices() {
  std::lock_guard lock(mutex_);
  devices_.clear();
}

void MediaHost::Queue(Task task, bool wait) {
  std::promise<void> finished;
  const bool waiting = wait && !OnMediaThread();
  // Refers to a local promise, which works because this function does not return before the task,
  // once queued, has signalled it.
  if (waiting) task.done = [&finished] { finished.set_value(); };
  {
    std::lock_guard lock(mutex_);
    if (stop_ || !started_) return;
    if (task.what == Task::What::kFrame) {
      if (queuedFrames_ >= kMaxQueuedFrames) {
        ++counters_.framesDropped;
        return;
      }
      ++queuedFrames_;
    }
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
  if (waiting) finished.get_future().wait();
}

void MediaHost::Open(std::uint64_t owner, const wire::MediaOpen& open, UpSender up) {
  Task task;
  task.what = Task::What::kOpen;
  task.owner = owner;
  task.open = open;
  task.up = std::move(up);
  Queue(std::move(task), false);
}

void MediaHost::Frame(std::uint64_t owner, std::uint32_t call, std::vector<wire::Bytes> blocks) {
  Task task;
  task.what = Task::What::kFrame;
  task.owner = owner;
  task.call = call;
  task.blocks = std::move(blocks);
  Queue(std::move(task), false);
}

void MediaHost::Close(std::uint64_t owner, std::uint32_t call) {
  Task task;
  task.what = Task::What::kClose;
  task.owner = owner;
  task.call = call;
  Queue(std::move(task), false);
}

void MediaHost::CloseOwner(std::uint64_t owner, bool wait) {
  Task task;
  task.what = Task::What::kCloseOwner;
  task.owner = owner;
  Queue(std::move(task), wait);
}

void MediaHost::CloseDial(const std::string& dial, bool wait) {
  Task task;
  task.what = Task::What::kCloseDial;
  task.dial = dial;
  Queue(std::move(task), wait);
}

// A default Task is kMark, which does nothing; waiting for it means that everything queued earlier
// has run.
void MediaHost::Flush() { Queue(Task{}, true); }

MediaCounters MediaHost::Counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

std::size_t MediaHost::OpenCalls() const {
  std::lock_guard lock(mutex_);
  return openCalls_;
}

void MediaHost::CloseCall(std::map<CallKey, Call>::iterator it) {
  {
    CallbackQueue::Scope scope;
    if (it->second.device->Close) it->second.device->Close(it->second.handle);
  }
  calls_.erase(it);
  std::lock_guard lock(mutex_);
  ++counters_.closes;
  // A copy of the size for OpenCalls(), since other threads must not touch calls_.
  openCalls_ = calls_.size();
}

void MediaHost::RunTask(Task& task) {
  switch (task.what) {
    case Task::What::kOpen: {
      const VirtualDeviceRecord* device = nullptr;
      {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(task.open.device);
        if (it != devices_.end()) device = it->second;
      }
      const CallKey key{task.owner, task.open.call};
      auto old = calls_.find(key);
      // A repeated open under the same key closes the old call first, so its handle is not lost;
      // this happens even if the new open is then refused.
      if (old != calls_.end()) CloseCall(old);
      int handle = -1;
      int out = 0;
      if (device != nullptr && device->Open != nullptr) {
        CallbackQueue::Scope scope;
        handle = device->Open(task.open.device.c_str(), task.open.args.c_str(), &out);
      }
      std::lock_guard lock(mutex_);
      if (handle < 0) {
        ++counters_.refusedOpens;
        return;
      }
      ++counters_.opens;
      Call call;
      call.device = device;
      call.handle = handle;
      call.dial = task.open.dial;
      call.upstream = task.open.direction == wire::Direction::kFromReceiver;
      call.up = std::move(task.up);
      calls_[key] = std::move(call);
      openCalls_ = calls_.size();
      return;
    }
    case Task::What::kFrame: {
      auto it = calls_.find({task.owner, task.call});
      // A frame for a call whose media comes from this side is counted as unknown too, as is one
      // for a device without Write.
      if (it == calls_.end() || it->second.upstream || it->second.device->Write == nullptr) {
        std::lock_guard lock(mutex_);
        ++counters_.framesUnknownCall;
        return;
      }
      {
        CallbackQueue::Scope scope;
        for (const wire::Bytes& block : task.blocks) {
          it->second.device->Write(it->second.handle, block.data(), static_cast<int>(block.size()));
        }
      }
      std::lock_guard lock(mutex_);
      ++counters_.framesWritten;
      return;
    }
    case Task::What::kClose: {
      auto it = calls_.find({task.owner, task.call});
      if (it != calls_.end()) CloseCall(it);
      return;
    }
    case Task::What::kCloseOwner:
    case Task::What::kCloseDial:
      for (auto it = calls_.begin(); it != calls_.end();) {
        // Taken before CloseCall erases the current entry; erasing from a map leaves other
        // iterators valid.
        auto next = std::next(it);
        const bool match = task.what == Task::What::kCloseOwner ? it->first.first == task.owner
                                                                 : it->second.dial == task.dial;
        if (match) CloseCall(it);
        it = next;
      }
      return;
    case Task::What::kMark:
      return;
  }
}

void MediaHost::ReadUpstream() {
  std::uint8_t buffer[kReadBufferBytes];
  // A device or sender that queues work from in here cannot disturb this loop, because calls_
  // changes only when Run executes the task later.
  for (auto& [key, call] : calls_) {
    if (!call.upstream || call.device->Read == nullptr) continue;
    int out = 0;
    int n = 0;
    {
      CallbackQueue::Scope scope;
      n = call.device->Read(call.handle, buffer, sizeof buffer, &out);
    }
    // A count larger than the buffer cannot be true, so such a read is ignored like an empty one.
    if (n <= 0 || n > static_cast<int>(sizeof buffer)) continue;
    {
      std::lock_guard lock(mutex_);
      counters_.bytesRead += static_cast<std::uint64_t>(n);
    }
    // The view points into the shared buffer that the next read overwrites, so the sender must
    // finish with the bytes or copy them before it returns.
    if (call.up) call.up(key.second, wire::ByteView(buffer, static_cast<std::size_t>(n)));
  }
}

void MediaHost::Run() {
  std::int64_t nextRead = NowMs() + kReadIntervalMs;
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (tasks_.empty()) {
      const bool anyUpstream = [&] {
        for (const auto& [key, call] : calls_) {
          if (call.upstream) return true;
        }
        return false;
      }();
      if (anyUpstream) {
        wake_.wait_for(lock, std::chrono::milliseconds(std::max<std::int64_t>(0, nextRead - NowMs())));
      } else {
        wake_.wait(lock);
        // With nothing to read, the thread slept for an unknown time; restarting the clock keeps a
        // newly opened source from being read for all the missed intervals.
        nextRead = NowMs() + kReadIntervalMs;
      }
    }
    while (!tasks_.empty() && !stop_) {
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      if (task.what == Task::What::kFrame) --queuedFrames_;
      lock.unlock();
      RunTask(task);
      if (task.done) task.done();
      lock.lock();
    }
    if (NowMs() >= nextRead) {
      lock.unlock();
      ReadUpstream();
      lock.lock();
      nextRead += kReadIntervalMs;
      // Short delays are caught up by reading again at once. If a read due at 1000 ends at 2021,
      // the next was due at 1020, which is 1001 ms late, so the schedule restarts at 2041.
      if (NowMs() - nextRead > 1000) nextRead = NowMs() + kReadIntervalMs;  // fell far behind
    }
  }
  // Stopping: whatever was queued is dropped, waiters are released, and every
  // open call is closed, Close last.
  std::deque<Task> left = std::move(tasks_);
  tasks_.clear();
  queuedFrames_ = 0;
  // Released because CloseCall runs device code and then locks mutex_ itself.
  lock.unlock();
  for (Task& task : left) {
    if (task.done) task.done();
  }
  while (!calls_.empty()) CloseCall(calls_.begin());
}

}  // namespace corvale
