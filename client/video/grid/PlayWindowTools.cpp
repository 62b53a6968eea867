// The window tools of a play window: digital zoom, recording by hand and
// snapshots.
#include <algorithm>
#include <cstdio>

#include "client/controls/MyMessageBox.h"
#include "client/controls/hosts/RecordControl.h"
#include "client/devices/app/AppFolders.h"
#include "client/devices/app/AppQueues.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/stores/DriveMap.h"
#include "client/devices/model/IDevice.h"
#include "client/devices/logs/LogCodes.h"
#include "client/devices/model/P2PDevice.h"
#include "client/devices/files/RecordTree.h"
#include "client/devices/files/SnapshotTree.h"
#include "client/video/grid/PlayWindow.h"
#include "platform/sys/TextLimit.h"

void CPlayWindow::ApplyDigitalZoom(int level) {
  if (channel_ == nullptr) return;
  zoomLevel_ = std::clamp(level, 0, kMaxZoomLevel);
  if (zoomLevel_ == 0) {
    channel_->SetDigitalZoom(nullptr);
    source_ = WholePicture(videoSize_.width, videoSize_.height);
    return;
  }
  const ui::Rect client = GetClientRect();
  ui::Point point = lastMouse_;
  ScreenToClient(point);
  const auto zoomed =
      ZoomAt(source_, zoomLevel_, videoSize_.width, videoSize_.height, client.Width(), client.Height(), point);
  if (!zoomed) return;
  source_ = *zoomed;
  const ui::Rect region = ZoomPixels(source_);
  channel_->SetDigitalZoom(&region);
  channel_->ResetDigitalZoom();
}

void CPlayWindow::ZoomIn() {
  if (channel_ != nullptr) ApplyDigitalZoom(ZoomInLevel(zoomLevel_));
}

void CPlayWindow::ZoomOut() {
  if (channel_ != nullptr) ApplyDigitalZoom(ZoomOutLevel(zoomLevel_));
}

void CPlayWindow::ToggleRecord() {
  if (cloud_ != nullptr) {
    ToggleCloudRecord();
    return;
  }
  if (channel_ == nullptr) return;
  if (channel_->GetRecScheduleID() != 0) {
    AppServices& app = GetAppServices();
    MyMessageBox box(app.GetString("MSG_STRING", "IDS_AUTO_RECORD"), app.GetString("SYS_STRING", "MB_CAPTION_TIPS"), 0,
                     this);
    box.DoModal();
    return;
  }
  ToggleChannelRecord(channel_);
  // The recording engine may have stopped the preview's channel meanwhile.
  if (channel_ != nullptr) manualRecord_ = channel_->GetRecordState() != 0 ? 1 : 0;
  SyncMark();
  RefreshToolbar();
}

void CPlayWindow::Capture() { CaptureTo(kRecordKindNormal); }

void CPlayWindow::AlarmCapture() { CaptureTo(kRecordKindAlarm); }

// A snapshot request of a channel that is not connected, or that the device
// library refuses, is logged and shown; an accepted one is reported by the
// library when the picture is written (WM_CAPTURE_SUCCESS or _FAILED).
void CPlayWindow::CaptureTo(int kind) {
  if (cloud_ != nullptr) {
    CaptureCloud(kind);
    return;
  }
  CIDevice* channel = channel_;
  if (channel == nullptr) return;
  const CIDevice* camera = channel->GetParent();
  const std::string cameraName = camera != nullptr ? camera->GetName() : std::string();
  AppServices& app = GetAppServices();
  bool accepted = false;
  if (channel->GetConnectState() == 1) {
    const std::string root(platform::sys::FieldText(app.Config().Capture, sizeof app.Config().Capture));
    const platform::sys::LocalTime now = platform::sys::ProcessClock().LocalNow();
    const int channelNo = channel->GetChannelNo();
    const NewRecordFile next =
        snapshots_.Next([&](int take) { return ChannelSnapshotFile(root, kind, cameraName, channelNo, now, take); },
                        [](const std::string& stored) { return MapDrivePath(stored); });
    if (const auto& file = next.file) {
      CreateDirectoryPath(file->string());
      accepted = channel->CapturePicture(file->string(), 0) != 0;
    }
  }
  if (accepted) return;
  char text[512];
  std::snprintf(text, sizeof text, "%s %s( %s_%d)", app.GetString("LOG_MSG_STRING", "IDS_CAPTURE_FAILED").c_str(),
                cameraName.c_str(), channel->GetIP().c_str(), channel->GetPort());
  g_OperationLog.AddLog(LOG_TYPE_OPERATION, LOG_SUB_CAPTURE, text);
  ShowToast(text);
}

// A cloud device records the stream as it comes, into its folder of the
// record drive. A recording that cannot start is logged and shown, and the
// window does not take itself for recording.
void CPlayWindow::ToggleCloudRecord() {
  CP2PDevice& device = *cloud_;
  AppServices& app = GetAppServices();
  if (manualRecord_) {
    device.StopRecord();
    const std::string text = app.GetString("LOG_MSG_STRING", "IDS_STOP_NORMAL_RECORD");
    g_OperationLog.AddLog(LOG_TYPE_OPERATION, LOG_SUB_RECORD, text);
    ShowToast(text);
    manualRecord_ = 0;
  } else {
    const CRecordControl* control = frame_.Links().recordControl;
    const char drive = control != nullptr ? control->GetRecordDrive() : 0;
    const platform::sys::LocalTime now = platform::sys::ProcessClock().LocalNow();
    const std::string folder = CloudRecordFolder(drive, device.GetAlias(), device.GetDevID());
    // A recording is never opened over one that exists: one started again
    // within the same second takes the next free name of that second.
    const auto file =
        drive != 0 ? FirstFreeRecordFile(
                         [&](int take) { return CloudRecordFile(folder, now, device.GetDevID(), take); },
                         [](const std::string& stored) { return MapDrivePath(stored); })
                         .file
                   : std::nullopt;
    const bool started = file.has_value() && CreateDirectoryPath(file->string()) &&
                         device.StartRecord(file->string()) == 1;
    char text[512];
    if (started) {
      std::snprintf(text, sizeof text, "%s( %s)", app.GetString("LOG_MSG_STRING", "IDS_SEND_RECORD").c_str(),
                    device.GetAlias().c_str());
      manualRecord_ = 1;
    } else {
      std::snprintf(text, sizeof text, "%s( %s)", app.GetString("LOG_MSG_STRING", "IDS_RECORD_FAILED02").c_str(),
                    device.GetAlias().c_str());
      g_OperationLog.AddLog(LOG_TYPE_OPERATION, LOG_SUB_RECORD, text);
      manualRecord_ = 0;
    }
    ShowToast(text);
  }
  SyncMark();
  RefreshToolbar();
}

// A cloud snapshot is written before the call returns; a failed one is silent.
void CPlayWindow::CaptureCloud(int kind) {
  CP2PDevice& device = *cloud_;
  AppServices& app = GetAppServices();
  const std::string root(platform::sys::FieldText(app.Config().Capture, sizeof app.Config().Capture));
  const platform::sys::LocalTime now = platform::sys::ProcessClock().LocalNow();
  const std::string alias = device.GetAlias();
  const auto file = snapshots_
                        .Next([&](int take) { return CloudSnapshotFile(root, kind, alias, now, take); },
                              [](const std::string& stored) { return MapDrivePath(stored); })
                        .file;
  if (!file || !CreateDirectoryPath(file->string()) || !device.Snapshot(file->string())) return;
  // The picture is named by its path, as a recording is by its file.
  ShowToast(app.GetString("LOG_MSG_STRING", "IDS_CAPTURE_SUCCESS") + "( " + device.GetAlias() + ")" + file->string());
}
