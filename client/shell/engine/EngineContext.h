#pragma once
// What the engine stands on, handed over by the main window (or a test). The
// engine reads time only through `clock`, the settings through `services` at
// each use, free space through `freeSpace` and stored drive-letter paths
// through `mapPath`, so tests can fake each of them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/msg/MessageTarget.h"
#include "platform/sys/Clock.h"

class AlarmEventQueue;
class AlarmSchemeStore;
class AppServices;
class CDeviceMng;
class EngineWindows;
class OperationLog;
class StoreSchemeStore;
namespace platform::media {
class SoundOut;
}
namespace ui {
class Window;
}

// Bytes free to the program on a drive letter; nothing when it cannot be asked.
using FreeSpaceSource = std::function<std::optional<std::uint64_t>(char letter)>;
// A stored "X:\..." path as a folder of this machine; nothing when unmapped.
using DrivePathMapper = std::function<std::optional<std::filesystem::path>(std::string_view stored)>;

struct EngineContext {
  platform::sys::Clock* clock = &platform::sys::ProcessClock();
  CDeviceMng* registry = nullptr;        // the device registry
  OperationLog* log = nullptr;           // where log entries go
  StoreSchemeStore* schedules = nullptr; // the record schedules
  AlarmSchemeStore* schemes = nullptr;   // the alarm schemes; default the program's
  AlarmEventQueue* alarms = nullptr;     // the repeat filter; default g_AlarmEventQueue
  platform::media::SoundOut* sound = nullptr;  // the alarm sound's player; none: silent
  AppServices* services = nullptr;       // settings and language texts
  std::filesystem::path appRoot;         // where "DeleteInfo.xml" lives
  FreeSpaceSource freeSpace;             // default GetDriveFreeBytes
  DrivePathMapper mapPath;               // default MapDrivePath
  EngineWindows* windows = nullptr;      // tree, play windows, toast
  // The window that receives the engine's posted messages (the main window)
  // and hands them back to CEngine::OnMessage; none: the frame's, at Start.
  platform::msg::TargetHandle window = platform::msg::kNoTarget;
  ui::Window* frame = nullptr;           // RestartRecordsTarget
};
