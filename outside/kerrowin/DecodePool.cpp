#include "outside/kerrowin/DecodePool.h"

#include <algorithm>

namespace kerrowin {

// Shared by the pool and its threads, so that a thread that outlives the
// pool (it ran the destructor) still finds its queue and its lock.
struct DecodePool::State {
  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable idle;
  std::deque<std::shared_ptr<Lane>> queue;
  bool stop = false;
};

DecodePool::DecodePool(unsigned threads) : state_(std::make_shared<State>()) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([state = state_] { Work(state); });
}

DecodePool::~DecodePool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
    state_->queue.clear();
  }
  state_->ready.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

std::shared_ptr<DecodePool::Lane> DecodePool::AddLane(std::function<void()> step) {
  return std::make_shared<Lane>(std::move(step));
}

void DecodePool::Wake(const std::shared_ptr<Lane>& lane) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stop || lane->removed_) return;
    if (lane->running_) {
      lane->again_ = true;
      return;
    }
    if (lane->queued_) return;
    lane->queued_ = true;
    state_->queue.push_back(lane);
  }
  state_->ready.notify_one();
}

void DecodePool::Remove(const std::shared_ptr<Lane>& lane) {
  std::unique_lock lock(state_->mutex);
  lane->removed_ = true;
  lane->again_ = false;
  if (lane->queued_) {
    std::erase(state_->queue, lane);
    lane->queued_ = false;
  }
  if (lane->runner_.load() == std::this_thread::get_id()) return;
  state_->idle.wait(lock, [&] { return !lane->running_; });
}

bool DecodePool::RunsOnThisThread(const Lane& lane) {
  // runner_ holds this thread's id only while this thread runs the step, so
  // reading it without the lock cannot mistake another thread for us.
  return lane.runner_.load() == std::this_thread::get_id();
}

void DecodePool::Work(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->ready.wait(lock, [&] { return state->stop || !state->queue.empty(); });
    if (state->stop) return;
    std::shared_ptr<Lane> lane = std::move(state->queue.front());
    state->queue.pop_front();
    lane->queued_ = false;
    lane->running_ = true;
    lane->runner_ = std::this_thread::get_id();
    lock.unlock();
    lane->step_();
    lock.lock();
    lane->running_ = false;
    lane->runner_ = std::thread::id{};
    if (lane->again_ && !lane->removed_ && !state->stop) {
      // Behind the lanes that waited meanwhile; this thread or another takes
      // it when its turn comes.
      lane->again_ = false;
      lane->queued_ = true;
      state->queue.push_back(std::move(lane));
    }
    state->idle.notify_all();
  }
}

}  // namespace kerrowin
