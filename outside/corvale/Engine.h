#pragma once
// The threads of one cloud core: the receive thread (cloud sessions), the LAN
// receive thread, the timer thread and the media thread. Sessions and LAN
// endpoints are made on an engine; one process can run many engines, and one
// engine many sessions (the simulated service and the benchmark do).
//
// Thread: the timer thread calls Tick on every registered ticker every 10 ms.
// Lock: mutex_ guards tickers_ and stop_; Tick runs outside it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "outside/corvale/MediaHost.h"
#include "outside/corvale/ReceiveLoop.h"

namespace corvale {

class Ticker {
 public:
  virtual ~Ticker() = default;
  virtual void Tick(std::int64_t nowMs) = 0;
};

class Engine {
 public:
  static constexpr int kTickMs = 10;

  // Starts the four threads.
  static std::shared_ptr<Engine> Create();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Joins the threads; sessions and endpoints made on the engine stop working.
  // Call it with no session callback or device operation running on this
  // thread.
  void Stop();
  bool Running() const { return !stopped_.load(); }

  ReceiveLoop& Wan() { return wan_; }
  ReceiveLoop& Lan() { return lan_; }
  MediaHost& Media() { return media_; }

  void AddTicker(std::weak_ptr<Ticker> ticker);
  // A number that names one owner of media calls (a session or a LAN link).
  std::uint64_t NextOwner() { return nextOwner_.fetch_add(1) + 1; }
  bool OnTimerThread() const { return std::this_thread::get_id() == timerId_; }

 private:
  Engine();
  void RunTimer();

  ReceiveLoop wan_;
  ReceiveLoop lan_;
  MediaHost media_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::weak_ptr<Ticker>> tickers_;
  bool stop_ = false;
  std::atomic<bool> stopped_{false};
  std::atomic<std::uint64_t> nextOwner_{0};
  std::thread timer_;
  std::thread::id timerId_;
};

}  // namespace corvale
