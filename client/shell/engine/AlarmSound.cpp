#include "client/shell/engine/AlarmSound.h"

#include <algorithm>
#include <chrono>

#include "platform/media/SoundOut.h"
#include "platform/sys/ThreadName.h"

namespace {

// The longest wait between two looks at the end and the file.
constexpr std::int64_t kLookMs = 1000;
// A wait on a fake clock that does not move still ends this often.
constexpr std::int64_t kMinWaitMs = 20;

}  // namespace

AlarmSound::AlarmSound(platform::sys::Clock& clock, platform::media::SoundOut* player)
    : clock_(clock), player_(player) {}

AlarmSound::~AlarmSound() { Stop(); }

void AlarmSound::Run() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable() || stop_) return;
  thread_ = std::thread(&AlarmSound::Loop, this);
}

void AlarmSound::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void AlarmSound::Start(const std::string& file, int seconds) {
  {
    std::lock_guard lock(mutex_);
    endMs_ = clock_.TickMs() + static_cast<std::int64_t>(std::max(0, seconds)) * 1000;
    file_ = file;
  }
  wake_.notify_all();
}

void AlarmSound::Loop() {
  platform::sys::SetCurrentThreadName("vistrel-sound");
  std::string playing;  // the file the player loops; empty: silent
  std::unique_lock lock(mutex_);
  while (!stop_) {
    const std::int64_t now = clock_.TickMs();
    const bool due = now < endMs_ && !file_.empty();
    const std::string wanted = due ? file_ : std::string();
    if (wanted != playing) {
      lock.unlock();
      if (player_ != nullptr) {
        player_->Stop();
        // A file that cannot play is no error: the player says so once and
        // the end still comes at its time.
        if (!wanted.empty()) player_->PlayLoop(wanted);
      }
      playing = wanted;
      lock.lock();
      continue;
    }
    const std::int64_t wait = due ? std::clamp(endMs_ - now, kMinWaitMs, kLookMs) : kLookMs;
    wake_.wait_for(lock, std::chrono::milliseconds(wait));
  }
  lock.unlock();
  if (player_ != nullptr) player_->Stop();
}
