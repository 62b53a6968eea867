#pragma once
// The library's files' thread: it writes the recordings and snapshots of
// every connection (each connection's RecordWriter queues them), so that a
// connection thread never waits for a drive, and a library of many cameras
// has one thread for its files, not one each.
//
// Thread: the files' thread (Run) is started when the first writer has work
// and sleeps while none has: it waits on changed_ for a writer that became
// ready or for the next end of a file by the clock. It serves the ready
// writers in turn, a few pieces of work each, so that one busy camera does
// not hold the others back. Shutdown() drains what is queued for at most the
// time it is given, with a few helper threads beside the files' thread that
// serve the writers the same way (each writer is served by one thread at a
// time), then has every writer drop what is left and close its files, and
// joins them all.
// Lock: mutex_ guards ready_, writers_, serving_, thread_, helpers_,
// running_, stopping_ and stopped_; it is never held while a writer is
// served. abandon_ and stoppingFlag_ are set once, by Shutdown().
// queuedBytes_ is the one bound of pictures and sound queued by all writers.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kerrowin {

class RecordWriter;

class RecordFiles {
 public:
  // Pictures and sound queued by all recordings of the process; beyond
  // this, the newest are dropped.
  static constexpr std::size_t kMaxQueuedBytes = 64 * 1024 * 1024;
  // How long the exit waits for queued pictures to reach the drive.
  static constexpr int kExitDrainMs = 3000;

  RecordFiles() = default;
  ~RecordFiles();  // Shutdown(0)
  RecordFiles(const RecordFiles&) = delete;
  RecordFiles& operator=(const RecordFiles&) = delete;

  // Whether `bytes` more fit under the bound; taken when they do.
  bool Take(std::size_t bytes);
  void Give(std::size_t bytes);
  std::size_t QueuedBytes() const { return queuedBytes_.load(); }

  // A writer whose files end by the clock is known here (weakly), so that
  // the thread wakes for them.
  void Add(const std::shared_ptr<RecordWriter>& writer);
  // A writer has work: it is served in its turn (the thread starts now if
  // it has not yet).
  void Ready(std::shared_ptr<RecordWriter> writer);
  // A writer's next end by the clock moved earlier: the thread wakes to
  // wait for it.
  void Wake() { changed_.notify_all(); }
  // After Shutdown began to drop: writers drop their queues.
  bool Abandoning() const { return abandon_.load(); }
  // After Shutdown began.
  bool Stopping() const { return stoppingFlag_.load(); }

  // Serves what is queued for at most `drainMs`, then drops the rest, closes
  // every file and joins the threads. Work that comes later is not taken.
  void Shutdown(int drainMs);
  // The threads the files use now (0 before anything recorded).
  int Threads() const;

 private:
  void Run(bool helper);
  void ServeAll(std::unique_lock<std::mutex>& lock);
  std::int64_t NextDueTick();
  void ExpireDue(std::unique_lock<std::mutex>& lock, std::int64_t nowTick);

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a writer ready, a due tick moved, or stop
  std::condition_variable drained_;  // nothing ready and no writer served
  std::deque<std::shared_ptr<RecordWriter>> ready_;
  std::vector<std::weak_ptr<RecordWriter>> writers_;
  int serving_ = 0;  // writers being served now
  std::thread thread_;
  std::vector<std::thread> helpers_;
  bool running_ = false;   // the files' thread was started
  bool stopping_ = false;  // Shutdown() began: helpers may serve, clock ends wait
  bool stopped_ = false;   // Shutdown() ended its wait: no thread starts again
  std::atomic<bool> abandon_{false};
  std::atomic<bool> stoppingFlag_{false};
  std::atomic<std::size_t> queuedBytes_{0};
};

}  // namespace kerrowin
