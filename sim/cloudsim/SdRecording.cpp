/*
 * Builds a card recording in memory: file head, USER block, then numbered test pictures encoded as
 * JPEG, each behind a frame head. One writer collects the byte stream, while the good frames are
 * also kept apart so that a reader's result can be compared with them. For a corrupt recording,
 * damaged pieces go into the stream but not into that list.
 */
#include "sim/cloudsim/SdRecording.h"

#include <cstring>

#include "outside/corvale/BlockHead.h"
#include "platform/media/JpegEncoder.h"
#include "platform/sys/LittleEndian.h"
#include "sim/camsim/TestPicture.h"
#include "sim/cloudsim/FrameCode.h"

namespace cloudsim {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;

// A filler of 0 marks a good frame: word 1 carries the index and words 4 and 5 are zero. Any other
// filler replaces all three, and the index is ignored. Four bytes and five words make the 24 of
// kSdFrameHeadBytes.
void FrameHead(platform::sys::LeWriter& w, std::uint32_t index, std::uint32_t word2, std::uint32_t length,
               std::uint32_t filler) {
  w.U8(0x00);
  w.U8(0x00);
  w.U8(0x01);
  w.U8(0xFC);
  w.U32(filler == 0 ? index : filler);
  w.U32(word2);
  w.U32(length);
  w.U32(filler);
  w.U32(filler);
}

// `size` counts the four letters too, so it must be at least 4 for the block to have that length.
void Block(platform::sys::LeWriter& w, const char* letters, std::size_t size, std::uint8_t fill) {
  w.Raw(std::string_view(letters, 4));
  for (std::size_t i = 4; i < size; ++i) w.U8(fill);
}

}  // namespace

SdRecording MakeSdRecording(const std::string& title, std::uint32_t serial, const RecordingConfig& recording) {
  SdRecording out;
  platform::sys::LeWriter w(kSdHeadBytes + static_cast<std::size_t>(recording.frames) * 8000);
  // The file head: a name and zeros.
  std::string head = "ZYVREC1 " + title + " " + recording.name;
  // Pads or cuts to the exact head size, so the USER block starts at byte 10240 however long the
  // title is.
  head.resize(kSdHeadBytes, '\0');
  w.Raw(head);
  Block(w, "USER", kSdUserBytes, 0x20);

  platform::media::JpegEncoder encoder(kWidth, kHeight, 8);
  camsim::YuvPicture picture = camsim::MakePicture(kWidth, kHeight);
  const auto frame = [&](std::uint32_t index) {
    camsim::PictureText text;
    text.cameraName = title;
    // A fixed base, not the clock, keeps the pictures the same from run to run; the 100 ms steps
    // match word2.
    text.wallMs = 1'704'081'600'000LL + index * 100;
    text.frameNumber = index;
    camsim::RenderTestPicture(text, picture);
    DrawFrameCode(picture, FrameCode{index, serial});
    const std::vector<std::uint8_t> jpeg = encoder.Encode(picture);
    corvale::BlockHead blockHead;
    blockHead.key = 1;
    blockHead.codec = corvale::kBlockCodecJpeg;
    const std::uint16_t word = corvale::EncodeHeadWord(blockHead);
    SdFrame f;
    f.word2 = index * 100;
    // The head word goes in low byte first and counts towards the payload length, which is
    // therefore the JPEG size plus 2.
    f.payload.push_back(static_cast<std::uint8_t>(word));
    f.payload.push_back(static_cast<std::uint8_t>(word >> 8));
    f.payload.insert(f.payload.end(), jpeg.begin(), jpeg.end());
    FrameHead(w, index, f.word2, static_cast<std::uint32_t>(f.payload.size()), 0);
    w.Raw(f.payload);
    out.frames.push_back(std::move(f));
  };

  for (int i = 0; i < recording.frames; ++i) {
    frame(static_cast<std::uint32_t>(i));
    // Ten frames get two index blocks, after frames 3 and 7; a last group of fewer than four gets
    // none.
    if (i % 4 == 3) Block(w, "IDEX", kSdIndexBytes, 0x11);
    if (recording.corrupt) {
      // Between good frames: heads whose lengths no frame can have, a frame
      // too short to carry its head word, and junk without start codes.
      switch (i % 4) {
        case 0:
          FrameHead(w, 0, 0x55555555, 0, 0x55555555);
          break;
        case 1:
          FrameHead(w, 0, 0x55555555, 0xFFFFFFF0u, 0x55555555);
          break;
        case 2:
          FrameHead(w, 0, 0x55555555, 1, 0x55555555);
          w.U8(0x77);
          break;
        default:
          for (int j = 0; j < 300; ++j) w.U8(0xA5);
          break;
      }
    }
  }
  if (recording.corrupt) {
    // A frame cut off by the end of the file.
    FrameHead(w, 0, 0x55555555, 5000, 0x55555555);
    for (int j = 0; j < 100; ++j) w.U8(0x33);
  }
  out.bytes = w.Take();
  return out;
}

}  // namespace cloudsim
