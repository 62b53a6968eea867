#pragma once
// A recording whose client died with the file open: a child process opens
// an AVI writer, writes `pictures` small pictures with the sound between
// them and is killed before it closes the file, as a client killed while
// recording would be. Fork it before the test starts threads of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/AviWriter.h"
#include "platform/media/JpegEncoder.h"
#include "sim/camsim/TestPicture.h"

namespace test_support {

inline void WriteAviAndDie(const std::string& path, int pictures) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::media::JpegEncoder encoder(64, 48, 6);
    camsim::YuvPicture picture = camsim::MakePicture(64, 48);
    camsim::RenderTestPicture({"t", 1, true, 0, 0, 10, {}}, picture);
    const std::vector<std::uint8_t> jpeg = encoder.Encode(picture);
    const std::vector<std::uint8_t> samples(800, 0xFF);
    platform::media::AviWriter writer;
    if (!writer.Open(path, {platform::media::VideoCodec::kMjpeg, 64, 48, 10, true, 8000}, nullptr)) ::_exit(1);
    for (int i = 0; i < pictures; ++i) {
      writer.WriteVideoAt(i * 100, jpeg, i * 100);
      writer.WriteAudioAt(i * 100, samples);
    }
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was to die with its file open";
}

}  // namespace test_support
