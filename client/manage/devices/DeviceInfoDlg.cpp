/*
 * Edits a camera's DevMng row and restarts its open channels when the address, a port or the login
 * changed. Loading copies the row into the form and keeps a second copy as the saved values. A
 * modify reads the form, reports the first check that fails, protects the password, writes the row
 * and refreshes the node. Only after a successful write are the form's values compared with the
 * saved copy, which then takes them over.
 */
#include "client/manage/devices/DeviceInfoDlg.h"

#include <optional>

#include "client/controls/DialogSupport.h"
#include "client/manage/settings/SettingsTexts.h"
#include "client/controls/hosts/PreviewGridView.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/model/DevicePassword.h"
#include "client/devices/model/IDevice.h"
#include "client/devices/base/TextHelpers.h"
#include "client/manage/devices/DeviceTree.h"

namespace {

using ui::ControlKind;

}  // namespace

const ui::DialogTemplate& DeviceInfoDlgTemplate() {
  static const ui::DialogTemplate kTemplate{
      IDD_DLG_DEVICEINFO,
      "IDD_DLG_DEVICEINFO",
      {0, 0, 209, 175},
      "宋体",
      9,
      ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::DS_MODALFRAME,
      0,
      "设备属性",
      {
          {ControlKind::Static, 1255, "IDC_STATIC_DEVNAME", {13, 20, 46, 8}, "设备名称"},
          {ControlKind::Edit, IDC_DEVINFO_NAME, "", {59, 17, 137, 14}, ""},
          {ControlKind::Static, 1226, "IDC_STATIC_IP", {13, 37, 46, 8}, "设备IP"},
          {ControlKind::Edit, IDC_DEVINFO_IP, "", {59, 36, 137, 14}, ""},
          {ControlKind::Static, 1208, "IDC_STATIC_NAME", {13, 56, 46, 8}, "用户名"},
          {ControlKind::Edit, IDC_DEVINFO_LOGINNAME, "", {59, 55, 137, 14}, ""},
          {ControlKind::Static, 1256, "IDC_STATIC_LOGINPSW", {13, 74, 46, 8}, "密  码"},
          {ControlKind::Edit, IDC_DEVINFO_PASSWORD, "", {59, 73, 137, 14}, "", ui::ES_PASSWORD},
          {ControlKind::Static, 1227, "IDC_STATIC_PORT", {13, 96, 46, 8}, "端口号"},
          {ControlKind::Edit, IDC_DEVINFO_PORT, "", {59, 93, 137, 14}, "", ui::ES_NUMBER},
          {ControlKind::Static, 16039, "IDC_STATIC_HTTP", {13, 114, 46, 8}, "Http端口"},
          {ControlKind::Edit, IDC_DEVINFO_HTTPPORT, "", {59, 112, 137, 14}, ""},
          {ControlKind::Static, 1230, "IDC_STATIC_CH", {13, 135, 46, 8}, "通道数", 0, 0, true},
          {ControlKind::Edit, IDC_DEVINFO_CHANNELS, "", {59, 131, 137, 14}, "", 0, 0, true, true},
          {ControlKind::DefPushButton, ui::IDOK, "IDOK", {144, 149, 50, 14}, "修改"},
      }};
  return kTemplate;
}

CDeviceInfoDlg::CDeviceInfoDlg(CDeviceTree& tree) : ui::Dialog(DeviceInfoDlgTemplate()), tree_(tree) {}

// Each size check follows the read it depends on. The ports stay text here, so OnModify checks
// their range; the channel count is exchanged too, but the update does not write it.
void CDeviceInfoDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_DEVINFO_NAME, name_, kNameChars);
  DDV_FitsField(dx, IDC_DEVINFO_NAME, name_, TDeviceRecord::kNameSize);
  ui::DDX_Text(dx, IDC_DEVINFO_IP, ip_);
  DDV_FitsField(dx, IDC_DEVINFO_IP, ip_, TDeviceRecord::kIPSize);
  ui::DDX_Text(dx, IDC_DEVINFO_PORT, port_);
  ui::DDX_Text(dx, IDC_DEVINFO_LOGINNAME, loginName_, kLoginNameChars);
  DDV_FitsField(dx, IDC_DEVINFO_LOGINNAME, loginName_, TDeviceRecord::kLoginNameSize);
  ui::DDX_Text(dx, IDC_DEVINFO_PASSWORD, password_, kPasswordChars);
  DDV_FitsField(dx, IDC_DEVINFO_PASSWORD, password_, TDeviceRecord::kLoginPswSize);
  ui::DDX_Text(dx, IDC_DEVINFO_CHANNELS, channels_);
  ui::DDX_Text(dx, IDC_DEVINFO_HTTPPORT, httpPort_);
}

bool CDeviceInfoDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  ApplyLanguageTexts(AppTextLookup());
  LoadDevice();
  return true;
}

void CDeviceInfoDlg::LoadDevice() {
  if (camera_ != nullptr) {
    const DbRecordset rows = DbOpenRecordset("SELECT * FROM [DevMng] WHERE DevID = ?", {camera_->GetID()});
    for (DbRecordset row = rows; !row.IsEOF(); row.MoveNext()) {
      name_ = DbGetString(row.Field("ServerName"));
      ip_ = DbGetString(row.Field("DevIP"));
      port_ = DbGetString(row.Field("DevPort"));
      loginName_ = DbGetString(row.Field("LoginName"));
      // The row holds the password protected, while the edit and the later comparison need the
      // plain text; OnModify protects it again before writing.
      password_ = UnprotectLoginPsw(DbGetString(row.Field("LoginPsw")));
      channels_ = DbGetString(row.Field("ChannelNum"));
      httpPort_ = DbGetString(row.Field("HttpPort"));
      // Inside the loop, so the saved copy is only taken from a row that was really read.
      KeepSavedValues();
    }
  }
  UpdateData(false);
}

void CDeviceInfoDlg::KeepSavedValues() {
  savedName_ = name_;
  savedIp_ = ip_;
  savedPort_ = port_;
  savedLoginName_ = loginName_;
  savedPassword_ = password_;
  savedHttpPort_ = httpPort_;
}

// The base class's OnOK is not called and OnModify does not end the dialog, so it stays open after
// a save.
void CDeviceInfoDlg::OnOK() { OnModify(); }

void CDeviceInfoDlg::OnModify() {
  if (camera_ == nullptr) return;
  // UpdateData overwrites ip_, so the address to put back after a clash is kept first.
  const std::string previousIp = ip_;
  if (!UpdateData(true)) return;
  const char* failed = nullptr;
  if (name_.empty()) {
    failed = "IDS_NAME_EMPTY";
  } else if (IsNameUsedByOther(name_)) {
    failed = "IDS_DUPLICATE_NAME";
  } else if (ip_.empty()) {
    failed = "IDS_IP_EMPTY";
  } else if (port_.empty()) {
    failed = "IDS_PORT_EMPTY";  // an empty port would be written as an empty text
  } else if (static_cast<std::uint32_t>(TextToInt(port_)) > 65535) {
    // The cast turns a negative number into a huge one, so one comparison covers both ends: -1
    // becomes 4294967295 and is refused like 70000, while 65535 passes.
    failed = "IDS_PORT_RANGE";
  } else if (IsAddressUsedByOther(ip_, port_)) {
    ShowTipsMessage(nullptr, "IDS_DEVICE_ADDED");
    // Only the address goes back; the other typed values are already in the members, so writing
    // the form again keeps them.
    ip_ = previousIp;
    UpdateData(false);
    return;
  } else if (httpPort_.empty()) {
    failed = "IDS_WEBPORT_EMPTY";
  } else if (static_cast<std::uint32_t>(TextToInt(httpPort_)) > 65535) {
    failed = "IDS_PORT_RANGE";
  } else if (loginName_.empty()) {
    failed = "IDS_USERNAME_EMPTYE";
  } else if (password_.empty()) {
    failed = "IDS_PASSWORD_EMPTYE";
  }
  if (failed != nullptr) {
    ShowTipsMessage(nullptr, failed);
    return;
  }
  // Done before the update, so a failure here leaves the stored row untouched.
  const std::optional<std::string> storedPassword = ProtectLoginPsw(password_);
  if (!storedPassword) {
    ShowTipsMessage(nullptr, "IDS_PASSWORD_PROTECT_FAILED");
    return;
  }
  const bool written = DbExecute(
      "UPDATE [DevMng] SET ServerName = ?, DevIP = ?, DevPort = ?, HttpPort = ?, LoginName = ?, LoginPsw = ? "
      "WHERE DevID = ?",
      {name_, ip_, port_, httpPort_, loginName_, *storedPassword, camera_->GetID()});
  // The node shows what is stored, whether or not the write went through.
  tree_.RefreshDevice(camera_);
  if (!written) return;  // reported; nothing reconnected, the saved values kept for a retry
  // The name is left out: renaming a camera does not interrupt its video. Changing port 554 to
  // 8000 reconnects once; a second click compares 8000 with 8000 and does nothing more.
  const bool connectionChanged = ip_ != savedIp_ || port_ != savedPort_ || loginName_ != savedLoginName_ ||
                                 password_ != savedPassword_ || httpPort_ != savedHttpPort_;
  if (connectionChanged) ReconnectOpenChannels(camera_->GetTreeItem());
  KeepSavedValues();
}

// Searches the camera nodes in memory, not the table. The id test lets the edited camera keep its
// own name; without a registry the name counts as free.
int CDeviceInfoDlg::IsNameUsedByOther(const std::string& name) const {
  if (g_pDeviceMng == nullptr || camera_ == nullptr) return 0;
  CDeviceMng::NodeList cameras;
  g_pDeviceMng->GetDevicesByType(NODE_TYPE_CAMERA, cameras);
  for (const CIDevice* camera : cameras) {
    if (camera->GetName() == name && camera->GetID() != camera_->GetID()) return 1;
  }
  return 0;
}

// Address and port count as a pair, so two cameras may share an address on different ports.
// Without the DevID condition an unchanged camera would clash with itself. If the recordset did
// not open, the pair counts as unused.
bool CDeviceInfoDlg::IsAddressUsedByOther(const std::string& ip, const std::string& port) const {
  if (camera_ == nullptr) return false;
  const DbRecordset rows = DbOpenRecordset(
      "SELECT DevID FROM [DevMng] WHERE DevIP = ? AND DevPort = ? AND DevID <> ? LIMIT 1", {ip, port, camera_->GetID()});
  return rows.IsOpen() && !rows.IsEOF();
}

// Visits the item and then its whole subtree, so a start at the camera's item reaches its
// channels; nodes that are not open channels are only passed through.
void CDeviceInfoDlg::ReconnectOpenChannels(intptr_t item) {
  if (item == 0 || !tree_.ItemExists(item)) return;
  CIDevice* node = tree_.NodeOf(item);
  // Whatever state the session is in: one that fails or retries (the camera
  // gone from its old address) retries that address until it is ended, so it
  // must end too for the new values to be used.
  if (node != nullptr && node->IsChannel() && node->IsOpen()) {
    // Without a play window the session is just closed; with one, the preview is stopped and
    // started again in the same window.
    if (node->GetPlayWndIndex() == -1) {
      node->CloseVideo();
    } else if (CPreviewWindowView* window = tree_.PlayWindowOf(node)) {
      window->StopPreview();
      window->StartPreview(node);
    }
  }
  // The next sibling is fetched after the child has been handled, so reconnecting must leave the
  // tree's items in place.
  for (ui::TreeItem child = tree_.GetChildItem(item); child != 0; child = tree_.GetNextSiblingItem(child)) {
    ReconnectOpenChannels(child);
  }
}
