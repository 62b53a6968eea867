// A client that records, ended from outside by a signal as a logout, a
// service stop or `timeout` ends it: it must leave as the exit dialog's way
// out does, without the dialog.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/camsim/Camera.h"
#include "tests/client/app/ProgramSupport.h"
#include "tests/client/app/RecordingHome.h"

namespace {

using program_test::BackgroundVistrel;
using program_test::HasRecordingStarted;
using program_test::kLogSubLogout;
using program_test::kLogSubRecord;
using program_test::RecordFiles;
using program_test::WholeAviProblem;

// SIGTERM (a logout, a service stop), SIGINT (Ctrl+C) and SIGHUP (the
// terminal gone) take the exit path without the password dialog: the
// recording is closed whole, its stop and the sign-out are in the log, and
// the client ends with status 0.
TEST(Shutdown, AStopSignalClosesTheRecordingsLogsTheSignOutAndEndsWithStatus0) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    const program_test::OffscreenHome home;
    const std::filesystem::path& root = home.Root();
    const std::filesystem::path drive = home.Scratch() / "drive";
    const std::string address = "127.0.0.131";
    const std::unique_ptr<camsim::Camera> camera = program_test::StartSilentCamera(address);
    ASSERT_NE(camera, nullptr);
    program_test::MakeTheHomeRecord(root, drive, {{address, camera.get()}});

    BackgroundVistrel client({"--home", root.string(), "--sign-in", "admin", "--play-all"}, home.Scratch() / "client.log");
    ASSERT_GT(client.Pid(), 0);
    ASSERT_TRUE(program_test::WaitFor([&] { return client.HasEnded() || HasRecordingStarted(root, drive); }))
        << "the schedule's recording did not start\n"
        << client.Output();
    ASSERT_FALSE(client.HasEnded()) << client.Output();

    ASSERT_TRUE(client.Signal(signal));
    ASSERT_TRUE(client.Wait(std::chrono::seconds(120))) << "the client did not end\n" << client.Output();
    EXPECT_TRUE(client.End().exited && client.End().status == 0)
        << program_test::Describe(client.End()) << "\n" << client.Output();

    const std::vector<std::filesystem::path> files = RecordFiles(drive);
    EXPECT_FALSE(files.empty());
    for (const std::filesystem::path& file : files) EXPECT_EQ(WholeAviProblem(file), "") << file;
    // Not every end of a recording is logged: a file the device library
    // closed on its own is a toast, and a channel that connects outside a
    // play window stops recording silently; the next start is logged. On a
    // loaded machine either can happen before the signal, so starts may
    // outnumber stops; what the signal must leave is a stop after the last
    // start.
    int starts = 0;
    int stops = 0;
    bool recordingAtTheEnd = false;
    for (const program_test::LogRow& row : program_test::ReadLog(root)) {
      if (row.subType != kLogSubRecord) continue;
      if (row.detail.starts_with("开始录像")) {
        ++starts;
        recordingAtTheEnd = true;
      } else if (row.detail.starts_with("停止录像")) {
        ++stops;
        recordingAtTheEnd = false;
      }
    }
    EXPECT_GE(starts, 1);
    EXPECT_GE(stops, 1);
    EXPECT_FALSE(recordingAtTheEnd) << "the last start's stop in the log";
    EXPECT_EQ(program_test::CountLogRows(root, kLogSubLogout), 1) << "the sign-out in the log";
  }
}

// A stop signal while motion records: the alarm recording ends with the
// client, so its stop row is written with the scheduled file's, and both
// files are closed whole.
TEST(Shutdown, AStopSignalDuringAnAlarmRecordingLogsItsStop) {
  const program_test::OffscreenHome home;
  const std::filesystem::path& root = home.Root();
  const std::filesystem::path drive = home.Scratch() / "drive";
  const std::string address = "127.0.0.132";
  const std::unique_ptr<camsim::Camera> camera = program_test::StartSilentCamera(address);
  ASSERT_NE(camera, nullptr);
  // Far longer than the test: the alarm file is still open at the signal.
  program_test::MakeTheHomeRecord(root, drive, {{address, camera.get()}}, /*alarmSeconds*/ 600);

  BackgroundVistrel client({"--home", root.string(), "--sign-in", "admin", "--play-all"},
                           home.Scratch() / "client.log");
  ASSERT_GT(client.Pid(), 0);
  ASSERT_TRUE(program_test::WaitFor([&] { return client.HasEnded() || HasRecordingStarted(root, drive); }))
      << "the schedule's recording did not start\n"
      << client.Output();
  // Motion until the alarm recording is in the log (a first event may
  // come before the channel's alarm handling is ready).
  ASSERT_TRUE(program_test::WaitFor([&] {
    camera->RaiseMotionStart(1);
    return client.HasEnded() || program_test::CountRecordRows(root, "开始报警录像") > 0;
  })) << client.Output();
  ASSERT_FALSE(client.HasEnded()) << client.Output();
  // Both files hold pictures before the end (the writer writes its pictures
  // within a second; a file closed before it holds one is removed, rightly).
  ASSERT_TRUE(program_test::WaitFor([&] {
    const std::vector<std::filesystem::path> files = RecordFiles(drive);
    if (files.size() < 2) return false;
    for (const std::filesystem::path& file : files) {
      std::error_code ec;
      if (std::filesystem::file_size(file, ec) <= 64 * 1024) return false;
    }
    return true;
  })) << client.Output();

  ASSERT_TRUE(client.Signal(SIGTERM));
  ASSERT_TRUE(client.Wait(std::chrono::seconds(120))) << "the client did not end\n" << client.Output();
  EXPECT_TRUE(client.End().exited && client.End().status == 0) << program_test::Describe(client.End()) << "\n"
                                                               << client.Output();
  const int alarmStarts = program_test::CountRecordRows(root, "开始报警录像");
  EXPECT_EQ(alarmStarts, 1);
  EXPECT_EQ(program_test::CountRecordRows(root, "报警录像已停止"), alarmStarts) << "the alarm recording's stop";
  EXPECT_GE(program_test::CountRecordRows(root, "停止录像"), 1) << "the scheduled recording's stop";
  const std::vector<std::filesystem::path> files = RecordFiles(drive);
  EXPECT_GE(files.size(), 2u);
  for (const std::filesystem::path& file : files) EXPECT_EQ(WholeAviProblem(file), "") << file;
}

}  // namespace
