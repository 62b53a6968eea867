// The found-device panel of the add-device dialog: the LAN search and its
// replies, the list of found cameras (kept across searches), the address
// change of a found camera and the bulk add of the checked ones.
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/manage/settings/SettingsTexts.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/model/DefaultDeviceLogin.h"
#include "client/devices/base/TextHelpers.h"
#include "client/devices/base/WindowMessages.h"
#include "client/manage/devices/AddDeviceDlg.h"
#include "platform/ui/Controls.h"

namespace {

constexpr int kIpColumn = 2;
constexpr int kHttpPortColumn = 3;
constexpr int kDevicePortColumn = 4;

bool IsPort(std::uint32_t value) { return value >= 1 && value <= 65535; }

// The name of a bulk-added camera: the base, or with "_n" when rows of that
// name exist, n counting up from their number until the name is taken
// neither by a row, nor by a camera of the registry, nor earlier in this add.
std::string FreeBulkName(const std::string& base, const std::set<std::string>& given) {
  auto taken = [&](const std::string& name) {
    return given.contains(name) || CAddDeviceDlg::IsNameUsed(name) != 0 || CAddDeviceDlg::CountDevicesNamed(name) >= 1;
  };
  int n = CAddDeviceDlg::CountDevicesNamed(base);
  std::string name = n >= 1 ? base + "_" + std::to_string(n) : base;
  while (taken(name)) name = base + "_" + std::to_string(++n);
  return name;
}

std::string DottedText(std::uint32_t address) {
  char text[20];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFFu, (address >> 16) & 0xFFu,
                (address >> 8) & 0xFFu, address & 0xFFu);
  return text;
}

}  // namespace

ui::LRESULT CAddDeviceDlg::WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
  if (message == WM_LAN_SEARCH_REPLY) {
    // The reply travels as the message's payload, freed with the message
    // whatever happens to it here.
    platform::msg::Message* current = CurrentMessage();
    if (const LanSearchReply* reply = current != nullptr ? current->PayloadAs<LanSearchReply>() : nullptr) {
      OnLanSearchReply(*reply);
    }
    return 1;
  }
  if (message == WM_LAN_SEARCH_END) {
    OnLanSearchEnd();
    return 1;
  }
  return ui::Dialog::WindowProc(message, wParam, lParam);
}

void CAddDeviceDlg::EnableSearchButtons(bool enable) {
  for (int id : {IDC_ADDDEV_SEARCH, IDC_ADDDEV_ADDSELECTED, IDC_ADDDEV_MODIFYIP}) {
    if (ui::Window* button = GetDlgItem(id)) button->EnableWindow(enable);
  }
}

void CAddDeviceDlg::OnSearch() {
  EnableSearchButtons(false);
  camerasAnswered_ = 0;
  if (search_.Start(GetSafeHwnd()) == 0) EnableSearchButtons(true);  // no receiver could start
}

// A search that found nothing says so: an unchanged list alone looks like
// a search that did not run.
void CAddDeviceDlg::OnLanSearchEnd() {
  EnableSearchButtons(true);
  search_.Stop();
  if (camerasAnswered_ == 0) ShowTipsMessage(this, "IDS_NO_CAMERA_FOUND");
}

void CAddDeviceDlg::OnLanSearchReply(const LanSearchReply& reply) {
  // Only the type field names the kind of device; a reply whose ports cannot
  // be a camera's is no camera either.
  if (reply.DeviceKind().find("IPCAMERA") == std::string::npos) return;
  const std::uint32_t httpPort = LanSearchReply::GetBigEndian(reply.httpPort);
  const std::uint32_t devicePort = LanSearchReply::GetBigEndian(reply.devicePort);
  if (!IsPort(httpPort) || !IsPort(devicePort)) return;
  // The address becomes a row and may become a camera: only a dotted IPv4
  // address, whatever posted the reply.
  const std::optional<std::string> checked = ReplyIpv4Address(reply);
  if (!checked) return;
  const std::string& address = *checked;
  ++camerasAnswered_;
  const int rows = foundList_.GetItemCount();
  for (int row = 0; row < rows; ++row) {
    if (foundList_.GetItemText(row, kIpColumn) == address) return;  // one row per address
  }
  const std::string devicePortText = std::to_string(devicePort);
  foundList_.SetRedraw(false);
  const int row = foundList_.AddItem(std::vector<std::string>{std::to_string(rows + 1), reply.Name(), address,
                                                              std::to_string(httpPort), devicePortText});
  foundList_.SetRedraw(true);
  if (row >= 0 && IsDeviceInDatabase(address, devicePortText)) foundList_.SetCheck(row, true);
}

void CAddDeviceDlg::OnClickFoundList(ui::NMHDR* header, ui::LRESULT* result) {
  const auto* info = reinterpret_cast<const ui::NMITEMACTIVATE*>(header);
  selectedRow_ = info->iItem >= 0 && info->iItem < foundList_.GetItemCount() ? info->iItem : -1;
  if (selectedRow_ >= 0) {
    oldIp_ = IPStringToDWord(foundList_.GetItemText(selectedRow_, kIpColumn));
    // Only the old address follows the click: what was typed elsewhere stays.
    if (auto* control = dynamic_cast<ui::IpAddressCtrl*>(GetDlgItem(IDC_ADDDEV_OLDIP))) control->SetAddress(oldIp_);
  }
  *result = 0;
}

bool CAddDeviceDlg::ReadAddressGroup() {
  struct Address {
    int id;
    std::uint32_t* member;
    bool mayBeBlank;
  };
  // A blank gateway reads as 0, which asks for one made from the new address.
  const Address addresses[] = {{IDC_ADDDEV_OLDIP, &oldIp_, false},
                               {IDC_ADDDEV_NEWIP, &newIp_, false},
                               {IDC_ADDDEV_MASK, &mask_, false},
                               {IDC_ADDDEV_GATEWAY, &gateway_, true}};
  std::uint32_t values[4] = {};
  for (std::size_t i = 0; i < std::size(addresses); ++i) {
    auto* control = dynamic_cast<ui::IpAddressCtrl*>(GetDlgItem(addresses[i].id));
    if (control == nullptr) return false;
    // An empty field would go to the camera as 0.
    const int filled = control->GetAddress(values[i]);
    if (filled != 4 && !(filled == 0 && addresses[i].mayBeBlank)) return false;
  }
  for (std::size_t i = 0; i < std::size(addresses); ++i) *addresses[i].member = values[i];
  return true;
}

void CAddDeviceDlg::OnModifyIP() {
  if (selectedRow_ == -1) return;
  if (!ReadAddressGroup()) {
    ShowTipsMessage(nullptr, "IDS_IP_INCOMPLETE");
    return;
  }
  const std::string newText = DottedText(newIp_);
  // An address that answers is in use. This waits for the answer.
  if (ping_ && ping_(newText.c_str(), kPingTimeoutMs) != 0) {
    ShowTipsMessage(nullptr, "IDS_IP_EXIST");
    return;
  }
  const std::uint32_t last = newIp_ & 0xFFu;
  if (last == 0 || last == 255) {
    ShowTipsMessage(nullptr, "IDS_IP_AVAILABLE");
    return;
  }
  if (gateway_ == 0) {
    gateway_ = (newIp_ & 0xFFFFFF00u) | 1u;
    if (auto* control = dynamic_cast<ui::IpAddressCtrl*>(GetDlgItem(IDC_ADDDEV_GATEWAY))) control->SetAddress(gateway_);
  } else if (IsSameSubnet24(gateway_, newIp_) == 0 &&
             AskTipsMessage(nullptr, "IDS_IP_GGATEWAY_DIFF") != ui::IDOK) {
    return;
  }
  search_.SetNetwork(oldIp_, newIp_, mask_, gateway_, 0);
  foundList_.SetItemText(selectedRow_, kIpColumn, newText);
}

void CAddDeviceDlg::OnAddSelected() {
  const int rows = foundList_.GetItemCount();
  bool anyChecked = false;
  for (int row = 0; row < rows && !anyChecked; ++row) anyChecked = foundList_.GetCheck(row);
  if (!anyChecked) {
    ShowTipsMessage(nullptr, "IDS_SELECT_ADD_DEVICE");
    return;
  }
  const DefaultDeviceLogin login = GetAppServices().DeviceLogin();
  std::set<std::string> given;  // the names of this add so far
  for (int row = 0; row < rows; ++row) {
    if (!foundList_.GetCheck(row)) continue;
    const std::string address = foundList_.GetItemText(row, kIpColumn);
    const std::string devicePort = foundList_.GetItemText(row, kDevicePortColumn);
    if (IsDeviceInDatabase(address, devicePort)) continue;
    const std::string name = FreeBulkName(foundList_.GetItemText(row, 1) + "_" + address, given);
    given.insert(name);
    const AddResult result = AddCameraWithChannels(&tree_, area_, name, address, devicePort,
                                                   foundList_.GetItemText(row, kHttpPortColumn), 1, login.loginName,
                                                   login.password);
    if (result == AddResult::kNoChannelRows || result == AddResult::kNotWritten) return;  // the dialog stays open
  }
  search_.Stop();
  EndDialog(ui::IDOK);
}
