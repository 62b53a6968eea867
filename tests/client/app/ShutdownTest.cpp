// A client that records, ended from outside by a signal as a logout, a
// service stop or `timeout` ends it: it must leave as the exit dialog's way
// out does, without the dialog.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "sim/camsim/Camera.h"
#include "tests/client/app/ProgramSupport.h"
#include "tests/platform/sys/TestSupport.h"
#include "tests/support/AviFrames.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/SmallCamera.h"

namespace {

using platform::sys::testing_support::ReadBytes;
using platform::sys::testing_support::WriteBytes;
using program_test::BackgroundVistrel;
using program_test::kLogSubLogout;
using program_test::kLogSubRecord;

// The app home's one camera channel records all week by schedule 1, to
// drive C (a folder of the test), with 1 MB kept free.
void MakeTheHomeRecord(const std::filesystem::path& root, const std::filesystem::path& drive,
                       const camsim::Camera& camera, const std::string& address) {
  platform::db::Database database;
  ASSERT_TRUE(database.Open(root / "access"));
  const auto area = database.InsertAndGetKey("INSERT INTO AreaMng (AreaName, ParentAreaID) VALUES ('设备列表', 0)");
  ASSERT_TRUE(area);
  const auto device = database.InsertAndGetKey(
      "INSERT INTO DevMng (AreaID, ServerName, DevIP, DevPort, HttpPort, nType, ChannelNum, DevModel, LoginName, "
      "LoginPsw) VALUES (?, 'Camera', ?, ?, ?, 4, 1, '0', 'qelwo', 'qelwo')",
      {*area, address, std::to_string(camera.DevicePort()), std::to_string(camera.HttpPort())});
  ASSERT_TRUE(device);
  ASSERT_TRUE(database.Execute(
      "INSERT INTO ChannelMng (DevID, ChNo, ChName, ChType, ProtocolType, StreamType, RecScheduleID) "
      "VALUES (?, 1, '通道01', 0, 1, 1, 1)",
      {*device}));
  database.Close();
  std::filesystem::create_directories(root / "config");
  WriteBytes(root / "config" / "storescheme.xml",
             "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Schedules><Item ID=\"1\" Name=\"all week\" Scheme=\"" +
                 std::string(168, '1') + "\"/></Schedules>");
  WriteBytes(root / "config" / "drives.xml", "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Drives><Item letter=\"C\" path=\"" +
                                                 drive.string() + "\"/></Drives>");
  std::filesystem::create_directories(drive);
  const std::filesystem::path settings = root.parent_path() / "settings";
  WriteBytes(settings, "RecDisk=C\nReservedSpace=1\n");
  std::string output;
  ASSERT_EQ(test_support::RunProgram({"sh", "-c", "\"$0\" --home \"$1\" < \"$2\"",
                                      std::string(test_support::kToolsDir) + "/set_config", root.string(), settings.string()},
                                     &output),
            0)
      << output;
}

std::vector<std::filesystem::path> RecordFiles(const std::filesystem::path& drive) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(drive, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().extension() == ".avi") files.push_back(it->path());
  }
  return files;
}

std::uint32_t LittleEndian32(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// What a closed AVI file has and one cut off has not: the RIFF size of the
// whole file and the index after the pictures.
std::string WholeAviProblem(const std::filesystem::path& file) {
  const std::string bytes = ReadBytes(file);
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "AVI ") != 0) return "no AVI header";
  if (LittleEndian32(bytes, 4) != bytes.size() - 8) return "the RIFF size is not the file's: the file was not closed";
  if (bytes.find("idx1") == std::string::npos) return "no index";
  if (test_support::AviFrames(file.string()) <= 0) return "no picture that libavformat reads";
  return {};
}

bool HasRecordingStarted(const std::filesystem::path& root, const std::filesystem::path& drive) {
  bool logged = false;
  for (const program_test::LogRow& row : program_test::ReadLog(root)) {
    logged |= row.subType == kLogSubRecord && row.detail.starts_with("开始录像");
  }
  if (!logged) return false;
  for (const std::filesystem::path& file : RecordFiles(drive)) {
    std::error_code ec;
    if (std::filesystem::file_size(file, ec) > 64 * 1024) return true;
  }
  return false;
}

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
    camsim::CameraConfig config = test_support::SmallCamera(address);
    config.audio = false;
    camsim::Camera camera(config);
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    MakeTheHomeRecord(root, drive, camera, address);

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
    // A link lost under a loaded machine ends a recording and the schedule
    // starts it again: every start has its stop in the log.
    int starts = 0;
    int stops = 0;
    for (const program_test::LogRow& row : program_test::ReadLog(root)) {
      if (row.subType != kLogSubRecord) continue;
      starts += row.detail.starts_with("开始录像") ? 1 : 0;
      stops += row.detail.starts_with("停止录像") ? 1 : 0;
    }
    EXPECT_GE(starts, 1);
    EXPECT_EQ(stops, starts) << "each recording's stop in the log";
    EXPECT_EQ(program_test::CountLogRows(root, kLogSubLogout), 1) << "the sign-out in the log";
  }
}

}  // namespace
