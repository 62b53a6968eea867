// What the engine tests share: an app root with a real database and the
// drives C and D mapped to folders in it, the engine on a fake clock and a
// fake free-space source, channels that record without a camera, and a
// receiver on a hand-pumped queue for the engine's posted messages.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/devices/app/AppServices.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/model/DeviceNodes.h"
#include "client/devices/stores/DriveMap.h"
#include "client/devices/base/IniFile.h"
#include "client/devices/logs/OperationLog.h"
#include "client/devices/stores/StoreSchemeStore.h"
#include "client/shell/engine/Engine.h"
#include "client/shell/engine/EngineWindows.h"
#include "platform/msg/ManualPumpQueue.h"
#include "platform/msg/MessageTarget.h"
#include "platform/sys/Clock.h"
#include "tests/client/devices/model/AppDatabaseFixture.h"

namespace engine_test {

using namespace std::chrono_literals;

class TestServices final : public AppServices {
 public:
  TestServices();
  int LanguageId() const override { return 1033; }
  std::filesystem::path AppRoot() const override { return root; }
  const CIniFile& Language() const override { return language_; }
  AppConfig& Config() override { return config; }
  bool SaveConfig(std::string* = nullptr) override { return true; }
  SignedInOperator Operator() const override { return {"tester", 1, 0x3F, 1}; }

  std::filesystem::path root;
  AppConfig config;

 private:
  CIniFile language_;
};

// The window side: every call kept.
class WindowsRecorder : public EngineWindows {
 public:
  struct State {
    int uid;
    int state;
    int flag;
  };
  void SetTreeChannelState(CIDevice* channel, int state, int flag) override;
  void ShowWindowStatus(CIDevice* channel, int state, int arg) override;
  void ShowToast(const std::string& text) override { toasts.push_back(text); }
  bool IsManualRecording(CIDevice* channel) override;
  void AlarmCapture(CIDevice* channel) override;
  void PopupAlarmVideo(int channelUid) override { popups.push_back(channelUid); }
  void ShowCapturedPicture(const std::string& file) override { pictures.push_back(file); }
  void ExpandTree() override { ++expanded; }
  bool AddCameraWithChannels(CIDevice*, const NewCamera& camera) override {
    added.push_back(camera);
    return true;
  }
  CIDevice* FindArea(int) override { return nullptr; }
  void SetDeviceOnline(CIDevice* camera, int code) override { online.push_back({camera->GetNodeUID(), code, 0}); }

  std::vector<NewCamera> added;
  std::vector<State> online;  // uid, code

  std::set<int> manualRecording;  // uids whose play window has the flag
  std::vector<int> captures;      // uids
  std::vector<int> popups;
  std::vector<std::string> pictures;
  int expanded = 0;
  std::vector<State> tree;
  std::vector<State> windows;
  std::vector<std::string> toasts;
};

// A channel whose recording needs no camera: connected when told, it keeps
// the files it was asked to record into.
class FakeChannel : public CChannel {
 public:
  explicit FakeChannel(const TDeviceRecord& record) : CChannel(record) {}
  int GetConnectState() const override { return connected ? 1 : 0; }
  bool IsOpen() const override { return connected; }
  int StartRecord(const std::string& path, int secondsPerFile) override;
  int StopRecord() override;
  std::string GetRecordFile() const override { return GetRecordState() != 0 ? file_ : std::string(); }
  bool IsRecording() const override { return GetRecordState() != 0; }
  bool IsAlarmRecording() const override { return alarmRecording_; }
  int StartAlarmRecord(const std::string& path, int seconds) override;
  int StopAlarmRecord() override {
    alarmRecording_ = false;
    return connected ? 1 : 0;
  }

  bool connected = true;
  int startResult = 1;
  std::vector<std::string> started;  // paths of StartRecord
  std::vector<int> lengths;          // its seconds per file
  std::vector<std::string> alarmStarted;
  int stops = 0;

 private:
  std::string file_;
  bool alarmRecording_ = false;
};

// The engine's window: a receiver on a hand-pumped queue that hands every
// message to the engine.
class EngineReceiver : public platform::msg::MessageReceiver {
 public:
  std::intptr_t OnMessage(platform::msg::Message& message) override;
  platform::msg::TargetHandle Handle() const { return target_.handle(); }
  // Pumps until `done` holds, at most `timeout`.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);
  // Handles what has arrived, without waiting.
  int PumpPending() { return queue_->Pump(); }

  CEngine* engine = nullptr;
  std::vector<unsigned> received;

 private:
  std::shared_ptr<platform::msg::ManualPumpQueue> queue_ = std::make_shared<platform::msg::ManualPumpQueue>();
  platform::msg::ScopedTarget target_{*this, queue_};
};

struct LogRow {
  int type;
  int subType;
  std::string detail;
};

class EngineTest : public devices_testing::AppDatabaseTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A camera with `channels` fake channels in the registry, each with the
  // motion and alarm-input trigger schemes given (0: none).
  CIPCamera& AddCamera(const std::string& name, const std::string& ip, int port, int channels = 1,
                       int motionScheme = 0, int inputScheme = 0);
  FakeChannel& Channel(int index) { return *channels_.at(static_cast<std::size_t>(index)); }

  // A new engine over the context (the old one stopped first), started.
  CEngine& MakeEngine(bool start = true);
  // Stops the log writer and reads the Log table.
  std::vector<LogRow> StopLogAndReadRows();

  void SetLocalTime(const platform::sys::LocalTime& local);
  void SetFreeMB(char letter, std::uint64_t mb) { freeBytes_[letter] = mb << 20; }
  std::filesystem::path Drive(char letter) const { return dir_.path() / (std::string("drive_") + letter); }
  std::optional<std::filesystem::path> Map(std::string_view stored) const { return drives_.MapPath(stored); }
  // The Normal tree of a drive, mapped.
  std::filesystem::path NormalTree(char letter) const;
  // Makes <tree>/<device>/<day>/a.avi.
  std::filesystem::path MakeDay(const std::filesystem::path& tree, const std::string& device, const std::string& day);

  // Applied to each new engine's context last.
  std::function<void(EngineContext&)> extendContext_;
  TestServices services_;
  platform::sys::FakeClock clock_;
  OperationLog log_;
  StoreSchemeStore schedules_{services_};
  CDeviceMng registry_;
  WindowsRecorder windows_;
  EngineReceiver receiver_;
  DriveMap drives_;
  std::map<char, std::uint64_t> freeBytes_;
  FreeSpaceSource freeSpace_;  // when set, asked in place of freeBytes_
  std::vector<FakeChannel*> channels_;
  std::unique_ptr<CEngine> engine_;
  bool logStopped_ = false;
};

}  // namespace engine_test
