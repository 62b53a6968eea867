#pragma once
// The threads that decode the live video of every connection of the
// library: as many as the machine has cores, however many channels play.
// Each channel is a lane: a lane with work queues once, a free thread runs
// one step of it, and when more work came meanwhile the lane queues again at
// the back. So a channel's steps run one at a time and in order, never on two
// threads at once, and a busy channel never holds up the others for more
// than one step.
//
// Threads: the pool's own (made at construction; the destructor stops and
// joins them, and when it runs on one of them that one ends on its own once
// its step returns). A step runs with no lock held.
// Lock: State::mutex guards the queue, stop and every lane's queued, running,
// again and removed flags; State::idle tells Remove that a step ended.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kerrowin {

class DecodePool {
 public:
  class Lane;

  // At least one thread; 0 takes as many as the machine has cores.
  explicit DecodePool(unsigned threads = 0);
  ~DecodePool();
  DecodePool(const DecodePool&) = delete;
  DecodePool& operator=(const DecodePool&) = delete;

  unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }

  // A lane whose steps run `step` (on a pool thread, one at a time).
  std::shared_ptr<Lane> AddLane(std::function<void()> step);
  // From any thread: the lane has work; it gets a step, after the one that
  // may be running now.
  void Wake(const std::shared_ptr<Lane>& lane);
  // No step of the lane runs after this returns, nor starts later. From
  // inside the lane's own step it returns at once: that step is the last.
  void Remove(const std::shared_ptr<Lane>& lane);
  // True on the pool thread that runs a step of the lane right now.
  static bool RunsOnThisThread(const Lane& lane);

 private:
  struct State;
  static void Work(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;
};

class DecodePool::Lane {
 public:
  explicit Lane(std::function<void()> step) : step_(std::move(step)) {}

 private:
  friend class DecodePool;
  const std::function<void()> step_;
  // Under State::mutex.
  bool queued_ = false;
  bool running_ = false;
  bool again_ = false;
  bool removed_ = false;
  // Written under State::mutex; read alone by RunsOnThisThread.
  std::atomic<std::thread::id> runner_{};
};

}  // namespace kerrowin
