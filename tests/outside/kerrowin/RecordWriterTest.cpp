// The library's files' thread and a connection's writer on it: what was
// queued before a close is in its file, a drive that falls behind costs the
// newest pictures and not the process's memory (one bound for all
// recordings), a stop or a start never waits for the drive, the exit ends in
// a few seconds with files that play, and the picture at a roll is in one
// file of the two.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outside/kerrowin/Kerrowin.h"
#include "outside/kerrowin/RecordFiles.h"
#include "outside/kerrowin/RecordWriter.h"
#include "platform/media/AviOutput.h"
#include "platform/sys/Clock.h"
#include "platform/media/JpegEncoder.h"
#include "platform/sys/Log.h"
#include "sim/camsim/TestPicture.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace kerrowin_test {
namespace {

using namespace std::chrono_literals;
using kerrowin::CodedPicture;
using Kind = kerrowin::RecordKind;
using kerrowin::RecordFiles;
using kerrowin::RecordWriter;

// A drive made slow for the test: the real file, each write held for
// `delayMs`, or, while the gate is shut, until it opens (at most 30 s, so a
// fault never hangs the test).
class SlowDrive {
 public:
  void Shut() {
    std::lock_guard lock(mutex_);
    shut_ = true;
    released_ = 0;
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      shut_ = false;
    }
    changed_.notify_all();
  }
  // Whether a write waits at the shut gate now.
  bool WriteWaiting() {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }
  // Writes that waited at the gate and went on since it was shut.
  int Released() {
    std::lock_guard lock(mutex_);
    return released_;
  }
  bool WaitForWaitingWrite() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return waiting_ > 0; });
  }
  void Pass() {
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    if (!shut_) {
      --waiting_;
      return;
    }
    changed_.wait_for(lock, 30s, [&] { return !shut_; });
    --waiting_;
    ++released_;
  }

  std::atomic<int> delayMs{0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool shut_ = false;
  int waiting_ = 0;
  int released_ = 0;
};

class SlowOutput final : public platform::media::AviOutput {
 public:
  SlowOutput(std::unique_ptr<platform::media::AviOutput> file, SlowDrive& drive)
      : file_(std::move(file)), drive_(drive) {}
  bool WriteAt(std::int64_t offset, std::span<const std::uint8_t> bytes) override {
    drive_.Pass();
    return file_->WriteAt(offset, bytes);
  }
  bool Reserve(std::int64_t end) override { return file_->Reserve(end); }
  bool Finish(std::int64_t size) override { return file_->Finish(size); }
  bool Discard() override { return file_->Discard(); }
  std::string LastError() const override { return file_->LastError(); }

 private:
  std::unique_ptr<platform::media::AviOutput> file_;
  SlowDrive& drive_;
};

struct Reports {
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> seen;
  std::atomic<int> stallOnStartMs{0};  // the writer thread held this long by a start report
  std::atomic<int> startsEntered{0};
  std::condition_variable released;
  bool release = false;  // ends a start report's stall at once

  void Release() {
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    released.notify_all();
  }

  // Until a start report holds the writer.
  bool WaitForHeldStart() {
    for (int i = 0; i < 1000 && startsEntered.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    return startsEntered.load() > 0;
  }

  RecordWriter::Report Callback() {
    return [this](int code, const std::string& path) {
      if (code == KERROWIN_EVENT_RECORD_STARTED || code == KERROWIN_EVENT_ALARM_RECORD_STARTED) {
        ++startsEntered;
        std::unique_lock lock(mutex);
        released.wait_for(lock, std::chrono::milliseconds(stallOnStartMs.load()), [&] { return release; });
      }
      std::lock_guard lock(mutex);
      seen.emplace_back(code, path);
    };
  }
  int Count(int code) {
    std::lock_guard lock(mutex);
    int n = 0;
    for (const auto& report : seen) n += report.first == code;
    return n;
  }
};

class RecordWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("record-writer-test-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    platform::media::JpegEncoder encoder(64, 48, 6);
    camsim::YuvPicture picture = camsim::MakePicture(64, 48);
    camsim::RenderTestPicture({"t", 1, true, 0, 0, 10, {}}, picture);
    jpeg_ = encoder.Encode(picture);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Makes the file at `path` as the connection does and begins recording
  // into it (on `drive` when given).
  void Begin(RecordWriter& writer, const std::string& path, int seconds, std::int64_t startTick,
             Kind kind = Kind::kNormal, SlowDrive* drive = nullptr, int rate = 10) {
    std::string error;
    std::unique_ptr<platform::media::AviOutput> file = platform::media::OpenAviFile(path, &error);
    ASSERT_NE(file, nullptr) << error;
    if (drive != nullptr) file = std::make_unique<SlowOutput>(std::move(file), *drive);
    const platform::media::AviFormat format{platform::media::VideoCodec::kMjpeg, 64, 48, rate, false, 8000};
    writer.Begin(kind, std::move(file), format, path, seconds, startTick);
  }
  // A picture of `bytes` (the JPEG, then padding a decoder never reads).
  std::shared_ptr<const CodedPicture> Picture(std::int64_t timestampMs, std::size_t bytes = 0) {
    auto picture = std::make_shared<CodedPicture>();
    picture->data = jpeg_;
    if (bytes > picture->data.size()) picture->data.resize(bytes, 0);
    picture->timestampMs = timestampMs;
    return picture;
  }

  // A picture that carries `number` in its last bytes.
  std::shared_ptr<const CodedPicture> Numbered(std::int64_t number, std::int64_t timestampMs) {
    auto picture = std::make_shared<CodedPicture>();
    picture->data = jpeg_;
    for (int i = 0; i < 8; ++i) picture->data.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
    picture->timestampMs = timestampMs;
    return picture;
  }
  // Waits until the writer has written and closed everything.
  static bool WaitIdle(const RecordWriter& writer) {
    for (int i = 0; i < 2000; ++i) {
      if (writer.Idle()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::shared_ptr<RecordFiles> files_ = std::make_shared<RecordFiles>();
  std::filesystem::path dir_;
  std::vector<std::uint8_t> jpeg_;
};

int PicturesIn(const std::string& path) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return -1;
  avformat_find_stream_info(context, nullptr);
  int pictures = 0;
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(context, packet) >= 0) {
    pictures += packet->size > 0;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&context);
  return pictures;
}

// The numbers of a file's pictures (see Numbered), in order.
std::vector<std::int64_t> NumbersIn(const std::string& path) {
  std::vector<std::int64_t> numbers;
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return numbers;
  avformat_find_stream_info(context, nullptr);
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(context, packet) >= 0) {
    if (packet->size >= 8) {
      std::int64_t number = 0;
      for (int i = 0; i < 8; ++i) number |= static_cast<std::int64_t>(packet->data[packet->size - 8 + i]) << (8 * i);
      numbers.push_back(number);
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&context);
  return numbers;
}

TEST_F(RecordWriterTest, WhatWasQueuedBeforeTheCloseIsInTheFile) {
  Reports reports;
  reports.stallOnStartMs = 500;
  const std::string path = (dir_ / "closed.avi").string();
  {
    auto writer = RecordWriter::Make("test camera", reports.Callback(), files_);
    Begin(*writer, path, 0, 0);
    EXPECT_TRUE(writer->Recording());
    ASSERT_TRUE(reports.WaitForHeldStart());
    // Queued while the writer is held: 5 s of pictures, 100 ms apart.
    for (int i = 0; i < 50; ++i) writer->Picture(Picture(1'700'000'000'000 + i * 100), 10'000 + i * 100);
    writer->Detach();
    files_->Shutdown(10'000);
    EXPECT_FALSE(writer->Recording());
    EXPECT_EQ(writer->DroppedBytes(), 0u);
  }
  EXPECT_EQ(PicturesIn(path), 50);
  EXPECT_EQ(reports.Count(KERROWIN_EVENT_RECORD_STARTED), 1);
  EXPECT_EQ(reports.Count(KERROWIN_EVENT_RECORD_STOPPED), 0) << "a close reports nothing";
}

TEST_F(RecordWriterTest, AWriterThatFallsBehindDropsTheNewestPicturesAndStaysBounded) {
  Reports reports;
  reports.stallOnStartMs = 60'000;  // until released
  const std::string path = (dir_ / "behind.avi").string();
  constexpr std::size_t kPicture = 1024 * 1024;
  constexpr std::size_t kFit = RecordFiles::kMaxQueuedBytes / kPicture;
  platform::sys::ScopedLogCapture log;
  {
    auto writer = RecordWriter::Make("test camera", reports.Callback(), files_);
    Begin(*writer, path, 0, 0);
    ASSERT_TRUE(reports.WaitForHeldStart());
    for (std::size_t i = 0; i < 2 * kFit; ++i) {
      const auto at = static_cast<std::int64_t>(i) * 100;
      writer->Picture(Picture(1'700'000'000'000 + at, kPicture), 10'000 + at);
    }
    EXPECT_EQ(writer->DroppedBytes(), kFit * kPicture);
    EXPECT_LE(files_->QueuedBytes(), RecordFiles::kMaxQueuedBytes);
    reports.Release();
    writer->Detach();
    files_->Shutdown(20'000);
  }
  EXPECT_EQ(PicturesIn(path), static_cast<int>(kFit));
  EXPECT_EQ(reports.Count(KERROWIN_EVENT_RECORD_BEHIND), 1) << "the caller is told once";
  ASSERT_EQ(log.Lines().size(), 1u) << "said once";
  EXPECT_NE(log.Lines()[0].find("recording of test camera falls behind"), std::string::npos) << log.Lines()[0];
}

TEST_F(RecordWriterTest, AnEndComesAfterWhatCameBeforeItAndAnEndedStartIsNeverReported) {
  Reports reports;
  auto writerHeld = RecordWriter::Make("test camera", reports.Callback(), files_);
  RecordWriter& writer = *writerHeld;
  const std::string first = (dir_ / "first.avi").string();
  Begin(writer, first, 0, 0);
  for (int i = 0; i < 500 && reports.Count(KERROWIN_EVENT_RECORD_STARTED) == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(reports.Count(KERROWIN_EVENT_RECORD_STARTED), 1);
  for (int i = 0; i < 20; ++i) writer.Picture(Picture(1'700'000'000'000 + i * 100), 10'000 + i * 100);
  EXPECT_TRUE(writer.End(Kind::kNormal));
  ASSERT_TRUE(WaitIdle(writer));
  EXPECT_EQ(PicturesIn(first), 20) << "closed, with every picture queued before the end";
  EXPECT_FALSE(writer.End(Kind::kNormal)) << "nothing runs any more";
  EXPECT_FALSE(writer.End(Kind::kAlarm));

  // A start held up behind a slow report is ended before it is reported.
  reports.stallOnStartMs = 300;
  const std::string second = (dir_ / "second.avi").string();
  const std::string third = (dir_ / "third.avi").string();
  Begin(writer, second, 0, 0, Kind::kAlarm);
  Begin(writer, third, 0, 0);
  std::this_thread::sleep_for(100ms);  // the alarm's start report holds the writer
  EXPECT_TRUE(writer.End(Kind::kNormal));
  writer.Detach();
  files_->Shutdown(10'000);
  EXPECT_EQ(reports.Count(KERROWIN_EVENT_RECORD_STARTED), 1);
  EXPECT_EQ(reports.Count(KERROWIN_EVENT_ALARM_RECORD_STARTED), 1);
}

std::int64_t Now() { return platform::sys::ProcessClock().TickMs(); }

// A drive that takes no write: the stop of a recording, the start of the
// next (as at midnight) and a snapshot all return while a write of the
// recording still waits, and once the drive goes on, the stopped file holds
// every picture queued before the stop and the next every one after.
TEST_F(RecordWriterTest, AStopAndAStartOnADriveThatWaitsReturnBeforeItsWriteAndKeepEveryPicture) {
  Reports reports;
  SlowDrive drive;
  auto writer = RecordWriter::Make("test camera", reports.Callback(), files_);
  const std::string first = (dir_ / "before.avi").string();
  const std::string second = (dir_ / "after.avi").string();
  Begin(*writer, first, 0, Now(), Kind::kNormal, &drive);
  drive.Shut();
  // Enough pictures to fill the file's buffer, so that one write waits.
  const std::int64_t start = Now();
  for (int i = 0; i < 30; ++i) writer->Picture(Picture(1'700'000'000'000 + i * 100, 8 * 1024), start + i * 100);
  ASSERT_TRUE(drive.WaitForWaitingWrite());
  EXPECT_TRUE(writer->End(Kind::kNormal));
  Begin(*writer, second, 0, Now(), Kind::kNormal, &drive);
  writer->Snapshot((dir_ / "snap.jpg").string(), Picture(1'700'000'003'000));
  EXPECT_EQ(drive.Released(), 0) << "the calls waited for the drive";
  for (int i = 30; i < 40; ++i) writer->Picture(Picture(1'700'000'000'000 + i * 100), start + i * 100);
  drive.Open();
  EXPECT_TRUE(writer->End(Kind::kNormal));
  ASSERT_TRUE(WaitIdle(*writer));
  EXPECT_EQ(PicturesIn(first), 30);
  EXPECT_EQ(PicturesIn(second), 10);
  EXPECT_EQ(reports.Count(KERROWIN_EVENT_SNAPSHOT_SAVED), 1);
}

// Sixteen recordings on a drive that takes no write share one bound: what
// they queue stays within it however long the drive waits, the newest is
// dropped, and each is told once that it falls behind.
TEST_F(RecordWriterTest, SixteenRecordingsOnAStoppedDriveStayWithinOneBoundAndAreEachToldOnce) {
  Reports reports;
  SlowDrive drive;
  drive.Shut();
  constexpr int kWriters = 16;
  constexpr std::size_t kPicture = 256 * 1024;
  std::vector<std::shared_ptr<RecordWriter>> writers;
  const std::int64_t start = Now();
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(RecordWriter::Make("camera " + std::to_string(w), reports.Callback(), files_));
    const std::string path = (dir_ / ("w" + std::to_string(w) + ".avi")).string();
    Begin(*writers.back(), path, 0, start, Kind::kNormal, &drive);
  }
  // 16 MiB a writer, 256 MiB in all, arriving over 8 s.
  std::uint64_t dropped = 0;
  for (int i = 0; i < 64; ++i) {
    for (auto& writer : writers) writer->Picture(Picture(1'700'000'000'000 + i * 125, kPicture), start + i * 125);
    EXPECT_LE(files_->QueuedBytes(), RecordFiles::kMaxQueuedBytes);
  }
  for (auto& writer : writers) dropped += writer->DroppedBytes();
  EXPECT_GE(dropped, 256u * 1024 * 1024 - RecordFiles::kMaxQueuedBytes - 2 * kPicture * kWriters);
  EXPECT_EQ(reports.Count(KERROWIN_EVENT_RECORD_BEHIND), kWriters);
  drive.Open();
  for (auto& writer : writers) writer->Detach();
  files_->Shutdown(60'000);
  EXPECT_EQ(files_->QueuedBytes(), 0u);
  for (int w = 0; w < kWriters; ++w) EXPECT_GT(PicturesIn((dir_ / ("w" + std::to_string(w) + ".avi")).string()), 0);
}

// The exit beside a slow drive: it waits a few seconds for what is queued,
// then closes every file with what reached the drive, whole, and counts the
// rest as dropped.
TEST_F(RecordWriterTest, TheExitBesideASlowDriveEndsInSecondsAndEveryFilePlays) {
  Reports reports;
  SlowDrive drive;
  drive.delayMs = 100;
  constexpr int kWriters = 16;
  std::vector<std::shared_ptr<RecordWriter>> writers;
  std::vector<std::string> paths;
  const std::int64_t start = Now();
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(RecordWriter::Make("camera " + std::to_string(w), reports.Callback(), files_));
    paths.push_back((dir_ / ("exit" + std::to_string(w) + ".avi")).string());
    Begin(*writers.back(), paths.back(), 0, start, Kind::kNormal, &drive);
  }
  // 60 s of pictures each: far more than the drive writes in the exit's time.
  for (int i = 0; i < 600; ++i) {
    for (auto& writer : writers) writer->Picture(Picture(1'700'000'000'000 + i * 100, 16 * 1024), start + i * 100);
  }
  for (auto& writer : writers) writer->Detach();
  const auto before = std::chrono::steady_clock::now();
  files_->Shutdown(RecordFiles::kExitDrainMs);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  EXPECT_LT(took, 15.0) << "the drive would have needed a minute";
  std::uint64_t dropped = 0;
  for (auto& writer : writers) dropped += writer->DroppedBytes();
  EXPECT_GT(dropped, 0u);
  for (const std::string& path : paths) {
    const int pictures = PicturesIn(path);
    EXPECT_GT(pictures, 0) << path << " plays";
    EXPECT_LT(pictures, 600) << path;
  }
}

// Numbered pictures at 1, 10 and 25 a second, side by side, across three
// rolls each, the next file started as the engine does (an end, then a
// start, a moment after the report): every number is in exactly one file.
TEST_F(RecordWriterTest, ThePictureAtEachRollIsInOneFileAndEveryNumberOnce) {
  struct Camera {
    int rate;
    std::shared_ptr<RecordWriter> writer;
    std::mutex mutex;
    std::vector<std::string> paths;
    int rolls = 0;
    std::atomic<bool> rolled{false};
  };
  constexpr int kSeconds = 2;
  std::vector<std::unique_ptr<Camera>> cameras;
  for (int rate : {1, 10, 25}) {
    auto camera = std::make_unique<Camera>();
    camera->rate = rate;
    cameras.push_back(std::move(camera));
  }
  std::mutex restartMutex;
  std::condition_variable restart;
  std::vector<Camera*> toRestart;
  for (auto& owned : cameras) {
    Camera* camera = owned.get();
    camera->writer = RecordWriter::Make(
        "camera " + std::to_string(camera->rate),
        [&, camera](int code, const std::string&) {
          if (code != KERROWIN_EVENT_RECORD_STOPPED) return;
          std::lock_guard lock(restartMutex);
          toRestart.push_back(camera);
          restart.notify_all();
        },
        files_);
    const std::string path = (dir_ / ("roll" + std::to_string(camera->rate) + "_0.avi")).string();
    camera->paths.push_back(path);
    Begin(*camera->writer, path, kSeconds, Now(), Kind::kNormal, nullptr, camera->rate);
  }
  std::atomic<bool> done{false};
  // The engine's part: the next file a moment after the roll's report.
  std::thread engine([&] {
    std::unique_lock lock(restartMutex);
    while (!done) {
      restart.wait_for(lock, 100ms);
      std::vector<Camera*> now;
      now.swap(toRestart);
      lock.unlock();
      for (Camera* camera : now) {
        std::this_thread::sleep_for(30ms);
        camera->writer->End(Kind::kNormal);
        std::lock_guard cameraLock(camera->mutex);
        if (++camera->rolls > 3) continue;
        const std::string path =
            (dir_ / ("roll" + std::to_string(camera->rate) + "_" + std::to_string(camera->rolls) + ".avi")).string();
        camera->paths.push_back(path);
        Begin(*camera->writer, path, kSeconds, Now(), Kind::kNormal, nullptr, camera->rate);
      }
      lock.lock();
    }
  });
  // The cameras: each picture carries its number.
  std::vector<std::thread> senders;
  std::vector<std::int64_t> sent(cameras.size());
  for (std::size_t c = 0; c < cameras.size(); ++c) {
    senders.emplace_back([&, c] {
      Camera& camera = *cameras[c];
      const std::int64_t interval = 1000 / camera.rate;
      const std::int64_t start = Now();
      for (std::int64_t n = 0;; ++n) {
        while (Now() < start + n * interval) std::this_thread::sleep_for(2ms);
        {
          std::lock_guard lock(camera.mutex);
          if (camera.rolls >= 3 && camera.paths.size() == 4 && n > 0 &&
              Now() - start > (3 * kSeconds + kSeconds / 2) * 1000) {
            sent[c] = n;
            return;
          }
        }
        camera.writer->Picture(Numbered(n, 1'700'000'000'000 + n * interval), Now());
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  for (auto& camera : cameras) camera->writer->End(Kind::kNormal);
  done = true;
  restart.notify_all();
  engine.join();
  for (auto& camera : cameras) ASSERT_TRUE(WaitIdle(*camera->writer));
  for (std::size_t c = 0; c < cameras.size(); ++c) {
    Camera& camera = *cameras[c];
    SCOPED_TRACE(std::to_string(camera.rate) + " a second");
    ASSERT_EQ(camera.paths.size(), 4u) << "three rolls";
    std::vector<std::int64_t> all;
    for (const std::string& path : camera.paths) {
      const std::vector<std::int64_t> numbers = NumbersIn(path);
      EXPECT_FALSE(numbers.empty()) << path;
      all.insert(all.end(), numbers.begin(), numbers.end());
    }
    std::vector<std::int64_t> expected(static_cast<std::size_t>(sent[c]));
    for (std::size_t n = 0; n < expected.size(); ++n) expected[n] = static_cast<std::int64_t>(n);
    EXPECT_EQ(all, expected) << "every number once, in order";
  }
}

}  // namespace
}  // namespace kerrowin_test
