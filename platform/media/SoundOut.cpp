/*
 * Turns a WAV file into 16-bit mono samples and repeats them on a sound device from a background
 * thread. PlayLoop ends the previous feeder, loads the file on the caller's thread, then moves the
 * samples into a new feeder, which alone uses them from then on. Stop and the feeder share stop_,
 * guarded by mutex_ and signalled through wake_.
 */
#include "platform/media/SoundOut.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>
#include <string>

#include "platform/media/Audio.h"
#include "platform/sys/Log.h"

namespace platform::media {
namespace {

// How much sound is handed to the device at a time, and how often.
constexpr auto kFeedStep = std::chrono::milliseconds(100);
// WAV files larger than this are not taken (an alarm sound is seconds long).
constexpr std::uintmax_t kMaxWavBytes = 64u << 20;

}  // namespace

bool LoadWavMono16(const std::filesystem::path& file, std::vector<std::int16_t>& samples, int& sampleRate) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error || size == 0 || size > kMaxWavBytes) return false;
  SDL_AudioSpec spec{};
  std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
  if (SDL_LoadWAV(file.string().c_str(), &spec, &data, &length) == nullptr) return false;
  if (data == nullptr || length == 0) {
    SDL_FreeWAV(data);
    return false;
  }
  SDL_AudioCVT convert{};
  const int built = SDL_BuildAudioCVT(&convert, spec.format, spec.channels, spec.freq, AUDIO_S16SYS, 1, spec.freq);
  bool ok = built >= 0;
  if (ok) {
    // SDL converts in place, so the buffer must hold len_mult times the input: 8-bit mono doubles
    // on its way to 16 bits.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(length) * static_cast<std::size_t>(std::max(1, convert.len_mult)));
    std::memcpy(buffer.data(), data, length);
    convert.buf = buffer.data();
    convert.len = static_cast<int>(length);
    ok = built == 0 || SDL_ConvertAudio(&convert) == 0;
    // With built at 0 nothing was converted and the input length stands; otherwise 4000 bytes of
    // 16-bit stereo become 2000, which is 1000 samples.
    const std::size_t bytes = built == 0 ? length : static_cast<std::size_t>(convert.len_cvt);
    samples.resize(bytes / sizeof(std::int16_t));
    if (ok) std::memcpy(samples.data(), buffer.data(), samples.size() * sizeof(std::int16_t));
  }
  SDL_FreeWAV(data);
  sampleRate = spec.freq;
  return ok && !samples.empty() && sampleRate > 0;
}

WavLoopPlayer::~WavLoopPlayer() { Stop(); }

bool WavLoopPlayer::PlayLoop(const std::filesystem::path& file) {
  Stop();
  std::vector<std::int16_t> samples;
  int sampleRate = 0;
  if (!LoadWavMono16(file, samples, sampleRate)) {
    platform::sys::LogWarning("alarm sound: cannot load \"" + file.string() + "\"");
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
  }
  feeder_ = std::thread(&WavLoopPlayer::Feed, this, std::move(samples), sampleRate);
  return true;
}

void WavLoopPlayer::Stop() {
  if (!feeder_.joinable()) return;
  {
    // Set under the lock, so the change cannot fall between the feeder's check and its wait and
    // lose the wake-up.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  feeder_.join();
}

void WavLoopPlayer::Feed(std::vector<std::int16_t> samples, int sampleRate) {
  {
    AudioOutput output;
    if (!output.Open(sampleRate)) {
      if (!warnedNoDevice_.exchange(true)) platform::sys::LogWarning("alarm sound: no sound device");
    } else {
      const std::size_t step = std::max<std::size_t>(1, static_cast<std::size_t>(sampleRate) / 10);
      std::size_t position = 0;
      std::unique_lock lock(mutex_);
      while (!stop_) {
        lock.unlock();
        // The last piece of a round is shorter: 10000 samples at 44100 Hz go out as 4410, 4410 and
        // 1180, then position wraps to 0. The loader refuses empty results, so the modulo has a
        // nonzero divisor.
        const std::size_t count = std::min(step, samples.size() - position);
        output.Play(std::span<const std::int16_t>(samples).subspan(position, count));
        position = (position + count) % samples.size();
        lock.lock();
        wake_.wait_for(lock, kFeedStep, [this] { return stop_; });
      }
    }
  }
  // Runs on the feeding thread once the block above has destroyed output.
  EndAudioThread();
}

}  // namespace platform::media
