/*
 * Keeps the device tree's nodes in two maps keyed by node uid, one for areas and one for cameras
 * and channels, and searches them. Nodes enter through Insert; RemoveDevice and the destructor
 * move them out of their map under its lock, then pass them to DeleteNodes after releasing it.
 * Most searches of cameras and channels run a small test on the nodes through FindFirst or
 * Collect.
 */
#include "client/devices/model/DeviceMng.h"

#include <string>
#include <utility>

#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/DeviceRecordRows.h"

// Swapping each map into a local empties the registry before its nodes die, so a lookup from a
// callback thread finds nothing instead of a node being deleted.
CDeviceMng::~CDeviceMng() {
  NodeMap areas;
  {
    std::lock_guard lock(areaMutex_);
    areas.swap(areas_);
  }
  DeleteNodes(std::move(areas));
  NodeMap devices;
  {
    std::lock_guard lock(deviceMutex_);
    devices.swap(devices_);
  }
  DeleteNodes(std::move(devices));
}

int CDeviceMng::Insert(std::mutex& mutex, NodeMap& map, std::unique_ptr<CIDevice> node) {
  const int uid = node->GetNodeUID();
  std::lock_guard lock(mutex);
  // try_emplace leaves node untouched when the uid is taken. The refused node then dies with the
  // parameter, after the lock guard, which is a local, has let go.
  return map.try_emplace(uid, std::move(node)).second ? 1 : 0;
}

int CDeviceMng::AddArea(std::unique_ptr<CIDevice> area) {
  if (area == nullptr || !area->IsArea()) return 0;
  return Insert(areaMutex_, areas_, std::move(area));
}

int CDeviceMng::AddDevice(std::unique_ptr<CIDevice> node) {
  if (node == nullptr || node->IsArea()) return 0;
  return Insert(deviceMutex_, devices_, std::move(node));
}

void CDeviceMng::RemoveDevice(CIDevice* node) {
  if (node == nullptr) return;
  const int uid = node->GetNodeUID();
  NodeMap removed;
  if (node->IsArea()) {
    std::lock_guard lock(areaMutex_);
    if (auto entry = areas_.extract(uid)) removed.insert(std::move(entry));
  } else {
    std::lock_guard lock(deviceMutex_);
    if (auto entry = devices_.extract(uid)) {
      CIDevice* removedNode = entry.mapped().get();
      if (removedNode->IsCamera()) {
        // A channel holds a bare pointer to its camera, so it must drop it before the camera is
        // deleted. It stays registered, keeps its ParentID and answers from its own record.
        for (auto& [key, other] : devices_) {
          if (other->GetParent() == removedNode) other->SetParent(nullptr);
        }
      }
      removed.insert(std::move(entry));
    }
  }
  DeleteNodes(std::move(removed));
}

void CDeviceMng::DeleteNodes(NodeMap nodes) {
  // With camera 5 and its channels 6 and 7, this loop deletes 6 and 7, leaving empty entries, and
  // clear() then deletes 5, so no channel in the map outlives its camera.
  for (auto& [uid, node] : nodes) {
    if (node->GetParent() != nullptr) node.reset();
  }
  nodes.clear();
}

// The predicate runs with deviceMutex_ held, and std::mutex is not recursive, so it must not call
// back into the registry. The same holds for Collect.
template <class Predicate>
CIDevice* CDeviceMng::FindFirst(Predicate predicate) const {
  std::lock_guard lock(deviceMutex_);
  for (const auto& [uid, node] : devices_) {
    if (predicate(*node)) return node.get();
  }
  return nullptr;
}

template <class Predicate>
int CDeviceMng::Collect(NodeList& list, Predicate predicate) const {
  list.clear();
  std::lock_guard lock(deviceMutex_);
  for (const auto& [uid, node] : devices_) {
    if (predicate(*node)) list.push_back(node.get());
  }
  return list.empty() ? 0 : 1;
}

CIDevice* CDeviceMng::FindDevice(int uid) const {
  std::lock_guard lock(deviceMutex_);
  const auto found = devices_.find(uid);
  return found != devices_.end() ? found->second.get() : nullptr;
}

bool CDeviceMng::IsRegisteredChannel(const void* node) const {
  if (node == nullptr) return false;
  std::lock_guard lock(deviceMutex_);
  for (const auto& [uid, registered] : devices_) {
    if (registered.get() == node) return registered->IsChannel();
  }
  return false;
}

CIDevice* CDeviceMng::FindChannelByID(int channelId) const {
  return FindFirst([&](const CIDevice& node) { return node.IsChannel() && node.GetID() == channelId; });
}

CIDevice* CDeviceMng::FindChannelByMapIcon(int iconId) const {
  // Nodes without an icon carry 0, so a search for 0 would return the first of them.
  if (iconId == 0) return nullptr;
  return FindFirst([&](const CIDevice& node) { return node.GetMapIconID() == iconId; });
}

int CDeviceMng::IsIPExist(std::string_view ip) const {
  return FindFirst([&](const CIDevice& node) { return node.GetIP() == ip; }) != nullptr ? 1 : 0;
}

int CDeviceMng::HasChildArea(int areaId) const {
  std::lock_guard lock(areaMutex_);
  for (const auto& [uid, area] : areas_) {
    if (area->GetParentID() == areaId) return 1;
  }
  return 0;
}

int CDeviceMng::RenameNode(CIDevice* node, std::string_view name) {
  if (node == nullptr) return 0;
  std::lock_guard lock(deviceMutex_);
  node->SetName(name);
  return 1;
}

int CDeviceMng::GetScheduledChannels(NodeList& list) const {
  return Collect(list, [](const CIDevice& node) { return node.GetRecScheduleID() != 0; });
}

int CDeviceMng::GetRecordingDevices(NodeList& list) const {
  return Collect(list, [](const CIDevice& node) { return node.GetRecordState() != 0; });
}

int CDeviceMng::GetOpenDevices(NodeList& list) const {
  return Collect(list, [](const CIDevice& node) { return node.IsOpen(); });
}

int CDeviceMng::GetDevicesByType(int type, NodeList& list) const {
  return Collect(list, [type](const CIDevice& node) { return node.GetType() == type; });
}

int CDeviceMng::GetAreaChannels(int areaId, NodeList& list) const {
  std::lock_guard lock(deviceMutex_);
  for (const auto& [uid, node] : devices_) {
    if (node->IsChannel() && node->GetAreaID() == areaId) list.push_back(node.get());
  }
  // Counts what the list held on entry too: 3 nodes already there and 2 channels found give 5.
  return static_cast<int>(list.size());
}

CIDevice* CDeviceMng::ReloadChannel(CIDevice* channel) {
  if (channel == nullptr || !channel->IsChannel()) return nullptr;
  const DbRecordset row = DbOpenRecordset("SELECT * FROM [ChannelMng] WHERE ChannelID = ?", {channel->GetID()});
  if (!row.IsOpen()) return nullptr;
  if (row.IsEOF()) return channel;
  // FindFirst and Collect read node fields under this lock, so they do not meet a half-copied
  // name.
  std::lock_guard lock(deviceMutex_);
  ReadChannelColumns(row, *channel->GetRecord());
  return channel;
}

CIDevice* CDeviceMng::ReloadDevice(CIDevice* camera) {
  if (camera == nullptr || !camera->IsCamera()) return nullptr;
  const DbRecordset row = DbOpenRecordset("SELECT * FROM [DevMng] WHERE DevID = ?", {camera->GetID()});
  if (!row.IsOpen()) return nullptr;
  if (row.IsEOF()) return camera;
  std::lock_guard lock(deviceMutex_);
  ReadCameraColumns(row, *camera->GetRecord());
  return camera;
}
