/*
 * Fixes the type word of each node class and makes a channel answer its connection details through
 * a bare pointer to its camera. Setters are not redirected: a value set on a channel goes to its
 * own record and stays hidden while a camera is attached.
 */
#include "client/devices/model/DeviceNodes.h"

CIPCamera::CIPCamera(const TDeviceRecord& record) : CIDevice(record) { SetType(NODE_TYPE_CAMERA); }

CDevArea::CDevArea(const TDeviceRecord& record) : CIDevice(record) { SetType(NODE_TYPE_AREA); }

CChannel::CChannel() { SetType(NODE_TYPE_CHANNEL); }

CChannel::CChannel(const TDeviceRecord& record) : CIDevice(record) { SetType(NODE_TYPE_CHANNEL); }

int CChannel::SetParent(CIDevice* camera) {
  if (camera == nullptr) {
    camera_ = nullptr;
    return 1;
  }
  auto* ipCamera = dynamic_cast<CIPCamera*>(camera);
  if (ipCamera == nullptr) return 0;
  camera_ = ipCamera;
  // Copied so that the parent id is still right after the camera is forgotten; the other camera
  // values are not copied.
  GetRecord()->ParentID = camera_->GetID();
  return 1;
}

// The qualified CIDevice:: call reads the channel's own record; an unqualified one would call this
// override again without end.
int CChannel::GetParentID() const { return camera_ ? camera_->GetID() : CIDevice::GetParentID(); }

int CChannel::GetSpareA() const { return camera_ ? camera_->GetSpareA() : CIDevice::GetSpareA(); }

int CChannel::GetAreaID() const { return camera_ ? camera_->GetAreaID() : CIDevice::GetAreaID(); }

std::string CChannel::GetIP() const { return camera_ ? camera_->GetIP() : CIDevice::GetIP(); }

int CChannel::GetPort() const { return camera_ ? camera_->GetPort() : CIDevice::GetPort(); }

int CChannel::GetHttpPort() const { return camera_ ? camera_->GetHttpPort() : CIDevice::GetHttpPort(); }

std::string CChannel::GetLoginName() const { return camera_ ? camera_->GetLoginName() : CIDevice::GetLoginName(); }

std::string CChannel::GetLoginPsw() const { return camera_ ? camera_->GetLoginPsw() : CIDevice::GetLoginPsw(); }

void CChannel::VideoEnhanceMode(int mode) {
  if (Handle() != 0) NET_VideoEnhanceMode(Handle(), mode);
}
