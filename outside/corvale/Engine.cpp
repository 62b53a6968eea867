/*
 * Starts and joins the threads that sessions and LAN endpoints share, and drives their periodic
 * work. Tickers are held weakly, so registering one does not keep it alive, and the timer thread
 * drops the expired ones as it goes.
 */
#include "outside/corvale/Engine.h"

#include "outside/corvale/Udp.h"

namespace corvale {

std::shared_ptr<Engine> Engine::Create() {
  std::shared_ptr<Engine> engine(new Engine());
  engine->wan_.Start();
  engine->lan_.Start();
  engine->media_.Start();
  engine->timer_ = std::thread([e = engine.get()] { e->RunTimer(); });
  engine->timerId_ = engine->timer_.get_id();
  return engine;
}

Engine::Engine() = default;

Engine::~Engine() { Stop(); }

void Engine::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    stop_ = true;
  }
  stopped_ = true;
  wake_.notify_all();
  if (timer_.joinable() && !OnTimerThread()) timer_.join();
  wan_.Stop();
  lan_.Stop();
  media_.Stop();
}

void Engine::AddTicker(std::weak_ptr<Ticker> ticker) {
  std::lock_guard lock(mutex_);
  tickers_.push_back(std::move(ticker));
}

void Engine::RunTimer() {
  std::unique_lock lock(mutex_);
  std::int64_t next = NowMs() + kTickMs;
  while (!stop_) {
    wake_.wait_for(lock, std::chrono::milliseconds(std::max<std::int64_t>(0, next - NowMs())));
    if (stop_) break;
    const std::int64_t now = NowMs();
    // An early or spurious wake goes back to waiting. Missed ticks are not made up: due at 1010
    // but awake at 1045, the loop calls Tick(1045) once and sets the next for 1055.
    if (now < next) continue;
    next = now + kTickMs;
    std::vector<std::shared_ptr<Ticker>> live;
    live.reserve(tickers_.size());
    // Strong references taken under the lock keep each ticker alive through its Tick, which runs
    // unlocked.
    std::erase_if(tickers_, [&](const std::weak_ptr<Ticker>& weak) {
      auto ticker = weak.lock();
      if (!ticker) return true;
      live.push_back(std::move(ticker));
      return false;
    });
    lock.unlock();
    for (const auto& ticker : live) ticker->Tick(now);
    live.clear();  // a ticker's last owner may be here: let it go outside the lock
    lock.lock();
  }
}

}  // namespace corvale
