/*
 * Builds the alarm sound in memory as a WAV file: a 44-byte header followed by little-endian
 * samples.
 */
#include "data/art/WaveFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace art {
namespace {

void PutLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string AlarmWave() {
  constexpr int kChannels = 1;
  constexpr int kBitsPerSample = 16;
  constexpr int kBlockAlign = kChannels * kBitsPerSample / 8;
  constexpr int kSamples = kAlarmSampleRate * kAlarmMilliseconds / 1000;
  constexpr int kToneSamples = kAlarmSampleRate * 150 / 1000;
  constexpr int kFadeSamples = kAlarmSampleRate * 6 / 1000;
  constexpr double kTones[] = {960.0, 720.0};
  constexpr double kLevel = 0.55 * 32767.0;

  std::string wave;
  const std::uint32_t dataBytes = kSamples * kBlockAlign;
  wave.append("RIFF");
  // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the
  // data header make 36.
  PutLe(wave, 36 + dataBytes, 4);
  wave.append("WAVE");
  wave.append("fmt ");
  PutLe(wave, 16, 4);
  PutLe(wave, 1, 2);  // PCM
  PutLe(wave, kChannels, 2);
  PutLe(wave, kAlarmSampleRate, 4);
  PutLe(wave, kAlarmSampleRate * kBlockAlign, 4);
  PutLe(wave, kBlockAlign, 2);
  PutLe(wave, kBitsPerSample, 2);
  wave.append("data");
  PutLe(wave, dataBytes, 4);

  double phase = 0;
  for (int i = 0; i < kSamples; ++i) {
    const int inTone = i % kToneSamples;
    const double frequency = kTones[(i / kToneSamples) % 2];
    // The phase runs on across tone changes, so the wave does not jump where the frequency
    // switches.
    phase += 2 * M_PI * frequency / kAlarmSampleRate;
    // Counts the samples to the nearer end of the tone; 48 of the 96 fade samples give an envelope
    // of 0.5.
    const int edge = std::min(inTone, kToneSamples - 1 - inTone);
    const double envelope = std::min(1.0, static_cast<double>(edge) / kFadeSamples);
    // A touch of the third harmonic gives the tone an edge without harshness.
    const double value = std::sin(phase) + 0.18 * std::sin(3 * phase);
    // The two sines sum to at most 1.18, so dividing by it keeps peaks within kLevel.
    const auto sample = static_cast<std::int16_t>(std::lround(kLevel / 1.18 * envelope * value));
    PutLe(wave, static_cast<std::uint16_t>(sample), 2);
  }
  return wave;
}

}  // namespace art
