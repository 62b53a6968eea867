#pragma once
// The program's alarm sound, synthesised: a two-tone alarm as the bytes of a
// 16-bit PCM mono WAV file. No Qt.
#include <string>

namespace art {

inline constexpr int kAlarmSampleRate = 16000;
inline constexpr int kAlarmMilliseconds = 1200;

// Tones of 150 ms alternating between 960 Hz and 720 Hz, each faded in and
// out over 6 ms so the joins do not click.
std::string AlarmWave();

}  // namespace art
