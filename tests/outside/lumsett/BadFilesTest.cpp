// Damaged and wrong files: each plays what ffprobe reads of it or is refused
// with its named error, in bounded time, and nothing crashes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "outside/lumsett/Lumsett.h"
#include "sim/camsim/Camera.h"
#include "tests/outside/lumsett/LumsettTestSupport.h"
#include "tests/support/KerrowinRecorder.h"

namespace lumsett_test {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
std::size_t Find(const std::string& bytes, const char* tag, std::size_t from = 0) {
  const std::size_t at = bytes.find(tag, from);
  EXPECT_NE(at, std::string::npos) << tag;
  return at == std::string::npos ? 0 : at;
}

// Plays the file to its end at normal speed on the stepped clock; the
// pictures shown and dropped.
struct Played {
  int result = LUMSETT_OK;
  std::uint32_t shown = 0;
  std::uint32_t dropped = 0;
  bool ended = false;
};
Played PlayToTheEnd(const std::string& path) {
  Played played;
  MessageLog log;
  TestSink sink(80, 60);
  FileHandle handle;
  const auto started = std::chrono::steady_clock::now();
  played.result = LumsettOpenFile(path.c_str(), handle.Out());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "open took too long";
  if (played.result != LUMSETT_OK) return played;
  std::uint32_t length = 0;
  EXPECT_EQ(LumsettGetLength(handle, &length), LUMSETT_OK);
  EXPECT_EQ(LumsettSetMsgCallback(handle, &MessageLog::Callback, log.User()), LUMSETT_OK);
  EXPECT_EQ(LumsettPlay(handle, &sink), LUMSETT_OK);
  for (std::uint32_t t = 0; t < (length + 2) * 10 && log.Count(LUMSETT_MSG_END_OF_FILE) == 0; ++t) {
    Advance(100000, 20000);
  }
  played.ended = log.Count(LUMSETT_MSG_END_OF_FILE) == 1;
  const LumsettPlayInfo info = InfoOf(handle);
  played.shown = info.picturesShown;
  played.dropped = info.picturesDropped;
  EXPECT_EQ(PositionOf(handle), length);
  return played;
}

class BadFilesTest : public ::testing::Test {
 protected:
  LibraryScope library_;
};

TEST_F(BadFilesTest, DamagedRecordingsPlayWhatIsReadableOrGiveTheirError) {
  const std::string good = ReadAll(TheRecordings().main);
  ASSERT_GT(good.size(), 10000u);
  const auto folder = ScratchFolder("bad");
  const std::size_t movi = Find(good, "movi");
  const std::size_t index = Find(good, "idx1", movi);
  const std::size_t firstPicture = Find(good, "00dc", movi);

  std::mt19937 random(20261215);
  auto flipped = good;
  for (int i = 0; i < 40; ++i) {
    const std::size_t at = firstPicture + random() % (index - firstPicture);
    flipped[at] = static_cast<char>(flipped[at] ^ (1 << (random() % 8)));
  }
  auto zeroed = good;
  for (const double where : {0.3, 0.5, 0.7}) {
    const auto at = static_cast<std::size_t>(static_cast<double>(index) * where);
    std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(at), zeroed.begin() + static_cast<std::ptrdiff_t>(at + 5000),
              '\0');
  }

  struct Case {
    const char* what;
    std::string bytes;
    int error;  // LUMSETT_OK: plays
  };
  const Case cases[] = {
      {"cut in the header", good.substr(0, 300), LUMSETT_ERR_NOT_AVI},
      {"cut before the first picture", good.substr(0, firstPicture + 6), LUMSETT_ERR_NO_VIDEO},
      {"cut in the first picture", good.substr(0, firstPicture + 100), LUMSETT_OK},
      {"cut mid-file", good.substr(0, index / 2 + 7), LUMSETT_OK},
      {"cut in the index", good.substr(0, index + 8 + 16 * 30 + 5), LUMSETT_OK},
      {"index removed", good.substr(0, index), LUMSETT_OK},
      {"zeroed stretches", zeroed, LUMSETT_OK},
      {"seeded byte flips", flipped, LUMSETT_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = folder / (std::string(c.what) + ".avi");
    WriteAll(path, c.bytes);
    const Played played = PlayToTheEnd(path.string());
    ASSERT_EQ(played.result, c.error);
    if (c.error != LUMSETT_OK) continue;
    const Probe probe = RunFfprobe(path.string());
    EXPECT_TRUE(played.ended);
    EXPECT_EQ(static_cast<int>(played.shown + played.dropped), probe.packets);
    EXPECT_EQ(static_cast<int>(played.shown), probe.frames);
  }
}

TEST_F(BadFilesTest, ACopyTakenWhileTheDeviceLibraryWritesPlays) {
  camsim::CameraConfig config;
  config.discovery = false;
  config.frameRate = 10;
  config.mainWidth = 320;
  config.mainHeight = 240;
  camsim::Camera camera(config);
  ASSERT_TRUE(camera.Start());
  const auto folder = ScratchFolder("writing");
  const std::string path = (folder / "live.avi").string();
  std::string error;
  bool recorded = false;
  std::thread recorder([&] {
    recorded = test_support::KerrowinRecorder::Record({{&camera, 1, KERROWIN_STREAM_MAIN, path, 7}}, &error);
  });
  // Half way through: no index yet, sizes not written.
  std::this_thread::sleep_for(5s);
  const auto copy = folder / "copy.avi";
  const std::string written = ReadAll(path);
  WriteAll(copy, written);
  recorder.join();
  ASSERT_GT(written.size(), 40000u);
  ASSERT_TRUE(recorded) << error;
  const Played played = PlayToTheEnd(copy.string());
  ASSERT_EQ(played.result, LUMSETT_OK);
  const Probe probe = RunFfprobe(copy.string());
  EXPECT_GT(probe.packets, 5);
  EXPECT_EQ(static_cast<int>(played.shown + played.dropped), probe.packets);
}

TEST_F(BadFilesTest, WhatIsNoRecordingIsRefusedByName) {
  const auto folder = ScratchFolder("wrong");
  // A JPEG named .avi, and a Matroska file made by the ffmpeg program.
  ASSERT_EQ(std::system(("ffmpeg -v quiet -f lavfi -i testsrc=size=64x48:rate=5 -t 1 -y '" +
                         (folder / "a.mkv").string() + "' && ffmpeg -v quiet -f lavfi -i testsrc=size=64x48 "
                                                         "-frames:v 1 -y '" +
                         (folder / "p.jpg").string() + "'")
                            .c_str()),
            0);
  std::filesystem::rename(folder / "a.mkv", folder / "matroska.avi");
  std::filesystem::rename(folder / "p.jpg", folder / "picture.avi");
  WriteAll(folder / "empty.avi", "");
  std::filesystem::create_directory(folder / "folder.avi");
  ::mkfifo((folder / "fifo.avi").c_str(), 0600);
  struct Case {
    const char* name;
    int error;
  };
  const Case cases[] = {
      {"picture.avi", LUMSETT_ERR_NOT_AVI}, {"matroska.avi", LUMSETT_ERR_NOT_AVI}, {"empty.avi", LUMSETT_ERR_NOT_AVI},
      {"folder.avi", LUMSETT_ERR_CANNOT_OPEN}, {"fifo.avi", LUMSETT_ERR_CANNOT_OPEN}, {"missing.avi", LUMSETT_ERR_CANNOT_OPEN},
  };
  for (const Case& c : cases) {
    LumsettHandle handle = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(LumsettOpenFile((folder / c.name).c_str(), &handle), c.error) << c.name;
    EXPECT_EQ(handle, 0) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
  }
  if (::geteuid() != 0) {  // root reads any file
    WriteAll(folder / "locked.avi", ReadAll(TheRecordings().main));
    ::chmod((folder / "locked.avi").c_str(), 0);
    LumsettHandle handle = 0;
    EXPECT_EQ(LumsettOpenFile((folder / "locked.avi").c_str(), &handle), LUMSETT_ERR_CANNOT_OPEN);
  }
}

}  // namespace
}  // namespace lumsett_test
