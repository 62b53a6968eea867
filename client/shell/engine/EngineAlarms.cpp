// The engine's device events (connection, capture) and the alarm chain.
#include <cstdio>
#include <string>

#include "client/devices/logs/AlarmEventQueue.h"
#include "client/devices/stores/AlarmSchemeStore.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/model/DeviceRecord.h"
#include "client/devices/model/IDevice.h"
#include "client/devices/logs/LogCodes.h"
#include "client/devices/base/WindowMessages.h"
#include "client/shell/engine/CameraLabel.h"
#include "client/shell/engine/Engine.h"
#include "client/shell/engine/EngineWindows.h"
#include "platform/msg/MessageTarget.h"

namespace {

constexpr const char* kInsertAlarmRow =
    "INSERT INTO [Alarm] (AlarmTime, UserName, AlarmType, DETAIL, UserID) VALUES (?, ?, ?, ?, ?)";

// "ip_port_chNN" (motion, two digits) or "ip_port_chNNN" (alarm input).
std::string ChannelTag(const CIDevice& camera, int channelNo, bool threeDigits) {
  char tag[48];
  std::snprintf(tag, sizeof tag, threeDigits ? "_%d_ch%03d" : "_%d_ch%02d", camera.GetPort(), channelNo);
  return camera.GetIP() + tag;
}

}  // namespace

CIDevice* CEngine::FindChannel(int uid) const {
  return context_.registry != nullptr ? context_.registry->FindDevice(uid) : nullptr;
}

std::string CEngine::MessageText(const char* key) const { return context_.services->GetString("MSG_STRING", key); }

// ---- connection events ----

void CEngine::OnDevConnected(int channelUid) {
  CIDevice* channel = FindChannel(channelUid);
  if (channel == nullptr || !channel->IsOpen()) return;
  refusedStarts_.erase(channelUid);  // a refused start is told again after a new connection
  EngineWindows* windows = context_.windows;
  if (windows != nullptr) windows->SetTreeChannelState(channel, 5, 1);
  if (channel->GetPlayWndIndex() == -1) {
    channel->StopRecord();
  } else if (windows != nullptr) {
    windows->ShowWindowStatus(channel, 5, 1);
    // The window records by hand: the recording goes on after the outage,
    // in a new file. (A toggle would stop it here, the connection events
    // having left its record state nonzero.)
    if (windows->IsManualRecording(channel)) {
      if (channel->GetRecordState() != 0) channel->StopRecord();
      StartNormalRecord(channel, Refusal::Always);
    }
  }
  if (channel->GetRecScheduleID() != 0) ApplySchedule(channel);
  // The camera's clock follows ours at every connect; the answer is not used.
  if (const CIDevice* camera = channel->GetParent())
    SyncDeviceTime(camera->GetIP(), camera->GetLoginName(), camera->GetLoginPsw(), camera->GetHttpPort());
}

void CEngine::OnDevConnectStatus(UINT message, int channelUid) {
  CIDevice* channel = FindChannel(channelUid);
  if (channel == nullptr) return;
  refusedStarts_.erase(channelUid);
  // The device library's connection events 1..3: the record state each one
  // leaves and the window state it shows.
  int recordState = 1;
  int shown = 3;
  bool onlyWhenOpen = true;
  if (message == WM_DEV_CONNECT_STATUS3) {
    recordState = 4;
    shown = 4;
  } else if (message == WM_DEV_CONNECT_STATUS4) {
    recordState = 3;
    shown = 9;
    onlyWhenOpen = false;
  }
  if (channel->GetRecordState() != 0) channel->SetRecordState(recordState);
  if (context_.windows == nullptr || (onlyWhenOpen && !channel->IsOpen())) return;
  if (onlyWhenOpen) context_.windows->SetTreeChannelState(channel, shown, 1);
  context_.windows->ShowWindowStatus(channel, shown, 1);
}

void CEngine::OnCaptureResult(int channelUid, bool succeeded, const std::string& picture) {
  if (channelUid == 0) {
    // A playback pane's snapshot: no channel, the picture names itself.
    if (succeeded && !picture.empty()) OnPlaybackCapture(picture);
    return;
  }
  CIDevice* channel = FindChannel(channelUid);
  const CIDevice* camera = channel != nullptr ? channel->GetParent() : nullptr;
  if (camera == nullptr) return;
  // A picture taken is named by its path, as a recording is by its file.
  LogAndToast(LOG_TYPE_OPERATION, LOG_SUB_CAPTURE,
              Text(succeeded ? "IDS_CAPTURE_SUCCESS" : "IDS_CAPTURE_FAILED") + " " + CameraLabel(*camera, true) +
                  (succeeded ? picture : std::string()));
  if (succeeded && Config().ShowPicture != 0 && context_.windows != nullptr)
    context_.windows->ShowCapturedPicture(picture);
}

void CEngine::OnPlaybackCapture(const std::string& picture) {
  LogAndToast(LOG_TYPE_OPERATION, LOG_SUB_CAPTURE, Text("IDS_CAPTURE_SUCCESS") + "( " + picture + ")");
  if (Config().ShowPicture != 0 && context_.windows != nullptr) context_.windows->ShowCapturedPicture(picture);
}

// ---- the alarm chain ----

void CEngine::OnAlarmEvent(UINT message, int channelUid) {
  CIDevice* channel = FindChannel(channelUid);
  const CIDevice* camera = channel != nullptr ? channel->GetParent() : nullptr;
  if (camera == nullptr || context_.alarms == nullptr) return;
  const bool input = message == WM_DEV_ALARM_INPUT;
  const int trigger = static_cast<int>(channel->GetExt(input ? EXT_INPUT_SCHEME : EXT_MOTION_SCHEME));
  if (trigger == 0) return;
  std::string text = ChannelTag(*camera, channel->GetChannelNo(), input);
  // A motion end carries scheme 0: it runs no action, only its row.
  const bool end = message == WM_DEV_MOTION_END;
  if (end) text += " " + MessageText("IDS_END_MD");
  AlarmRecord record = MakeAlarmRecord(channel->GetNodeUID(), input ? ALARM_TYPE_INPUT : ALARM_TYPE_MOTION,
                                       end ? 0 : trigger, context_.services->Operator().name, text);
  // The repeat filter runs on the engine's clock.
  record.time = context_.clock->Now();
  context_.alarms->Push(record);
}

void CEngine::RunAlarmActions(const AlarmRecord& record) {
  CIDevice* channel = FindChannel(record.channel);
  if (channel == nullptr) return;
  if (record.eventCode != ALARM_TYPE_MOTION && record.eventCode != ALARM_TYPE_INPUT) return;
  AlarmScheme scheme;
  if (record.scheme == 0 || !context_.schemes->Get(record.scheme, scheme)) {
    scheme.Record = scheme.Sound = scheme.Preview = scheme.Capture = 0;
  }
  if (scheme.Record != 0) StartAlarmRecord(record.channel, scheme.RecTime);
  if (scheme.Sound != 0) {
    const AppConfig& config = Config();
    const std::string file = record.eventCode == ALARM_TYPE_MOTION ? config.md : config.alarmin;
    // No sound file chosen: nothing plays (and what plays goes on).
    if (!file.empty()) alarmSound_.Start(file, scheme.SoundDuration);
  }
  if (scheme.Preview != 0 && context_.windows != nullptr) context_.windows->PopupAlarmVideo(record.channel);
  if (scheme.Capture != 0 && context_.windows != nullptr) context_.windows->AlarmCapture(channel);
  LogAlarm(record);
}

void CEngine::LogAlarm(const AlarmRecord& record) {
  const CIDevice* channel = FindChannel(record.channel);
  std::string detail;
  if (channel != nullptr) {
    detail = channel->GetName();
    const CIDevice* camera = channel->GetParent();
    if (camera != nullptr && (record.eventCode == ALARM_TYPE_MOTION || record.eventCode == ALARM_TYPE_INPUT)) {
      // A motion end (event 2001 without a scheme) reads as an end, not as
      // another start.
      const char* key = record.eventCode == ALARM_TYPE_INPUT ? "IDS_START_ALARMIN"
                        : record.scheme == 0                 ? "IDS_END_MD"
                                                             : "IDS_START_MD";
      char tail[48];
      std::snprintf(tail, sizeof tail, "_%d)_ch%02d", camera->GetPort(), channel->GetChannelNo());
      detail = MessageText(key) + "\xEF\xBC\x9A" + camera->GetName() + "(" + camera->GetIP() + tail;
    }
  }
  const SignedInOperator signedIn = context_.services->Operator();
  platform::db::Values row{DbValue(DbTimeText(context_.clock->LocalNow())), DbValue(signedIn.name),
                           DbValue(record.eventCode), DbValue(detail), DbValue(signedIn.userId)};
  if (alarmRowsPosted_) {
    waitingAlarmRows_.push_back(std::move(row));
    return;
  }
  // A failed insert is reported once by the database's own reporter.
  DbExecute(kInsertAlarmRow, row);
  // Alarms that came while the row was written are handled before the
  // message: their rows wait for it.
  alarmRowsPosted_ = context_.window != platform::msg::kNoTarget &&
                     platform::msg::PostTargetMessage(context_.window, WM_WRITE_ALARM_ROWS, 0, 0);
}

void CEngine::WriteWaitingAlarmRows() {
  alarmRowsPosted_ = false;
  if (waitingAlarmRows_.empty()) return;
  std::vector<platform::db::Values> rows;
  rows.swap(waitingAlarmRows_);
  // One commit for them all; a failure is reported once by the database's
  // own reporter.
  DbTransaction([&rows](DbTransactionScope& scope) {
    for (const platform::db::Values& row : rows) {
      if (!scope.Execute(kInsertAlarmRow, row)) return false;
    }
    return true;
  });
}
