// The files' thread of a connection: what was queued before a close is in
// its file, a drive that falls behind costs the newest pictures and not the
// process's memory, and an end waits for what came before it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outside/kerrowin/Kerrowin.h"
#include "outside/kerrowin/RecordWriter.h"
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
using kerrowin::RecordWriter;

struct Reports {
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> seen;
  std::atomic<int> stallOnStartMs{0};  // the writer thread held this long by a start report

  RecordWriter::Report Callback() {
    return [this](int code, const std::string& path) {
      if (code == KERROWIN_EVENT_RECORD_STARTED || code == KERROWIN_EVENT_ALARM_RECORD_STARTED) {
        std::this_thread::sleep_for(std::chrono::milliseconds(stallOnStartMs.load()));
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

  std::unique_ptr<platform::media::AviWriter> Open(const std::string& path) {
    auto writer = std::make_unique<platform::media::AviWriter>();
    std::string error;
    EXPECT_TRUE(writer->Open(path, {platform::media::VideoCodec::kMjpeg, 64, 48, 10, false, 8000}, &error)) << error;
    return writer;
  }
  // A picture of `bytes` (the JPEG, then padding a decoder never reads).
  std::shared_ptr<const CodedPicture> Picture(std::int64_t timestampMs, std::size_t bytes = 0) {
    auto picture = std::make_shared<CodedPicture>();
    picture->data = jpeg_;
    if (bytes > picture->data.size()) picture->data.resize(bytes, 0);
    picture->timestampMs = timestampMs;
    return picture;
  }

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

TEST_F(RecordWriterTest, WhatWasQueuedBeforeTheCloseIsInTheFile) {
  Reports reports;
  reports.stallOnStartMs = 500;
  const std::string path = (dir_ / "closed.avi").string();
  {
    RecordWriter writer("test camera", reports.Callback());
    writer.Begin(Kind::kNormal, Open(path), path, 0, 0);
    EXPECT_TRUE(writer.Recording());
    // Queued while the writer is held: 5 s of pictures, 100 ms apart.
    for (int i = 0; i < 50; ++i) writer.Picture(Picture(1'700'000'000'000 + i * 100), 10'000 + i * 100);
    writer.Stop();
    EXPECT_FALSE(writer.Recording());
    EXPECT_EQ(writer.DroppedBytes(), 0u);
  }
  EXPECT_EQ(PicturesIn(path), 50);
  EXPECT_EQ(reports.Count(KERROWIN_EVENT_RECORD_STARTED), 1);
  EXPECT_EQ(reports.Count(KERROWIN_EVENT_RECORD_STOPPED), 0) << "a close reports nothing";
}

TEST_F(RecordWriterTest, AWriterThatFallsBehindDropsTheNewestPicturesAndStaysBounded) {
  Reports reports;
  reports.stallOnStartMs = 1000;
  const std::string path = (dir_ / "behind.avi").string();
  constexpr std::size_t kPicture = 1024 * 1024;
  constexpr std::size_t kFit = RecordWriter::kMaxQueuedBytes / kPicture;
  platform::sys::ScopedLogCapture log;
  {
    RecordWriter writer("test camera", reports.Callback());
    writer.Begin(Kind::kNormal, Open(path), path, 0, 0);
    for (std::size_t i = 0; i < 2 * kFit; ++i) {
      const auto at = static_cast<std::int64_t>(i) * 100;
      writer.Picture(Picture(1'700'000'000'000 + at, kPicture), 10'000 + at);
    }
    EXPECT_EQ(writer.DroppedBytes(), kFit * kPicture);
    writer.Stop();
  }
  EXPECT_EQ(PicturesIn(path), static_cast<int>(kFit));
  ASSERT_EQ(log.Lines().size(), 1u) << "said once";
  EXPECT_NE(log.Lines()[0].find("recording of test camera falls behind"), std::string::npos) << log.Lines()[0];
}

TEST_F(RecordWriterTest, AnEndWaitsForWhatCameBeforeItAndAnEndedStartIsNeverReported) {
  Reports reports;
  RecordWriter writer("test camera", reports.Callback());
  const std::string first = (dir_ / "first.avi").string();
  writer.Begin(Kind::kNormal, Open(first), first, 0, 0);
  for (int i = 0; i < 500 && reports.Count(KERROWIN_EVENT_RECORD_STARTED) == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(reports.Count(KERROWIN_EVENT_RECORD_STARTED), 1);
  for (int i = 0; i < 20; ++i) writer.Picture(Picture(1'700'000'000'000 + i * 100), 10'000 + i * 100);
  EXPECT_TRUE(writer.End(Kind::kNormal));
  EXPECT_EQ(PicturesIn(first), 20) << "closed, with every picture, when End returned";
  EXPECT_FALSE(writer.End(Kind::kNormal)) << "nothing runs any more";
  EXPECT_FALSE(writer.End(Kind::kAlarm));

  // A start held up behind a slow report is ended before it is reported.
  reports.stallOnStartMs = 300;
  const std::string second = (dir_ / "second.avi").string();
  const std::string third = (dir_ / "third.avi").string();
  writer.Begin(Kind::kAlarm, Open(second), second, 0, 0);
  writer.Begin(Kind::kNormal, Open(third), third, 0, 0);
  std::this_thread::sleep_for(100ms);  // the alarm's start report holds the writer
  EXPECT_TRUE(writer.End(Kind::kNormal));
  writer.Stop();
  EXPECT_EQ(reports.Count(KERROWIN_EVENT_RECORD_STARTED), 1);
  EXPECT_EQ(reports.Count(KERROWIN_EVENT_ALARM_RECORD_STARTED), 1);
}

}  // namespace
}  // namespace kerrowin_test
