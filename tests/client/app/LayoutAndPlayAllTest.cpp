// The client's start on a home it ran before: the layout saved at the last
// exit and the run job's play-all meet on the same channels, whose schedules
// record from the first connection on.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/camsim/Camera.h"
#include "tests/client/app/ProgramSupport.h"
#include "tests/client/app/RecordingHome.h"
#include "tests/support/AviFrames.h"

namespace {

using program_test::BackgroundVistrel;
using program_test::RecordFiles;

constexpr int kLogSubPreview = 3004;

// Each channel is opened once, in the window the layout gives it, and
// records into one file from its first connection on: no second login
// that ends a recording of one picture and starts a "-2" beside it.
TEST(LayoutAndPlayAll, OpenEachChannelOnceAndRecordOneFileEach) {
  const program_test::OffscreenHome home;
  const std::filesystem::path& root = home.Root();
  const std::filesystem::path drive = home.Scratch() / "drive";
  const std::vector<std::string> addresses = {"127.0.0.141", "127.0.0.142", "127.0.0.143"};
  std::vector<std::unique_ptr<camsim::Camera>> cameras;
  std::vector<program_test::HomeCamera> homeCameras;
  for (const std::string& address : addresses) {
    cameras.push_back(program_test::StartSilentCamera(address));
    ASSERT_NE(cameras.back(), nullptr);
    homeCameras.push_back({address, cameras.back().get()});
  }
  program_test::MakeTheHomeRecord(root, drive, homeCameras);
  program_test::SaveLayout(root, static_cast<int>(addresses.size()));

  BackgroundVistrel client({"--home", root.string(), "--sign-in", "admin", "--play-all"},
                           home.Scratch() / "client.log");
  ASSERT_GT(client.Pid(), 0);
  const int channels = static_cast<int>(addresses.size());
  ASSERT_TRUE(program_test::WaitFor([&] {
    return client.HasEnded() || program_test::HasRecordingStarted(root, drive, channels);
  })) << "the schedules' recordings did not start\n"
      << client.Output();
  // Every file has pictures beyond its first before the end.
  ASSERT_TRUE(program_test::WaitFor([&] {
    const std::vector<std::filesystem::path> files = RecordFiles(drive);
    int grown = 0;
    for (const std::filesystem::path& file : files) {
      std::error_code ec;
      grown += std::filesystem::file_size(file, ec) > 64 * 1024 ? 1 : 0;
    }
    return client.HasEnded() || grown >= channels;
  })) << client.Output();
  ASSERT_FALSE(client.HasEnded()) << client.Output();
  ASSERT_TRUE(client.Signal(SIGTERM));
  ASSERT_TRUE(client.Wait(std::chrono::seconds(120))) << "the client did not end\n" << client.Output();

  const std::vector<program_test::LogRow> log = program_test::ReadLog(root);
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    int previews = 0;
    int starts = 0;
    int started = 0;  // the device library's report of the start
    std::string rows;
    for (const program_test::LogRow& row : log) {
      if (row.detail.find(address) == std::string::npos) continue;
      rows += std::to_string(row.subType) + " " + row.detail + "\n";
      previews += row.subType == kLogSubPreview && row.detail.starts_with("打开预览") ? 1 : 0;
      starts += row.subType == program_test::kLogSubRecord && row.detail.starts_with("开始录像") ? 1 : 0;
      started += row.subType == program_test::kLogSubRecord && row.detail.starts_with("录像已开始") ? 1 : 0;
    }
    EXPECT_EQ(previews, 1) << "opened once; the camera's rows:\n" << rows;
    EXPECT_EQ(starts, 1) << "one recording";
    EXPECT_EQ(started, 1) << "its start reported once";
  }
  const std::vector<std::filesystem::path> files = RecordFiles(drive);
  EXPECT_EQ(files.size(), addresses.size());
  for (const std::filesystem::path& file : files) {
    EXPECT_GT(test_support::AviFrames(file.string()), 1) << file << ": a file of one picture";
    EXPECT_EQ(program_test::WholeAviProblem(file), "") << file;
  }
}

}  // namespace
