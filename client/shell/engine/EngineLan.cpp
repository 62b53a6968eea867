// The engine's LAN auto-add (the device tree's auto-scan) and device poll.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "client/devices/app/AppServices.h"
#include "client/devices/model/DefaultDeviceLogin.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/model/DeviceRecord.h"
#include "client/devices/model/IDevice.h"
#include "client/devices/net/LanSearch.h"
#include "outside/kerrowin/LanSearchRecords.h"
#include "client/shell/engine/Engine.h"
#include "client/shell/engine/EngineWindows.h"

namespace {

// The text of a fixed field, ended inside it whatever the sender put there.
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
  return {field, ::strnlen(field, N)};
}

bool IsPort(std::uint32_t port) { return port >= 1 && port <= 65535; }

}  // namespace

void CEngine::StartLanSearch(CIDevice* area) {
  // Kept by ID: the area may be deleted while the search runs, and each
  // reply looks it up again.
  lanAreaId_ = area != nullptr && area->IsArea() ? area->GetID() : -1;
  if (!lanSearch_) lanSearch_ = std::make_unique<CLanSearch>(context_.services->LanSearch());
  lanSearch_->Start(context_.window);
}

void CEngine::AutoAddLanDevices(const LanSearchReply& reply) {
  if (FieldText(reply.deviceKind).find("IPCAMERA") == std::string_view::npos) return;
  // The reply comes from the network: only a dotted IPv4 address within its
  // field and ports a camera can have.
  const std::optional<std::string> address = ReplyIpv4Address(reply);
  if (!address) return;
  const std::string& ip = *address;
  const std::uint32_t httpPort = LanSearchReply::GetBigEndian(reply.httpPort);
  const std::uint32_t devicePort = LanSearchReply::GetBigEndian(reply.devicePort);
  if (!IsPort(httpPort) || !IsPort(devicePort)) return;
  if (context_.registry == nullptr || context_.windows == nullptr) return;
  CIDevice* area = lanAreaId_ >= 0 ? context_.windows->FindArea(lanAreaId_) : nullptr;
  if (area == nullptr) return;  // gone meanwhile: nothing to add to
  if (context_.registry->IsIPExist(ip) != 0) return;
  const DefaultDeviceLogin login = context_.services->DeviceLogin();
  EngineWindows::NewCamera camera;
  camera.name = "IPC" + ip;
  camera.ip = ip;
  camera.devicePort = static_cast<int>(devicePort);
  camera.httpPort = static_cast<int>(httpPort);
  camera.channels = reply.channelCount == 0 ? 1 : reply.channelCount;
  camera.loginName = login.loginName;
  camera.password = login.password;
  context_.windows->AddCameraWithChannels(area, camera);
}

void CEngine::OnLanSearchEnd() {
  if (lanSearch_) lanSearch_->Stop();
  if (context_.windows != nullptr) context_.windows->ExpandTree();
}

void CEngine::PollNextDevice(bool answered) {
  if (context_.registry == nullptr) return;
  if (CIDevice* last = context_.registry->FindDevice(lastPolledUid_); last != nullptr && context_.windows != nullptr)
    context_.windows->SetDeviceOnline(last, answered ? 12 : 13);
  CDeviceMng::NodeList cameras;
  context_.registry->GetDevicesByType(NODE_TYPE_CAMERA, cameras);
  const std::int64_t now = context_.clock->TickMs();
  const std::int64_t intervalMs = static_cast<std::int64_t>(Config().ping_interval) * 1000;
  // The next camera by uid after the last one whose last poll is old
  // enough; none: the next round begins at the lowest uid.
  CIDevice* next = nullptr;
  for (CIDevice* camera : cameras) {
    if (camera->GetNodeUID() <= lastPolledUid_) continue;
    const std::int64_t polled = camera->GetPollTick();
    if (polled != 0 && now - polled < intervalMs) continue;
    if (next == nullptr || camera->GetNodeUID() < next->GetNodeUID()) next = camera;
  }
  lastPolledUid_ = next != nullptr ? next->GetNodeUID() : 0;
  if (next != nullptr) next->SetPollTick(now);
}
