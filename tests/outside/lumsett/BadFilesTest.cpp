// Damaged and wrong files: each plays what ffprobe reads of it or is refused
// with its named error, in bounded time, and nothing crashes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "outside/lumsett/Lumsett.h"
#include "sim/camsim/Camera.h"
#include "tests/outside/lumsett/LumsettTestSupport.h"
#include "tests/support/KerrowinRecorder.h"
#include "tests/support/SmallCamera.h"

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

// Opens a file on a thread of its own and waits a generous bound for the
// answer, so that an open that never returns fails by name instead of
// hanging the program; how fast an open is belongs to bench/lumsett. The
// thread owns what it touches, so a hung one can be left behind.
std::optional<int> OpenWithinBound(const std::string& path, LumsettHandle* handle) {
  struct Call {
    std::promise<int> result;
    LumsettHandle handle = 0;
  };
  auto call = std::make_shared<Call>();
  std::future<int> answer = call->result.get_future();
  std::thread([call, path] { call->result.set_value(LumsettOpenFile(path.c_str(), &call->handle)); }).detach();
  if (answer.wait_for(120s) != std::future_status::ready) {
    ADD_FAILURE() << "the open of " << path << " did not return";
    return std::nullopt;
  }
  *handle = call->handle;
  return answer.get();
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
  const std::optional<int> opened = OpenWithinBound(path, handle.Out());
  played.result = opened.value_or(LUMSETT_ERR_CANNOT_OPEN);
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

  // Flips land inside the chunks' payloads: they damage pictures and sound,
  // which player and ffprobe then decode alike. A flip in a chunk's head
  // leaves each its own guess of the file's layout, and the recording differs
  // from run to run, so such a case would compare two guesses (damaged heads
  // are the zeroed stretches' case).
  std::vector<std::pair<std::size_t, std::size_t>> payloads;  // start, size
  for (std::size_t at = firstPicture; at + 8 <= index;) {
    std::uint32_t size = 0;
    std::memcpy(&size, good.data() + at + 4, sizeof size);
    if (size > index - at - 8) break;
    if (size > 0) payloads.emplace_back(at + 8, size);
    at += 8 + size + (size & 1);
  }
  ASSERT_GT(payloads.size(), 10u);
  std::mt19937 random(20261215);
  auto flipped = good;
  for (int i = 0; i < 40; ++i) {
    const auto& [start, size] = payloads[random() % payloads.size()];
    const std::size_t at = start + random() % size;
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
    // The intact index still names pictures whose chunk heads are gone. The
    // player, when it keeps the index, counts them as dropped; ffprobe reads
    // the file front to back and never sees them. Whether the zeroes land on
    // a picture's head depends on the recording's layout, which differs from
    // run to run.
    bool headsGone = false;
  };
  const Case cases[] = {
      {"cut in the header", good.substr(0, 300), LUMSETT_ERR_NOT_AVI},
      {"cut before the first picture", good.substr(0, firstPicture + 6), LUMSETT_ERR_NO_VIDEO},
      {"cut in the first picture", good.substr(0, firstPicture + 100), LUMSETT_OK},
      {"cut mid-file", good.substr(0, index / 2 + 7), LUMSETT_OK},
      {"cut in the index", good.substr(0, index + 8 + 16 * 30 + 5), LUMSETT_OK},
      {"index removed", good.substr(0, index), LUMSETT_OK},
      {"zeroed stretches", zeroed, LUMSETT_OK, true},
      {"seeded byte flips", flipped, LUMSETT_OK},
  };
  const Probe intact = RunFfprobe(TheRecordings().main);
  ASSERT_GT(intact.packets, 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = folder / (std::string(c.what) + ".avi");
    WriteAll(path, c.bytes);
    const Played played = PlayToTheEnd(path.string());
    ASSERT_EQ(played.result, c.error);
    if (c.error != LUMSETT_OK) continue;
    const Probe probe = RunFfprobe(path.string());
    EXPECT_TRUE(played.ended);
    const int counted = static_cast<int>(played.shown + played.dropped);
    if (c.headsGone) {
      // Every picture ffprobe reads, and no more than the file held.
      EXPECT_GE(counted, probe.packets);
      EXPECT_LE(counted, intact.packets);
    } else {
      EXPECT_EQ(counted, probe.packets);
    }
    EXPECT_EQ(static_cast<int>(played.shown), probe.frames);
  }
}

// Reads a file the device library is writing until `pictures` pictures are
// in it, however slowly the machine runs (two minutes at most), or the
// writer is done; what was read last.
std::string ReadOnceItHolds(const std::string& path, int pictures, const std::function<bool()>& writing) {
  auto count = [](const std::string& bytes) {
    int n = 0;
    for (std::size_t at = bytes.find("00dc"); at != std::string::npos; at = bytes.find("00dc", at + 4)) ++n;
    return n;
  };
  std::string bytes;
  const auto giveUp = std::chrono::steady_clock::now() + 120s;
  while (writing() && std::chrono::steady_clock::now() < giveUp) {
    bytes = ReadAll(path);
    if (count(bytes) >= pictures) break;
    std::this_thread::sleep_for(50ms);
  }
  return bytes;
}

// The video packets ffprobe reads at or after byte `from` of the file.
int VideoPacketsFrom(const std::string& path, std::size_t from) {
  std::string output;
  if (test_support::RunProgram({"ffprobe", "-v", "quiet", "-select_streams", "v", "-show_entries", "packet=pos", "-of",
                                "csv=p=0", path},
                               &output) != 0) {
    return -1;
  }
  int n = 0;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && std::strtoull(line.c_str(), nullptr, 10) >= from) ++n;
  }
  return n;
}

// A file left without its index and its sizes plays every picture ffprobe
// finds in it.
void ExpectPlaysWhatFfprobeReads(const std::string& path) {
  const Played played = PlayToTheEnd(path);
  ASSERT_EQ(played.result, LUMSETT_OK);
  const Probe probe = RunFfprobe(path);
  EXPECT_GT(probe.packets, 5);
  EXPECT_TRUE(played.ended);
  EXPECT_EQ(static_cast<int>(played.shown + played.dropped), probe.packets);
}

TEST_F(BadFilesTest, ACopyTakenWhileTheDeviceLibraryWritesPlays) {
  camsim::Camera camera(test_support::SmallCamera());
  ASSERT_TRUE(camera.Start());
  const auto folder = ScratchFolder("writing");
  const std::string path = (folder / "live.avi").string();
  std::string error;
  bool recorded = false;
  std::atomic<bool> finished = false;
  std::thread recorder([&] {
    recorded = test_support::KerrowinRecorder::Record({{&camera, 1, KERROWIN_STREAM_MAIN, path, 7}}, &error);
    finished = true;
  });
  const std::string written = ReadOnceItHolds(path, 20, [&] { return !finished; });
  const auto copy = folder / "copy.avi";
  WriteAll(copy, written);
  recorder.join();
  ASSERT_TRUE(recorded) << error;
  ASSERT_GT(written.size(), 40000u);
  ASSERT_EQ(written.find("idx1"), std::string::npos) << "the copy was taken while the file was written";
  ExpectPlaysWhatFfprobeReads(copy.string());
}

TEST_F(BadFilesTest, AFileLeftByARecorderKilledMidWayPlays) {
  const auto folder = ScratchFolder("killed");
  const std::string path = (folder / "killed.avi").string();
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The recorder: a camera and the device library of its own, recording
    // far longer than it will live.
    camsim::Camera camera(test_support::SmallCamera());
    if (camera.Start()) {
      std::string error;
      test_support::KerrowinRecorder::Record({{&camera, 1, KERROWIN_STREAM_MAIN, path, 600}}, &error);
    }
    ::_exit(1);
  }
  auto alive = [&] { return ::waitpid(child, nullptr, WNOHANG) == 0; };
  ReadOnceItHolds(path, 20, alive);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the recorder was killed while it wrote";
  const std::string left = ReadAll(path);
  ASSERT_EQ(left.find("idx1"), std::string::npos);
  ExpectPlaysWhatFfprobeReads(path);

  // A byte of one picture's length damaged halfway through, so that the
  // length runs past the data: that picture and every one behind it still
  // play. ffprobe takes the length for the rest of the file (reading the
  // damaged picture and none after it); the player reads at least that.
  std::vector<std::size_t> pictures;  // the heads of the picture chunks, by their lengths
  for (std::size_t at = Find(left, "00dc", Find(left, "movi")); at + 8 <= left.size();) {
    std::uint32_t size = 0;
    std::memcpy(&size, left.data() + at + 4, sizeof size);
    if (left.compare(at, 4, "00dc") == 0) pictures.push_back(at);
    at += 8 + size + (size & 1);
  }
  ASSERT_GT(pictures.size(), 10u);
  std::string damaged = left;
  const std::size_t at = pictures[pictures.size() / 2];
  damaged[at + 7] = '\x7f';
  const auto copy = folder / "damaged length.avi";
  WriteAll(copy, damaged);
  const Played played = PlayToTheEnd(copy.string());
  ASSERT_EQ(played.result, LUMSETT_OK);
  EXPECT_TRUE(played.ended);
  const Probe probe = RunFfprobe(copy.string());
  EXPECT_GE(VideoPacketsFrom(copy.string(), at), 1) << "ffprobe reads the damaged picture";
  EXPECT_GE(static_cast<int>(played.shown + played.dropped), probe.packets);
  EXPECT_GE(static_cast<int>(played.shown), probe.frames);
  EXPECT_EQ(played.shown + played.dropped, pictures.size()) << "every picture of the file, the damaged one too";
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
    EXPECT_EQ(OpenWithinBound((folder / c.name).string(), &handle), c.error) << c.name;
    EXPECT_EQ(handle, 0) << c.name;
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
