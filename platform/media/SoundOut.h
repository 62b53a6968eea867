#pragma once
// A looping sound-file player: the alarm sound. A WAV file is loaded whole,
// converted to 16-bit mono and fed to an AudioOutput of its own in a loop
// until Stop or the next Play.
//
// Thread: the player owns one feeding thread while a sound plays; it alone
// opens, feeds and closes the audio device. Play and Stop are called from one
// thread (the alarm-sound thread) and join the feeder before they return.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::media {

// What the alarm sound needs of a player; tests give one that records calls.
class SoundOut {
 public:
  virtual ~SoundOut() = default;
  // Plays the file in a loop. No sound device or an unloadable file is no
  // error for the caller: a warning line, and false. A player that finds no
  // sound device says so once: every later alarm would say it again.
  virtual bool PlayLoop(const std::filesystem::path& file) = 0;
  // Stops what plays; nothing when nothing plays.
  virtual void Stop() = 0;
};

class WavLoopPlayer final : public SoundOut {
 public:
  WavLoopPlayer() = default;
  ~WavLoopPlayer() override;
  WavLoopPlayer(const WavLoopPlayer&) = delete;
  WavLoopPlayer& operator=(const WavLoopPlayer&) = delete;

  bool PlayLoop(const std::filesystem::path& file) override;
  void Stop() override;

 private:
  void Feed(std::vector<std::int16_t> samples, int sampleRate);

  std::mutex mutex_;               // guards stop_ for the feeder's wait
  std::condition_variable wake_;
  bool stop_ = false;
  // Set by the feeder that first found no sound device; feeders run one at
  // a time (each Play joins the last).
  std::atomic<bool> warnedNoDevice_{false};
  std::thread feeder_;
};

// Loads a WAV file as 16-bit mono samples at its own rate; false when the
// file cannot be read or converted.
bool LoadWavMono16(const std::filesystem::path& file, std::vector<std::int16_t>& samples, int& sampleRate);

}  // namespace platform::media
