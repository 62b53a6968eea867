#pragma once
// Camera audio to the speakers and the microphone to the camera, through SDL2
// (8 kHz, mono, 16-bit). SDL's audio subsystem is started by the first device
// opened and stopped after the last one closes.
#include <cstdint>
#include <functional>
#include <span>

namespace platform::media {

// Playback in SDL's queue mode: no callback of ours runs on SDL's thread.
// Not thread-safe: the owner serialises calls.
class AudioOutput {
 public:
  AudioOutput() = default;
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  bool Open(int sampleRate);
  void Close();
  bool IsOpen() const { return device_ != 0; }
  // Queues samples; drops what is queued first when more than half a second
  // waits, so that the sound never lags behind the picture.
  void Play(std::span<const std::int16_t> samples);

 private:
  std::uint32_t device_ = 0;
  int sampleRate_ = 8000;
};

// Capture: SDL calls `onSamples` on its audio thread with each block. Close()
// returns only when no call of `onSamples` runs any more.
class AudioInput {
 public:
  using SampleHandler = std::function<void(std::span<const std::int16_t>)>;

  AudioInput() = default;
  ~AudioInput();
  AudioInput(const AudioInput&) = delete;
  AudioInput& operator=(const AudioInput&) = delete;

  bool Open(int sampleRate, SampleHandler onSamples);
  void Close();
  bool IsOpen() const { return device_ != 0; }

 private:
  static void Callback(void* self, std::uint8_t* stream, int length);

  std::uint32_t device_ = 0;
  SampleHandler onSamples_;
};

// A thread that opened or closed an audio device calls this before it ends:
// SDL keeps state per thread that it frees only for threads of its own.
void EndAudioThread();

}  // namespace platform::media
