// An app home whose camera channels record by schedule, for tests that run
// the client on it: its rows, schedule, alarm scheme, saved layout and record
// drive, and what the drive and the log hold afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "sim/camsim/Camera.h"
#include "tests/client/app/ProgramSupport.h"
#include "tests/platform/sys/TestSupport.h"
#include "tests/support/AviFrames.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/SmallCamera.h"

namespace program_test {

// A small simulated camera without sound at `address`, started; none (and
// the test failed) when it could not bind.
inline std::unique_ptr<camsim::Camera> StartSilentCamera(const std::string& address) {
  camsim::CameraConfig config = test_support::SmallCamera(address);
  config.audio = false;
  auto camera = std::make_unique<camsim::Camera>(config);
  std::string error;
  if (camera->Start(&error)) return camera;
  ADD_FAILURE() << "camera at " << address << ": " << error;
  return nullptr;
}

// One camera of the home: its address and the simulated camera there.
struct HomeCamera {
  std::string address;
  const camsim::Camera* camera = nullptr;
};

// The app home's cameras, one channel each, record all week by schedule 1,
// to drive C (a folder of the test), with 1 MB kept free. Motion on a
// channel starts alarm scheme 1, which only records, for `alarmSeconds`.
// The channels' ChannelID are 1, 2, ... in the order given.
inline void MakeTheHomeRecord(const std::filesystem::path& root, const std::filesystem::path& drive,
                              const std::vector<HomeCamera>& cameras, int alarmSeconds = 10) {
  using platform::sys::testing_support::WriteBytes;
  platform::db::Database database;
  ASSERT_TRUE(database.Open(root / "access"));
  const auto area = database.InsertAndGetKey("INSERT INTO AreaMng (AreaName, ParentAreaID) VALUES ('设备列表', 0)");
  ASSERT_TRUE(area);
  int number = 0;
  for (const HomeCamera& home : cameras) {
    ++number;
    const auto device = database.InsertAndGetKey(
        "INSERT INTO DevMng (AreaID, ServerName, DevIP, DevPort, HttpPort, nType, ChannelNum, DevModel, LoginName, "
        "LoginPsw) VALUES (?, ?, ?, ?, ?, 4, 1, '0', 'qelwo', 'qelwo')",
        {*area, "Camera " + std::to_string(number), home.address, std::to_string(home.camera->DevicePort()),
         std::to_string(home.camera->HttpPort())});
    ASSERT_TRUE(device);
    ASSERT_TRUE(database.Execute(
        "INSERT INTO ChannelMng (DevID, ChNo, ChName, ChType, ProtocolType, StreamType, RecScheduleID, TriggerID_md) "
        "VALUES (?, 1, ?, 0, 1, 1, 1, 1)",
        {*device, "通道" + std::to_string(number)}));
  }
  database.Close();
  std::filesystem::create_directories(root / "config");
  WriteBytes(root / "config" / "storescheme.xml",
             "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Schedules><Item ID=\"1\" Name=\"all week\" Scheme=\"" +
                 std::string(168, '1') + "\"/></Schedules>");
  WriteBytes(root / "config" / "alarmscheme.xml",
             "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Schemes><Item ID=\"1\" Name=\"record\" Sound=\"0\" "
             "SoundDuration=\"5\" Record=\"1\" RecTime=\"" +
                 std::to_string(alarmSeconds) + "\" Preview=\"0\" Capture=\"0\"/></Schemes>");
  WriteBytes(root / "config" / "drives.xml",
             "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Drives><Item letter=\"C\" path=\"" + drive.string() +
                 "\"/></Drives>");
  std::filesystem::create_directories(drive);
  const std::filesystem::path settings = root.parent_path() / "settings";
  WriteBytes(settings, "RecDisk=C\nReservedSpace=1\n");
  std::string output;
  ASSERT_EQ(
      test_support::RunProgram({"sh", "-c", "\"$0\" --home \"$1\" < \"$2\"",
                                std::string(test_support::kToolsDir) + "/set_config", root.string(), settings.string()},
                               &output),
      0)
      << output;
}

// A layout saved at the last exit: ChannelID 1, 2, ... in windows 0, 1, ...
inline void SaveLayout(const std::filesystem::path& root, int channels) {
  std::string items;
  for (int i = 0; i < channels; ++i) {
    items += "<Item Index=\"" + std::to_string(i) + "\" WndIndex=\"" + std::to_string(i) + "\" ChannelID=\"" +
             std::to_string(i + 1) + "\"/>\r\n";
  }
  std::filesystem::create_directories(root / "config");
  platform::sys::testing_support::WriteBytes(
      root / "config" / "Layout.xml", "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Layout>" + items + "</Layout>");
}

inline std::vector<std::filesystem::path> RecordFiles(const std::filesystem::path& drive) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(drive, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().extension() == ".avi") files.push_back(it->path());
  }
  return files;
}

inline std::uint32_t LittleEndian32(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// What a closed AVI file has and one cut off has not: the RIFF size of the
// whole file and the index after the pictures.
inline std::string WholeAviProblem(const std::filesystem::path& file) {
  const std::string bytes = platform::sys::testing_support::ReadBytes(file);
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "AVI ") != 0) return "no AVI header";
  if (LittleEndian32(bytes, 4) != bytes.size() - 8) return "the RIFF size is not the file's: the file was not closed";
  if (bytes.find("idx1") == std::string::npos) return "no index";
  if (test_support::AviFrames(file.string()) <= 0) return "no picture that libavformat reads";
  return {};
}

// The log's rows of the record subtype whose text starts with `start`.
inline int CountRecordRows(const std::filesystem::path& root, const std::string& start) {
  int count = 0;
  for (const LogRow& row : ReadLog(root))
    count += row.subType == kLogSubRecord && row.detail.starts_with(start) ? 1 : 0;
  return count;
}

// Every channel's scheduled recording started ("开始录像" in the log for each
// of `channels`) and a file of more than 64 KB on the drive.
inline bool HasRecordingStarted(const std::filesystem::path& root, const std::filesystem::path& drive,
                                int channels = 1) {
  if (CountRecordRows(root, "开始录像") < channels) return false;
  for (const std::filesystem::path& file : RecordFiles(drive)) {
    std::error_code ec;
    if (std::filesystem::file_size(file, ec) > 64 * 1024) return true;
  }
  return false;
}

}  // namespace program_test
