/*
 * Implements what the node classes share: access to the record and one device-library connection.
 * OpenVideo logs in with the camera's address and credentials and keeps the handle; the recording,
 * sound, talk, PTZ and picture calls pass that handle on and give up while it is 0. Small state
 * fields remember what was started, and CloseConnection resets them together with the handle.
 */
#include "client/devices/model/IDevice.h"

#include <atomic>
#include <cstring>

#include "platform/sys/TextLimit.h"

namespace {
// Set once at start-up on the user-interface thread and read at each login;
// atomic so that tests may set it while a connection of an earlier one ends.
std::atomic<DeviceStatusCallback> g_statusCallback{nullptr};
}  // namespace

void SetDeviceStatusCallback(DeviceStatusCallback callback) { g_statusCallback = callback; }

DeviceStatusCallback GetDeviceStatusCallback() { return g_statusCallback; }

// ---- the record ----

void CIDevice::SetName(std::string_view name) { platform::sys::CopyToField(record_.Name, sizeof record_.Name, name); }

void CIDevice::SetIP(std::string_view ip) { platform::sys::CopyToField(record_.IP, sizeof record_.IP, ip); }

void CIDevice::SetLoginName(std::string_view loginName) {
  platform::sys::CopyToField(record_.LoginName, sizeof record_.LoginName, loginName);
}

void CIDevice::SetLoginPsw(std::string_view password) {
  platform::sys::CopyToField(record_.LoginPsw, sizeof record_.LoginPsw, password);
}

intptr_t CIDevice::GetExt(int index) const {
  // Checked before indexing, since callers pass a plain int: 9 is the last word, 10 already gives
  // 0.
  if (index < 0 || index >= EXT_COUNT) return 0;
  return record_.Ext[index];
}

// ---- the connection ----

CIDevice::~CIDevice() { CloseConnection(); }

// Address, ports and credentials come from the camera; channel number and protocol type come from
// this node. A node without a parent cannot log in and gets 0, the value that means no connection
// throughout this class.
KerrowinHandle CIDevice::Login(int streamType, int context) {
  const CIDevice* camera = GetParent();
  if (camera == nullptr) return 0;
  const int channelNo = GetChannelNo();
  const int httpPort = camera->GetHttpPort();
  // The block has one byte for the channel number: a number that does not
  // fit would open another channel than the node's.
  if (channelNo < 0 || channelNo > 255) return 0;

  TNetLoginInfo info;
  // Zeroes the whole block, so that fields not set below, and padding, do not carry stack contents
  // into the library.
  std::memset(&info, 0, sizeof info);
  platform::sys::CopyToField(info.address, sizeof info.address, camera->GetIP());
  info.port = camera->GetPort();
  info.streamType = streamType;
  platform::sys::CopyToField(info.loginName, sizeof info.loginName, camera->GetLoginName());
  platform::sys::CopyToField(info.password, sizeof info.password, camera->GetLoginPsw());
  info.protocolType = static_cast<uint8_t>(GetProtocolType());
  info.channelNo = static_cast<uint8_t>(channelNo);
  // The field has 16 bits: 8080 passes unchanged, while 70000 becomes 0 instead of wrapping round
  // to 4464.
  info.httpPort = httpPort >= 0 && httpPort <= 0xFFFF ? static_cast<uint16_t>(httpPort) : 0;
  info.context = context;
  info.callback = GetDeviceStatusCallback();
  return KerrowinLogin(&info, 0);
}

// A node has at most one connection: when one is open, only the window changes and no second login
// is made.
int CIDevice::OpenVideo(platform::media::VideoSink* sink) {
  if (handle_ != 0) {
    KerrowinAttachWindow(handle_, sink);
    return 1;
  }
  // The node uid travels as the login's context; it is the key CDeviceMng::FindDevice takes, and
  // unlike a pointer it cannot dangle.
  const KerrowinHandle handle = Login(GetStreamType(), GetNodeUID());
  if (handle == 0) return 0;
  handle_ = handle;
  KerrowinAttachWindow(handle_, sink);
  videoAttached_ = sink != nullptr ? 1 : 0;
  return 1;
}

// Ends the whole connection, so recording, sound and talk stop with the picture;
// AttachWindow(nullptr) changes the window without that.
int CIDevice::CloseVideo() {
  CloseConnection();
  return 0;
}

int CIDevice::AttachWindow(platform::media::VideoSink* sink) {
  // Having no connection counts as success here, unlike in the calls below that answer 0.
  if (handle_ == 0) return 1;
  KerrowinAttachWindow(handle_, sink);
  videoAttached_ = sink != nullptr ? 1 : 0;
  return 1;
}

int CIDevice::StartRecord(const std::string& path, int secondsPerFile) {
  recordFile_ = path;
  // GetConnectState adds 1 to the library's state, so 1 here means library state 0.
  if (handle_ == 0 || GetConnectState() != 1) return 0;
  const int result = KerrowinStartRecord(handle_, path.c_str(), secondsPerFile);
  // Set only once the library has accepted the start; a nonzero state is what makes GetRecordFile
  // answer the path.
  if (result == 1) recordState_ = 5;
  return result;
}

int CIDevice::StopRecord() {
  if (handle_ == 0) return 0;
  KerrowinStopRecord(handle_);
  recordFile_.clear();
  recordState_ = 0;
  return 1;
}

int CIDevice::StartAlarmRecord(const std::string& path, int seconds) {
  if (handle_ == 0) return 0;
  // The library's answer is kept as the flag, so after a start that returned 0 StopAlarmRecord
  // skips the library call and still returns 1.
  alarmRecording_ = KerrowinStartAlarmRecord(handle_, path.c_str(), seconds);
  return alarmRecording_;
}

int CIDevice::StopAlarmRecord() {
  if (handle_ == 0) return 0;
  if (alarmRecording_ != 0) {
    KerrowinStopAlarmRecord(handle_);
    alarmRecording_ = 0;
  }
  return 1;
}

int CIDevice::CapturePicture(const std::string& jpegPath, int) {
  if (handle_ == 0) return 0;
  return KerrowinSnapshot(handle_, jpegPath.c_str(), 0);
}

int CIDevice::SetSound(bool on) {
  if (handle_ == 0) return 0;
  if (on) {
    // Switching on returns the library's answer, which also becomes the flag; switching off
    // reports 1 whatever the library does. SetTalk works the same way.
    soundOn_ = KerrowinSoundOn(handle_);
    return soundOn_;
  }
  KerrowinSoundOff(handle_);
  soundOn_ = 0;
  return 1;
}

int CIDevice::SetTalk(bool on) {
  if (handle_ == 0) return 0;
  if (on) {
    talkOn_ = KerrowinTalkOn(handle_);
    return talkOn_;
  }
  KerrowinTalkOff(handle_);
  talkOn_ = 0;
  return 1;
}

int CIDevice::SdkCall9(int value, void* data) {
  if (handle_ == 0 || mode_ == 1) return 0;
  return KerrowinCall9(handle_, value, data);
}

int CIDevice::SetRestoreFrame(int value) {
  if (handle_ == 0) return 0;
  NET_SetRestoreFrame(handle_, value);
  return 1;
}

int CIDevice::GetVideoInfo(KerrowinVideoInfo* block) {
  if (handle_ == 0 || mode_ != 1) return 0;
  return KerrowinGetVideoInfo(handle_, block);
}

int CIDevice::PTZControl(int command, int value1, int value2) {
  if (handle_ == 0) return 0;
  // Reduces any nonzero library answer to 1.
  return KerrowinPTZ(handle_, command, value1, value2) != 0 ? 1 : 0;
}

int CIDevice::SdkCall10(void* data, int a, int b, int c, int d) {
  if (handle_ == 0) return 0;
  return KerrowinCall10(handle_, data, a, b, c, d);
}

int CIDevice::SdkCall11(int value, void* data, int a, int b) {
  if (handle_ == 0) return 0;
  return KerrowinCall11(handle_, value, data, a, b);
}

int CIDevice::ResetDigitalZoom() {
  if (handle_ == 0) return 0;
  return KerrowinCall7(handle_);
}

void CIDevice::Close() { CloseConnection(); }

// May be called repeatedly: once the handle is 0 the library is not called again. The destructor
// uses it too, when the derived part of the node is already gone, so it must not depend on
// overrides in CChannel. Closing waits for the library's callback threads, so call it with no lock
// held that they may want.
void CIDevice::CloseConnection() {
  if (handle_ != 0) KerrowinClose(handle_);
  handle_ = 0;
  mode_ = 0;
  videoAttached_ = 0;
  recordState_ = 0;
  alarmRecording_ = 0;
  soundOn_ = 0;
  talkOn_ = 0;
}

void CIDevice::UseOverlay(int a, int b) {
  if (handle_ != 0) NET_UseOverlay(handle_, a, b);
}

void CIDevice::SetDigitalZoom(const platform::sys::Rect* region) {
  if (handle_ == 0) return;
  if (region == nullptr) {
    KerrowinSetZoomRegion(handle_, nullptr);
    return;
  }
  const KerrowinRect rect{region->left, region->top, region->right, region->bottom};
  KerrowinSetZoomRegion(handle_, &rect);
}

// Makes the same library call as GetVideoInfo, but in any mode, and refuses a null block.
int CIDevice::GetVideoSize(KerrowinVideoInfo* block) {
  if (handle_ == 0 || block == nullptr) return 0;
  return KerrowinGetVideoInfo(handle_, block);
}

int CIDevice::GetConnectState() const {
  if (handle_ == 0) return 0;
  const int state = KerrowinGetState(handle_);
  // Shifts library states 0 to 4 to 1 to 5, leaving 0 for no connection or a state outside that
  // range: 0 gives 1, 4 gives 5, and -1 or 5 gives 0.
  return state >= 0 && state <= 4 ? state + 1 : 0;
}

// CloseConnection leaves recordFile_ filled, so the state decides whether the path still counts.
std::string CIDevice::GetRecordFile() const { return recordState_ != 0 ? recordFile_ : std::string(); }

int CIDevice::SetDrawCallback(KerrowinDrawCallback callback, intptr_t user) {
  if (handle_ == 0) return 0;
  return KerrowinSetDrawCallback(handle_, callback, user);
}
