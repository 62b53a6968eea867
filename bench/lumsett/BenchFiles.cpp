/*
 * Draws a picture's number into it as light and dark blocks, reads such a number back from a
 * decoded frame, and makes, checks and cuts the AVI files that hold these pictures. MakeRecording
 * renders, numbers, codes and writes one picture after another, and skips the work when
 * IndexedPictures already counts enough of them. That count and RemoveIndex both rest on
 * FindIndex, which walks the file's chunks. Drawing and reading share the block constants and the
 * marker pattern, so a change to one side needs the same change on the other.
 */
#include "bench/lumsett/BenchFiles.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/media/AviWriter.h"
#include "platform/media/JpegEncoder.h"
#include "sim/camsim/TestPicture.h"

namespace lumsett_bench {
namespace {

// The row of blocks: 24 block widths across the middle of the picture, four
// marker blocks (light, dark, light, dark) and then 16 bits, highest first.
constexpr int kColumns = 24;
constexpr int kMarkers = 4;
// Sixteen bits carry the numbers 0 to 65535. At 25 pictures a second that lasts 2621 s, at 10 a
// second 6553 s.
constexpr int kBits = 16;
constexpr std::uint8_t kLight = 235;
constexpr std::uint8_t kDark = 16;

// Block 4 holds bit 15 and block 19 holds bit 0. The number 5 (bits 2 and 0) therefore lights
// blocks 17 and 19 besides the markers 0 and 2.
bool BlockIsLight(int block, int number) {
  if (block < kMarkers) return block % 2 == 0;
  return ((number >> (kBits - 1 - (block - kMarkers))) & 1) != 0;
}

// RIFF sizes are little-endian. Each byte is widened before its shift, so that the top one cannot
// run into the sign bit of an int.
std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The offset and size of the first RIFF part's top-level "idx1" chunk.
bool FindIndex(std::ifstream& file, std::uint64_t& offset, std::uint32_t& size) {
  unsigned char head[12];
  if (!file.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "RIFF", 4) != 0) return false;
  // The size field counts neither the "RIFF" tag nor itself, hence the 8.
  const std::uint64_t end = 8 + static_cast<std::uint64_t>(Le32(head + 4));
  std::uint64_t at = 12;
  while (at + 8 <= end) {
    file.seekg(static_cast<std::streamoff>(at));
    unsigned char chunk[8];
    if (!file.read(reinterpret_cast<char*>(chunk), 8)) return false;
    const std::uint32_t length = Le32(chunk + 4);
    if (std::memcmp(chunk, "idx1", 4) == 0) {
      offset = at;
      size = length;
      return true;
    }
    // Chunks are padded to an even length and the size leaves the padding byte out: a length of 5
    // moves on by 8 + 5 + 1 = 14.
    at += 8 + length + (length & 1);
  }
  return false;
}

}  // namespace

void DrawFrameNumber(platform::media::YuvPicture& p, int number) {
  const int blockWidth = p.width / kColumns;
  // The band lies across the middle row, the one ReadFrameNumber samples: at a height of 360 it
  // covers rows 162 to 197, and the sample is taken at 180.
  const int top = p.height * 45 / 100;
  const int height = p.height / 10;
  for (int block = 0; block < kMarkers + kBits; ++block) {
    const std::uint8_t luma = BlockIsLight(block, number) ? kLight : kDark;
    for (int y = top; y < top + height; ++y) {
      std::memset(p.y.data() + static_cast<std::size_t>(y) * p.width + block * blockWidth, luma,
                  static_cast<std::size_t>(blockWidth));
    }
    // No colour under the blocks, so that their brightness reads plainly.
    for (int y = top / 2; y < (top + height) / 2; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * (p.width / 2) + block * blockWidth / 2;
      // 128 is the neutral value of both colour planes, which have half the width and height of
      // the brightness plane.
      std::memset(p.u.data() + row, 128, static_cast<std::size_t>(blockWidth / 2));
      std::memset(p.v.data() + row, 128, static_cast<std::size_t>(blockWidth / 2));
    }
  }
}

int ReadFrameNumber(const platform::media::VideoFrame& frame) {
  if (frame.width < kColumns || frame.height < 10) return -1;
  const int y = frame.height / 2;
  int number = 0;
  for (int block = 0; block < kMarkers + kBits; ++block) {
    const int x = (2 * block + 1) * frame.width / (2 * kColumns);
    const std::uint8_t* pixel = frame.Row(y) + 4 * x;  // B, G, R, X
    const bool light = 0.114 * pixel[0] + 0.587 * pixel[1] + 0.299 * pixel[2] > 128;
    if (block < kMarkers) {
      // A wrong marker means that the frame carries no readable row, so no number is made up from
      // whatever is there.
      if (light != (block % 2 == 0)) return -1;
      continue;
    }
    // The first bit read ends up highest. For 5 the last three blocks are light, dark, light, and
    // the number grows 1, 2, 5.
    number = (number << 1) | (light ? 1 : 0);
  }
  return number;
}

std::int64_t IndexedPictures(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  if (!file || !FindIndex(file, offset, size)) return -1;
  // The offset is that of the chunk's header, so 8 bytes of tag and size are passed over to reach
  // the entries.
  file.seekg(static_cast<std::streamoff>(offset + 8));
  std::int64_t pictures = 0;
  std::array<unsigned char, 16> entry{};
  for (std::uint32_t read = 0; read + 16 <= size; read += 16) {
    if (!file.read(reinterpret_cast<char*>(entry.data()), 16)) return -1;
    // Each 16-byte entry starts with its chunk's tag, two stream digits and a type. "dc" and "db"
    // are video; sound ("wb") is not counted.
    if (entry[2] == 'd' && (entry[3] == 'c' || entry[3] == 'b')) ++pictures;
  }
  return pictures;
}

bool RemoveIndex(const std::string& path, std::string* error) {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  {
    std::ifstream file(path, std::ios::binary);
    if (!file || !FindIndex(file, offset, size)) {
      if (error) *error = path + " has no index";
      return false;
    }
  }
  // Everything from the index's header onward goes, while the sizes in the RIFF header stay as
  // they were. A second call finds the file ending where the chunk should start and reports no
  // index.
  if (::truncate(path.c_str(), static_cast<off_t>(offset)) != 0) {
    if (error) *error = "cannot cut " + path;
    return false;
  }
  return true;
}

bool MakeRecording(const RecordingSpec& spec, std::string* error) {
  const std::int64_t pictures = static_cast<std::int64_t>(spec.frameRate) * spec.seconds;
  // Only the count is compared: 25 pictures a second for 260 s ask for 6500 entries, and a file
  // with that many is kept whatever its picture size.
  if (IndexedPictures(spec.path) == pictures) return true;
  std::filesystem::create_directories(std::filesystem::path(spec.path).parent_path());
  platform::media::AviWriter writer;
  platform::media::AviFormat format;
  format.width = spec.width;
  format.height = spec.height;
  format.frameRate = spec.frameRate;
  if (!writer.Open(spec.path, format, error)) return false;
  platform::media::JpegEncoder encoder(spec.width, spec.height, 6);
  platform::media::YuvPicture picture = camsim::MakePicture(spec.width, spec.height);
  camsim::PictureText text;
  text.cameraName = "bench";
  text.mainStream = spec.width >= 1280;
  text.frameRate = spec.frameRate;
  // A fixed start instead of the clock, so that the same recording carries the same times whenever
  // it is made.
  const std::int64_t startMs = 1'700'000'000'000;
  for (std::int64_t i = 0; i < pictures; ++i) {
    text.frameNumber = i;
    // Multiplied before dividing, so that rounding never adds up: at 30 a second the offsets are
    // 0, 33, 66, 100 ms.
    text.wallMs = startMs + i * 1000 / spec.frameRate;
    camsim::RenderTestPicture(text, picture);
    // Drawn after the render, so that the blocks lie on top of the test picture.
    DrawFrameNumber(picture, static_cast<int>(i));
    const std::vector<std::uint8_t> jpeg = encoder.Encode(picture);
    if (jpeg.empty() || !writer.WriteVideoAt(text.wallMs, jpeg, text.wallMs)) {
      if (error) *error = "cannot write picture " + std::to_string(i) + " of " + spec.path;
      return false;
    }
    // Progress for every ten minutes of recording, which is every 15000 pictures at 25 a second.
    if (i % (spec.frameRate * 600) == 0 && i > 0) {
      std::fprintf(stderr, "  %s: %lld of %lld pictures\n", spec.path.c_str(), static_cast<long long>(i),
                   static_cast<long long>(pictures));
    }
  }
  if (!writer.Close()) {
    if (error) *error = "cannot close " + spec.path;
    return false;
  }
  return true;
}

}  // namespace lumsett_bench
