/*
 * Serves queued recording work from one lazily started thread. Ready() puts a writer at the back
 * of a queue; Run() empties that queue through ServeAll(), then sleeps until the earliest due tick
 * and lets ExpireDue() close what ran out. Shutdown() ends the same loop, so a writer's remaining
 * work goes through the ordinary serving path even at exit.
 */
#include "outside/kerrowin/RecordFiles.h"

#include <algorithm>
#include <chrono>

#include "outside/kerrowin/RecordWriter.h"
#include "platform/sys/Clock.h"
#include "platform/sys/ThreadName.h"

namespace kerrowin {
namespace {

std::int64_t FilesTick() { return platform::sys::ProcessClock().TickMs(); }

// Threads beside the files' thread that serve the writers while the exit
// drains: closing many files on a slow drive one after the other would take
// the exit many times the drive's pace.
constexpr int kExitHelpers = 3;

}  // namespace

RecordFiles::~RecordFiles() { Shutdown(0); }

// A failed exchange reloads `queued`, so the bound is checked again against the newest total. With
// 60 MiB queued, 4 MiB more just fits and one byte beyond that is refused.
bool RecordFiles::Take(std::size_t bytes) {
  std::size_t queued = queuedBytes_.load();
  do {
    if (queued + bytes > kMaxQueuedBytes) return false;
  } while (!queuedBytes_.compare_exchange_weak(queued, queued + bytes));
  return true;
}

// Must return exactly what an earlier Take() granted: the counter is unsigned and would wrap below
// zero.
void RecordFiles::Give(std::size_t bytes) { queuedBytes_ -= bytes; }

void RecordFiles::Add(const std::shared_ptr<RecordWriter>& writer) {
  std::lock_guard lock(mutex_);
  std::erase_if(writers_, [](const std::weak_ptr<RecordWriter>& known) { return known.expired(); });
  writers_.push_back(writer);
}

void RecordFiles::Ready(std::shared_ptr<RecordWriter> writer) {
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(writer));
    if (!running_ && !stopped_) {
      running_ = true;
      thread_ = std::thread([this] { Run(false); });
    }
  }
  changed_.notify_one();
}

int RecordFiles::Threads() const {
  std::lock_guard lock(mutex_);
  return (thread_.joinable() ? 1 : 0) + static_cast<int>(helpers_.size());
}

void RecordFiles::Run(bool helper) {
  platform::sys::SetCurrentThreadName("kerrowin-files");
  std::unique_lock lock(mutex_);
  for (;;) {
    ServeAll(lock);
    if (stopping_) {
      // A helper leaves once the queue is empty; the files' thread stays while any writer is
      // served, because that writer may come back with more work.
      if (helper || (ready_.empty() && serving_ == 0)) break;
      changed_.wait(lock);
      continue;
    }
    const std::int64_t due = NextDueTick();
    if (due == RecordWriter::kNever) {
      changed_.wait(lock);
    } else {
      const std::int64_t now = FilesTick();
      if (due > now) changed_.wait_for(lock, std::chrono::milliseconds(due - now));
    }
    if (!ready_.empty() || stopping_) continue;
    ExpireDue(lock, FilesTick());
  }
}

// Serves the ready writers in turn until none is left.
void RecordFiles::ServeAll(std::unique_lock<std::mutex>& lock) {
  while (!ready_.empty()) {
    std::shared_ptr<RecordWriter> writer = std::move(ready_.front());
    ready_.pop_front();
    ++serving_;
    // Writers call Ready() while holding their own queue lock, so serving under mutex_ would take
    // the two locks in opposite orders and could deadlock.
    lock.unlock();
    const bool more = writer->Serve();
    lock.lock();
    --serving_;
    if (more) ready_.push_back(std::move(writer));
    if (ready_.empty() && serving_ == 0) {
      drained_.notify_all();
      changed_.notify_all();  // the files' thread may wait for a helper to end
    } else if (more) {
      changed_.notify_one();
    }
  }
}

std::int64_t RecordFiles::NextDueTick() {
  std::int64_t next = RecordWriter::kNever;
  std::erase_if(writers_, [&](const std::weak_ptr<RecordWriter>& known) {
    const std::shared_ptr<RecordWriter> writer = known.lock();
    if (!writer) return true;
    next = std::min(next, writer->DueTick());
    return false;
  });
  return next;
}

void RecordFiles::ExpireDue(std::unique_lock<std::mutex>& lock, std::int64_t nowTick) {
  // These strong references keep the writers alive while the lock is released.
  std::vector<std::shared_ptr<RecordWriter>> due;
  for (const std::weak_ptr<RecordWriter>& known : writers_) {
    if (auto writer = known.lock(); writer && writer->DueTick() <= nowTick) due.push_back(std::move(writer));
  }
  lock.unlock();
  for (const auto& writer : due) writer->Expire(nowTick);
  lock.lock();
}

void RecordFiles::Shutdown(int drainMs) {
  std::unique_lock lock(mutex_);
  if (stopped_) return;
  stopping_ = true;
  stoppingFlag_ = true;
  if (running_ && ready_.size() > 1) {
    // Three ready writers get two helpers, ten get three; the files' thread serves too.
    const int helpers = std::min<int>(kExitHelpers, static_cast<int>(ready_.size()) - 1);
    for (int i = 0; i < helpers; ++i) helpers_.emplace_back([this] { Run(true); });
  }
  changed_.notify_all();
  // With `drainMs` 0 the condition is checked once, without waiting.
  if (running_ &&
      !drained_.wait_for(lock, std::chrono::milliseconds(drainMs), [&] { return ready_.empty() && serving_ == 0; })) {
    // What is queued now is dropped as each writer is served; the files
    // close with what reached the drive.
    abandon_ = true;
  }
  stopped_ = true;
  changed_.notify_all();
  std::vector<std::thread> threads;
  threads.swap(helpers_);
  if (thread_.joinable()) threads.push_back(std::move(thread_));
  // Run() needs mutex_ to finish, so joining under it would never return.
  lock.unlock();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace kerrowin
