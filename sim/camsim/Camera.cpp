/*
 * Ties the services of one simulated camera to a single shared CameraState. Start builds the
 * device server and the HTTP service on that state, then the discovery service, which needs the
 * ports the other two were bound to. Controls and queries go either to the device server, when
 * there is one, or straight to the state. The state is made in the constructor and outlives Stop,
 * so the recorded logs and counters can still be read once the services are gone.
 */
#include "sim/camsim/Camera.h"

#include "outside/kerrowin/Protocol.h"
#include "sim/camsim/CameraState.h"
#include "sim/camsim/DeviceServer.h"
#include "sim/camsim/DiscoveryService.h"
#include "sim/camsim/HttpService.h"

namespace camsim {

Camera::Camera(CameraConfig config) : state_(std::make_unique<CameraState>(std::move(config))) {}

Camera::~Camera() { Stop(); }

bool Camera::Start(std::string* error) {
  // Lets Start be called on a running camera: the old services give up their ports before new ones
  // bind.
  Stop();
  device_ = std::make_unique<DeviceServer>(*state_);
  http_ = std::make_unique<HttpService>(*state_);
  // HTTP is not started when the device server fails, so `error` keeps the first reason.
  bool ok = device_->Start(error) && http_->Start(error);
  if (ok && state_->Config().discovery) {
    // The ports are read back from the services because a configured 0 leaves the choice to the
    // system.
    discovery_ = std::make_unique<DiscoveryService>(*state_, device_->Port(), http_->Port());
    ok = discovery_->Start(error);
  }
  // A service that did start is taken down again, so a failed Start leaves nothing listening.
  if (!ok) Stop();
  return ok;
}

// Takes the services down in the reverse of their building order. The pointers are null
// afterwards, which makes a second Stop harmless, the port getters return 0 and the event calls do
// nothing.
void Camera::Stop() {
  discovery_.reset();
  http_.reset();
  device_.reset();
}

const CameraConfig& Camera::Config() const { return state_->Config(); }
std::uint16_t Camera::DevicePort() const { return device_ ? device_->Port() : 0; }
std::uint16_t Camera::HttpPort() const { return http_ ? http_->Port() : 0; }
std::uint16_t Camera::DiscoveryPort() const { return discovery_ ? discovery_->Port() : 0; }

void Camera::RaiseMotionStart(int channel) {
  if (device_) device_->RaiseEvent(channel, kerrowin::wire::kEventMotionStart, 0);
}
void Camera::RaiseMotionEnd(int channel) {
  if (device_) device_->RaiseEvent(channel, kerrowin::wire::kEventMotionEnd, 0);
}
void Camera::RaiseAlarmInput(int channel, int input) {
  if (device_) device_->RaiseEvent(channel, kerrowin::wire::kEventAlarmInput, input);
}
void Camera::RaiseVideoLoss(int channel) {
  if (device_) device_->RaiseEvent(channel, kerrowin::wire::kEventVideoLoss, 0);
}
void Camera::DropConnections() {
  if (device_) device_->DropConnections();
}
void Camera::RefuseLogins(std::chrono::milliseconds duration) { state_->RefuseLogins(duration); }
void Camera::SetFrameDelay(std::chrono::milliseconds extra) { state_->SetFrameDelayMs(static_cast<int>(extra.count())); }
void Camera::StopFrames(bool stopped) { state_->StopFrames(stopped); }
void Camera::SetHttpFaults(const HttpFaults& faults) { state_->SetFaults(faults); }

std::vector<PtzRecord> Camera::PtzLog() const { return state_->PtzLog(); }
std::size_t Camera::TalkBytes(int channel) const { return state_->TalkBytes(channel); }
int Camera::Sessions() const { return state_->Sessions(); }
std::vector<SessionRecord> Camera::SessionLog() const { return state_->SessionLog(); }
int Camera::LoginsAccepted() const { return state_->LoginsAccepted(); }
int Camera::LoginsRefused() const { return state_->LoginsRefused(); }
HttpState Camera::Http() const { return state_->Http(); }
NetworkSettings Camera::Network() const { return state_->Network(); }

bool Camera::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const {
  return state_->WaitUntil(condition, timeout);
}

}  // namespace camsim
