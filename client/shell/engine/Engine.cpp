#include "client/shell/engine/Engine.h"

#include <array>
#include <system_error>
#include <utility>

#include "client/devices/stores/AlarmSchemeStore.h"
#include "client/devices/app/AppQueues.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/stores/DriveMap.h"
#include "client/devices/model/IDevice.h"
#include "client/devices/net/LanSearch.h"
#include "outside/kerrowin/LanSearchRecords.h"
#include "client/devices/logs/LogCodes.h"
#include "client/devices/logs/OperationLog.h"
#include "client/devices/files/RecordTree.h"
#include "client/devices/stores/StoreSchemeStore.h"
#include "client/devices/stores/TimingTaskStore.h"
#include "client/devices/base/WindowMessages.h"
#include "client/shell/engine/CameraLabel.h"
#include "client/shell/engine/EngineWindows.h"

namespace {

constexpr std::array<IEngine::Timer, 3> kTimers{{
    {CEngine::kDayTimer, 1000},
    {CEngine::kScheduleTimer, 2000},
    {CEngine::kDiskTimer, 5000},
}};

std::string DateText(const platform::sys::LocalTime& now) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", now.year, now.month, now.day);
  return text;
}

EngineContext WithDefaults(EngineContext context) {
  if (context.clock == nullptr) context.clock = &platform::sys::ProcessClock();
  if (context.schemes == nullptr) context.schemes = &AlarmSchemeStore::GetInstance();
  if (context.alarms == nullptr) context.alarms = &g_AlarmEventQueue;
  return context;
}

}  // namespace

CEngine::CEngine(EngineContext context)
    : context_(WithDefaults(std::move(context))),
      alarmSound_(*context_.clock, context_.sound),
      pending_(context_.appRoot / kDeleteInfoFile) {
  if (!context_.freeSpace) context_.freeSpace = [](char letter) { return GetDriveFreeBytes(letter); };
  if (!context_.mapPath) context_.mapPath = [](std::string_view stored) { return MapDrivePath(stored); };
  if (context_.services == nullptr) context_.services = &GetAppServices();
  if (context_.schedules == nullptr) context_.schedules = &StoreSchemeStore::GetInstance();
}

CEngine::~CEngine() { Stop(); }

// ---- lifecycle ----

void CEngine::Start() {
  if (started_) return;
  started_ = true;
  if (context_.window == platform::msg::kNoTarget && frameHandle_) context_.window = frameHandle_();
  context_.schedules->Load();
  context_.schemes->Load();
  TimingTaskStore::Load(*context_.services, TimingTaskStore::GetInstance());
  recordDay_ = TodayText();
  deleteWorker_ = std::make_unique<DeleteWorker>(context_.window);
  deleteWorker_->Start();
  clockWorker_ = std::make_unique<ClockWorker>(*context_.clock);
  clockWorker_->Start();
  pending_.Load();
  DropVanishedPendingDeletes();
  recordDrive_ = ChooseRecordDrive();
  std::vector<std::filesystem::path> trees;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (!IsFixedDrive(letter)) continue;
    for (const int kind : {kRecordKindNormal, kRecordKindAlarm}) {
      if (auto tree = MapPath(RecordTreeRoot(letter, kind))) trees.push_back(*tree);
    }
  }
  unclosed_.Start(std::move(trees));
}

void CEngine::DropVanishedPendingDeletes() {
  // A listed folder that is gone (deleted just before an exit, or by hand) is
  // never reached by a scan again.
  std::vector<std::string> gone;
  for (const std::string& stored : pending_.Entries()) {
    const std::optional<std::filesystem::path> folder = MapPath(stored);
    // A missing path is reported as an error too: only "not found" counts as
    // gone, any other failure (a folder it may not read) keeps the entry.
    std::error_code error;
    if (folder && std::filesystem::symlink_status(*folder, error).type() == std::filesystem::file_type::not_found)
      gone.push_back(stored);
  }
  for (const std::string& stored : gone) pending_.Remove(stored);
}

void CEngine::StartServices() { alarmSound_.Run(); }

void CEngine::Stop() {
  unclosed_.Stop();
  WriteWaitingAlarmRows();
  alarmSound_.Stop();
  if (lanSearch_ && lanSearch_->IsRunning()) OnLanSearchEnd();
  if (clockWorker_) clockWorker_->Stop();
  if (deleteWorker_) deleteWorker_->Stop();
  // A folder the worker finished just before it stopped has its notice still
  // queued, and nobody reads the queue any more.
  DropVanishedPendingDeletes();
}

bool CEngine::SyncDeviceTime(const std::string& host, const std::string& loginName, const std::string& password,
                             int httpPort) {
  return clockWorker_ && clockWorker_->Queue({host, loginName, password, httpPort});
}

bool CEngine::HandlesMessage(UINT message) const {
  switch (message) {
    case WM_START_SCHEDULED_RECORDS:
    case WM_RESTART_RECORDS:
    case WM_FOLDER_DELETED:
    case WM_DEV_RECORD_STARTED:
    case WM_DEV_RECORD_STOPPED:
    case WM_DEV_RECORD_FAILED:
    case WM_DEV_RECORD_BEHIND:
    case WM_DEV_LINK_RECORD_STARTED:
    case WM_DEV_LINK_RECORD_STOPPED:
    case WM_DEV_LINK_RECORD_FAILED:
    case WM_DEV_CONNECTED:
    case WM_DEV_CONNECT_STATUS2:
    case WM_DEV_CONNECT_STATUS3:
    case WM_DEV_CONNECT_STATUS4:
    case WM_DEV_MOTION_START:
    case WM_DEV_MOTION_END:
    case WM_DEV_ALARM_INPUT:
    case WM_CAPTURE_SUCCESS:
    case WM_CAPTURE_FAILED:
    case WM_ALARM_EVENT:
    case WM_WRITE_ALARM_ROWS:
    case WM_START_LAN_SEARCH:
    case WM_LAN_SEARCH_REPLY:
    case WM_LAN_SEARCH_END:
    case WM_POLL_NEXT_DEVICE:
      return true;
    default:
      return false;
  }
}

CEngine::LRESULT CEngine::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  const char* text = reinterpret_cast<const char*>(lParam);
  switch (message) {
    case WM_START_SCHEDULED_RECORDS:
      StartScheduledRecords();
      return 0;
    case WM_RESTART_RECORDS:
      RestartRecords();
      return 0;
    case WM_FOLDER_DELETED:
      // wParam: the deleted folder's path text (the payload's), lParam the result.
      if (wParam != 0) OnFolderDeleted(reinterpret_cast<const char*>(wParam));
      return 0;
    case WM_DEV_RECORD_STARTED:
      OnDevRecordStarted(static_cast<int>(wParam), text != nullptr ? text : "");
      return 0;
    case WM_DEV_RECORD_STOPPED:
      OnDevRecordStopped(static_cast<int>(wParam), text != nullptr ? text : "");
      return 0;
    case WM_DEV_RECORD_FAILED:
      OnDevRecordFailed(static_cast<int>(wParam), text != nullptr ? text : "");
      return 0;
    case WM_DEV_RECORD_BEHIND:
      OnDevRecordBehind(static_cast<int>(wParam), text != nullptr ? text : "");
      return 0;
    case WM_DEV_LINK_RECORD_FAILED:
      OnDevLinkRecordFailed(static_cast<int>(wParam));
      return 0;
    case WM_DEV_LINK_RECORD_STARTED:
    case WM_DEV_LINK_RECORD_STOPPED:
      OnDevLinkRecord(static_cast<int>(wParam), message == WM_DEV_LINK_RECORD_STARTED);
      return 0;
    case WM_DEV_CONNECTED:
      OnDevConnected(static_cast<int>(wParam));
      return 0;
    case WM_DEV_CONNECT_STATUS2:
    case WM_DEV_CONNECT_STATUS3:
    case WM_DEV_CONNECT_STATUS4:
      OnDevConnectStatus(message, static_cast<int>(wParam));
      return 0;
    case WM_DEV_MOTION_START:
    case WM_DEV_MOTION_END:
    case WM_DEV_ALARM_INPUT:
      OnAlarmEvent(message, static_cast<int>(wParam));
      return 1;
    case WM_CAPTURE_SUCCESS:
    case WM_CAPTURE_FAILED:
      OnCaptureResult(static_cast<int>(wParam), message == WM_CAPTURE_SUCCESS, text != nullptr ? text : "");
      return 0;
    case WM_ALARM_EVENT:
      // wParam: the queue's record, the message's payload.
      if (wParam != 0) RunAlarmActions(*reinterpret_cast<const AlarmRecord*>(wParam));
      return 1;
    case WM_WRITE_ALARM_ROWS:
      WriteWaitingAlarmRows();
      return 0;
    case WM_START_LAN_SEARCH:
      StartLanSearch(reinterpret_cast<CIDevice*>(wParam));
      return 0;
    case WM_LAN_SEARCH_REPLY:
      // wParam: the search's reply, the message's payload.
      if (wParam != 0) AutoAddLanDevices(*reinterpret_cast<const LanSearchReply*>(wParam));
      return 0;
    case WM_LAN_SEARCH_END:
      OnLanSearchEnd();
      return 0;
    case WM_POLL_NEXT_DEVICE:
      PollNextDevice(wParam == 1);
      return 0;
    default:
      return 0;
  }
}

std::span<const IEngine::Timer> CEngine::Timers() const { return kTimers; }

void CEngine::OnTimer(UINT id) {
  switch (id) {
    case kDayTimer: CheckDayChange(); break;
    case kScheduleTimer: CheckSchedules(); break;
    case kDiskTimer: CheckDiskSpace(); break;
    default: break;
  }
}

// ---- helpers ----

const AppConfig& CEngine::Config() const { return context_.services->Config(); }

std::string CEngine::Text(const char* key) const { return context_.services->GetString("LOG_MSG_STRING", key); }

std::string CEngine::TodayText() const { return DateText(context_.clock->LocalNow()); }

void CEngine::LogAndToast(int type, int subType, const std::string& text) const {
  if (context_.log != nullptr) context_.log->AddLog(type, subType, text);
  if (context_.windows != nullptr) context_.windows->ShowToast(text);
}

std::optional<std::filesystem::path> CEngine::MapPath(const std::string& stored) const {
  return context_.mapPath(stored);
}

NewRecordFile CEngine::NextRecordFile(int kind, const CIDevice& camera, const CIDevice& channel) const {
  const platform::sys::LocalTime now = context_.clock->LocalNow();
  const std::string folder = CameraRecordFolder(recordDrive_, kind, camera.GetName(), camera.GetIP(), camera.GetPort());
  return FirstFreeRecordFile(
      [&](int take) {
        return CameraRecordFile(folder, now, camera.GetIP(), camera.GetPort(), channel.GetChannelNo(), take);
      },
      [&](const std::string& stored) { return MapPath(stored); });
}

// ---- normal recording ----

int CEngine::ToggleRecord(CIDevice* channel) {
  if (channel == nullptr) return 0;
  if (channel->GetRecordState() != 0) return StopNormalRecord(channel);
  failedRecordings_.erase(channel->GetNodeUID());
  return StartNormalRecord(channel, Refusal::Always);
}

int CEngine::StopNormalRecord(CIDevice* channel, StopReason reason) {
  const CIDevice* camera = channel->GetParent();
  const std::string file = channel->GetRecordFile();
  channel->StopRecord();
  if (context_.windows != nullptr) {
    context_.windows->SetTreeChannelState(channel, 6, 0);
    context_.windows->ShowWindowStatus(channel, 6, 0);
  }
  const std::string label = camera != nullptr ? CameraLabel(*camera, false) : channel->GetName();
  LogAndToast(LOG_TYPE_OPERATION, LOG_SUB_RECORD,
              reason == StopReason::Asked ? Text("IDS_STOP_NORMAL_RECORD") + " " + label + file
                                          : Text("IDS_RECORD_FAILED02") + " " + label + ":" + file);
  return 1;
}

int CEngine::StartNormalRecord(CIDevice* channel, Refusal refusal, StartCause cause) {
  const CIDevice* camera = channel->GetParent();
  if (camera == nullptr) return 0;
  const std::string label = CameraLabel(*camera, false);
  // The flag is the last disk check's: a start after the deletions brought
  // room back (a file that rolls, the schedule) does not wait for the next.
  // A recording that goes on is refused only when nothing is left to delete:
  // the deletion the check queued may not have run yet, and the reserve takes
  // the new file's first seconds until it has.
  if (diskFull_ && !FindRoom() && !(cause == StartCause::GoesOn && MakingRoom())) {
    RefuseForFullDisk(*channel, label, refusal);
    return 0;
  }
  // A record drive that went away: another with room, else no start (a
  // missing drive's mount point would take the file).
  const bool drivePresent = IsFixedDrive(recordDrive_) || FindRoom();
  if (!drivePresent) waitingForDrive_.insert(channel->GetNodeUID());
  const NewRecordFile next = NextRecordFile(kRecordKindNormal, *camera, *channel);
  const std::optional<std::filesystem::path> file = drivePresent ? next.file : std::nullopt;
  // A refused start names the folder it was refused for, as every row does.
  const std::optional<std::filesystem::path> shown = next.file ? next.file : MapPath(next.stored);
  const std::string path = shown ? shown->string() : next.stored;
  if (file) unclosed_.Hold(*file);
  const int result = file ? channel->StartRecord(path, Config().PackaginTime * 60) : 0;
  if (context_.windows != nullptr) {
    context_.windows->ShowWindowStatus(channel, 6, result == 1 ? 1 : 0);
    context_.windows->SetTreeChannelState(channel, 6, 0);
  }
  if (result == 1) {
    NoteRecordingStarted(channel, path);
    refusedStarts_.erase(channel->GetNodeUID());
    waitingForDrive_.erase(channel->GetNodeUID());
    if (context_.log != nullptr)
      context_.log->AddLog(LOG_TYPE_OPERATION, LOG_SUB_RECORD, Text("IDS_SEND_RECORD") + " " + label + ":" + path);
  } else if (refusal == Refusal::Always || refusedStarts_.insert(channel->GetNodeUID()).second) {
    // The schedule check retries every 2 s; a channel whose starts the
    // device library keeps refusing is told once until its state changes.
    LogAndToast(LOG_TYPE_OPERATION, LOG_SUB_RECORD, Text("IDS_RECORD_FAILED02") + " " + label + ":" + path);
  }
  return 1;
}

void CEngine::RefuseForFullDisk(const CIDevice& channel, const std::string& label, Refusal refusal) {
  // While the disks stay full each channel is logged once: the schedule
  // check asks every 2 s and must not fill the database on a full disk.
  const bool first = refusedWhileFull_.insert(channel.GetNodeUID()).second;
  const std::string text = Text("IDS_RECORD_FAILED_01") + " " + label;
  if (first && context_.log != nullptr) context_.log->AddLog(LOG_TYPE_ALARM, LOG_SUB_DISK_FULL, text);
  if ((first || refusal == Refusal::Always) && context_.windows != nullptr) context_.windows->ShowToast(text);
}

int CEngine::StartAlarmRecord(int channelUid, int seconds) {
  CIDevice* channel = context_.registry != nullptr ? context_.registry->FindDevice(channelUid) : nullptr;
  if (channel == nullptr || channel->IsAlarmRecording()) return 0;
  const CIDevice* camera = channel->GetParent();
  if (camera == nullptr) return 0;
  const std::string label = CameraLabel(*camera, false);
  if (diskFull_ && !FindRoom()) {
    LogAndToast(LOG_TYPE_ALARM, LOG_SUB_DISK_FULL, Text("IDS_LINK_RECORD_FAILE") + " " + label);
    return 0;
  }
  const bool drivePresent = IsFixedDrive(recordDrive_) || FindRoom();
  const std::optional<std::filesystem::path> file =
      drivePresent ? NextRecordFile(kRecordKindAlarm, *camera, *channel).file : std::nullopt;
  if (file) unclosed_.Hold(*file);
  const int result = file ? channel->StartAlarmRecord(file->string(), seconds) : 0;
  const std::string spaced = CameraLabel(*camera, true);
  if (result == 1) {
    NoteRecordingStarted(nullptr, file->string());
    if (context_.log != nullptr)
      context_.log->AddLog(LOG_TYPE_OPERATION, LOG_SUB_RECORD, Text("IDS_LINK_RECORD") + " " + spaced);
  } else {
    LogAndToast(LOG_TYPE_OPERATION, LOG_SUB_RECORD, Text("IDS_LINK_RECORD_FAILE") + " " + spaced);
  }
  return 1;
}

void CEngine::OnDevRecordStarted(int channelUid, const std::string& file) {
  CIDevice* channel = context_.registry != nullptr ? context_.registry->FindDevice(channelUid) : nullptr;
  // A start reported after the recording was stopped meanwhile changes nothing.
  if (channel == nullptr || channel->GetRecordState() == 0) return;
  channel->SetRecordState(6);
  if (context_.windows != nullptr) context_.windows->SetTreeChannelState(channel, 6, 1);
  const CIDevice* camera = channel->GetParent();
  const std::string label = camera != nullptr ? CameraLabel(*camera, true) : channel->GetName();
  LogAndToast(LOG_TYPE_OPERATION, LOG_SUB_RECORD, Text("IDS_RECORD_SUCCESS") + " " + label + file);
}

void CEngine::OnDevRecordStopped(int channelUid, const std::string& file) {
  CIDevice* channel = context_.registry != nullptr ? context_.registry->FindDevice(channelUid) : nullptr;
  if (channel == nullptr) return;
  // Only the channel's current file rolls over: a file the program stopped
  // or replaced meanwhile must not start another recording.
  if (channel->GetRecordState() == 0 || file.empty() || channel->GetRecordFile() != file) return;
  failedRecordings_.erase(channelUid);  // this file ran its time: the drive takes files
  channel->SetRecordState(2);
  const std::string shown = file.substr(0, 127);
  channel->StopRecord();
  const CIDevice* camera = channel->GetParent();
  const std::string label = camera != nullptr ? CameraLabel(*camera, true) : channel->GetName();
  if (context_.windows != nullptr) {
    context_.windows->ShowToast(Text("IDS_STOP_NORMAL_RECORD") + " " + label + ":" + shown);
    context_.windows->SetTreeChannelState(channel, 6, 0);
    context_.windows->ShowWindowStatus(channel, 6, 0);
  }
  StartNormalRecord(channel, Refusal::Always, StartCause::GoesOn);
}

void CEngine::OnDevRecordFailed(int channelUid, const std::string& file) {
  CIDevice* channel = context_.registry != nullptr ? context_.registry->FindDevice(channelUid) : nullptr;
  if (channel == nullptr) return;
  // As for a file that ran its time, only the channel's current file counts.
  if (channel->GetRecordState() == 0 || file.empty() || channel->GetRecordFile() != file) return;
  channel->StopRecord();
  if (context_.windows != nullptr) {
    context_.windows->SetTreeChannelState(channel, 6, 0);
    context_.windows->ShowWindowStatus(channel, 6, 0);
  }
  // Most often the drive is full: the disk check runs now, not at its next
  // tick, and the next start follows what it found.
  CheckDiskSpace();
  const CIDevice* camera = channel->GetParent();
  const std::string label = camera != nullptr ? CameraLabel(*camera, false) : channel->GetName();
  if (diskFull_) {
    RefuseForFullDisk(*channel, label, Refusal::Always);
    return;
  }
  LogAndToast(LOG_TYPE_OPERATION, LOG_SUB_RECORD, Text("IDS_RECORD_FAILED02") + " " + label + ":" + file);
  if (failedRecordings_.insert(channelUid).second) StartNormalRecord(channel, Refusal::Always, StartCause::GoesOn);
}

void CEngine::OnDevRecordBehind(int channelUid, const std::string& file) {
  CIDevice* channel = context_.registry != nullptr ? context_.registry->FindDevice(channelUid) : nullptr;
  if (channel == nullptr) return;
  // The drive by its letter, as the operator set it up; a file outside the
  // mapped drives by its folder.
  std::string drive = std::filesystem::path(file).parent_path().string();
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::optional<std::filesystem::path> root = MapPath(std::string(1, letter) + ":");
    if (!root || root->empty()) continue;
    std::string prefix = root->lexically_normal().string();
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    if (file.starts_with(prefix)) {
      drive = std::string(1, letter) + ":";
      break;
    }
  }
  const CIDevice* camera = channel->GetParent();
  const std::string label = camera != nullptr ? CameraLabel(*camera, false) : channel->GetName();
  LogAndToast(LOG_TYPE_OPERATION, LOG_SUB_RECORD, Text("IDS_RECORD_BEHIND") + " " + label + " " + drive);
}

void CEngine::OnDevLinkRecordFailed(int channelUid) {
  CIDevice* channel = context_.registry != nullptr ? context_.registry->FindDevice(channelUid) : nullptr;
  if (channel == nullptr) return;
  channel->StopAlarmRecord();
  CheckDiskSpace();
  const CIDevice* camera = channel->GetParent();
  const std::string label = camera != nullptr ? CameraLabel(*camera, true) : channel->GetName();
  LogAndToast(LOG_TYPE_OPERATION, LOG_SUB_RECORD, Text("IDS_LINK_RECORD_FAILE") + " " + label);
}

void CEngine::OnDevLinkRecord(int channelUid, bool started) {
  CIDevice* channel = context_.registry != nullptr ? context_.registry->FindDevice(channelUid) : nullptr;
  if (channel == nullptr) return;
  if (!started) channel->StopAlarmRecord();
  const CIDevice* camera = channel->GetParent();
  const std::string label = camera != nullptr ? CameraLabel(*camera, true) : channel->GetName();
  LogAndToast(LOG_TYPE_OPERATION, LOG_SUB_RECORD,
              Text(started ? "IDS_LINK_RECORD_SUCCESS" : "IDS_LINK_RECORD_STOP") + " " + label);
}

void CEngine::RestartRecords() {
  if (context_.registry == nullptr) return;
  CDeviceMng::NodeList recording;
  context_.registry->GetRecordingDevices(recording);
  for (CIDevice* channel : recording) OnDevRecordStopped(channel->GetNodeUID(), channel->GetRecordFile());
}

void CEngine::StartScheduledRecords() {
  if (context_.registry == nullptr) return;
  CDeviceMng::NodeList recording;
  context_.registry->GetRecordingDevices(recording);
  for (CIDevice* channel : recording) ToggleRecord(channel);
}

void CEngine::CheckDayChange() {
  const platform::sys::LocalTime now = context_.clock->LocalNow();
  const std::string today = DateText(now);
  if (today == recordDay_) return;
  // The new day first, so that the restarted files are named in it.
  recordDay_ = today;
  if (context_.registry == nullptr) return;
  // A recording started in the new day already (a schedule that begins in
  // this very second) is in the new day's folder: it goes on as it is.
  const std::string dayFolder = RecordDayFolder(now);
  CDeviceMng::NodeList recording;
  context_.registry->GetRecordingDevices(recording);
  for (CIDevice* channel : recording) {
    const std::string file = channel->GetRecordFile();
    if (std::filesystem::path(file).parent_path().filename() == dayFolder) continue;
    // A channel whose schedule does not record in the new day's first hour
    // stops, as the schedule check would stop it within seconds, rather
    // than leave a file of a second in the new day's folder.
    if (channel->GetRecScheduleID() != 0 && !IsScheduleActive(channel->GetRecScheduleID())) {
      StopNormalRecord(channel);
      continue;
    }
    OnDevRecordStopped(channel->GetNodeUID(), file);
  }
}

// ---- schedules ----

bool CEngine::IsScheduleActive(int scheduleId) const {
  const platform::sys::LocalTime now = context_.clock->LocalNow();
  StoreScheme schedule;
  if (!context_.schedules->Get(scheduleId, schedule) || schedule.Scheme.size() < kStoreSchemeHours) return false;
  const std::size_t hour = static_cast<std::size_t>(now.dayOfWeek) * 24 + static_cast<std::size_t>(now.hour);
  return hour < schedule.Scheme.size() && schedule.Scheme[hour] == '1';
}

void CEngine::ApplySchedule(CIDevice* channel) {
  if (channel == nullptr || channel->GetConnectState() != 1) return;
  const bool active = IsScheduleActive(channel->GetRecScheduleID());
  const bool recording = channel->IsRecording();
  if (active && !recording) {
    StartNormalRecord(channel, Refusal::OncePerChannel);
  } else if (!active && recording) {
    StopNormalRecord(channel);
  }
}

void CEngine::CheckSchedules() {
  if (context_.registry == nullptr) return;
  CDeviceMng::NodeList scheduled;
  context_.registry->GetScheduledChannels(scheduled);
  for (CIDevice* channel : scheduled) ApplySchedule(channel);
}
