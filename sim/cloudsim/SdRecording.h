#pragma once
// A recording on a virtual device's SD card, in the card's stream form: a
// 10240-byte file head, a USER block, then frames (a 24-byte head of six
// little-endian words - word 0 begins with 00 00 01, word 2 the time, word 3
// the payload length - and the payload, whose first word is a media block
// head) with an IDEX block after every fourth frame. A corrupt recording
// mixes in heads with impossible lengths, junk and a cut-off frame.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/cloudsim/Model.h"

namespace cloudsim {

inline constexpr std::size_t kSdHeadBytes = 10240;
inline constexpr std::size_t kSdFrameHeadBytes = 24;
inline constexpr std::size_t kSdIndexBytes = 16;
inline constexpr std::size_t kSdUserBytes = 72;

struct SdFrame {
  std::uint32_t word2 = 0;
  std::vector<std::uint8_t> payload;  // its first two bytes are the block head word
};

struct SdRecording {
  std::vector<std::uint8_t> bytes;  // the whole stream, as downloaded
  std::vector<SdFrame> frames;      // the good frames, in order
};

// Deterministic for a device, recording and serial; the pictures are the
// test picture at 320x180 as JPEG.
SdRecording MakeSdRecording(const std::string& title, std::uint32_t serial, const RecordingConfig& recording);

}  // namespace cloudsim
