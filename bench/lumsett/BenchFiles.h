#pragma once
// The recordings the player benchmark plays: the simulated camera's test
// picture, JPEG-coded and written by the device library's AVI writer at
// generated times, each picture carrying its frame number as a row of light
// and dark blocks that survive coding and scaling.
#include <cstdint>
#include <string>

#include "platform/media/VideoFrame.h"
#include "platform/media/YuvPicture.h"

namespace lumsett_bench {

struct RecordingSpec {
  std::string path;
  int width = 640;
  int height = 360;
  int frameRate = 25;
  int seconds = 60;
};

// Writes the recording unless a file of that name with the right number of
// pictures is there already (the benchmark keeps its files for the next run).
// False with a reason in `error`.
bool MakeRecording(const RecordingSpec& spec, std::string* error);

// The number of pictures the file's index lists; -1 when it cannot be read.
std::int64_t IndexedPictures(const std::string& path);

// Cuts the file's index off (as a power loss before the close does); false
// when it has none.
bool RemoveIndex(const std::string& path, std::string* error);

// The frame number drawn into a picture of the source size, and read back
// from a frame the player delivered at any size (-1: not readable).
void DrawFrameNumber(platform::media::YuvPicture& picture, int number);
int ReadFrameNumber(const platform::media::VideoFrame& frame);

}  // namespace lumsett_bench
