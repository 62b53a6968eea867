/*
 * Adds a camera typed in by hand and stores it with its channels. OnAdd reads the form and tests
 * it, then AddCameraWithChannels writes the camera and channel rows in one transaction and builds
 * the matching tree nodes from them. The dialog closes only when that returns kAdded. The LAN
 * search comes from the application services and is stopped on the ways out of the dialog. The
 * other buttons and the click in the found list are bound to their handlers in the constructor.
 */
#include "client/manage/devices/AddDeviceDlg.h"

#include <cstdio>
#include <optional>

#include "client/controls/DialogSupport.h"
#include "client/manage/settings/SettingsTexts.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/DefaultDeviceLogin.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/model/DeviceNodes.h"
#include "client/devices/model/DevicePassword.h"
#include "client/devices/model/DeviceRecordRows.h"
#include "client/devices/model/NodeUid.h"
#include "client/devices/net/PingHost.h"
#include "client/devices/base/TextHelpers.h"
#include "client/manage/devices/DeviceTree.h"
#include "platform/sys/TextLimit.h"

namespace {

using ui::ControlKind;

}  // namespace

const ui::DialogTemplate& AddDeviceDlgTemplate() {
  static const ui::DialogTemplate kTemplate{
      IDD_DLG_ADDDEVICE,
      "IDD_DLG_ADDDEVICE",
      {0, 0, 524, 315},
      "MS Shell Dlg",
      8,
      ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::DS_MODALFRAME,
      0,
      "添加设备",
      {
          // A table of one control a row, which the formatter would split field by field.
          // clang-format off
          {ControlKind::GroupBox, IDC_ADDDEV_GROUP, "IDC_GROUP_ADDDEV", {0, 0, 513, 85}, "添加设备"},
          {ControlKind::Static, 1255, "IDC_STATIC_DEVNAME", {8, 12, 48, 8}, "设备名称"},
          {ControlKind::Edit, IDC_ADDDEV_NAME, "", {52, 10, 119, 13}, ""},
          {ControlKind::Static, 1227, "IDC_STATIC_PORT", {8, 31, 44, 8}, "端口号"},
          {ControlKind::Edit, IDC_ADDDEV_PORT, "", {52, 27, 119, 13}, ""},
          {ControlKind::Static, 1208, "IDC_STATIC_NAME", {8, 47, 44, 8}, "用户名"},
          {ControlKind::Edit, IDC_ADDDEV_LOGINNAME, "", {52, 45, 119, 13}, ""},
          {ControlKind::Static, 1230, "IDC_STATIC_CH", {7, 66, 41, 8}, "通道数", 0, 0, true},
          {ControlKind::Edit, IDC_ADDDEV_CHANNELS, "", {52, 62, 119, 13}, "", 0, 0, true},
          {ControlKind::Static, 1226, "IDC_STATIC_IP", {268, 10, 44, 8}, "设备IP"},
          {ControlKind::Edit, IDC_ADDDEV_IP, "", {313, 7, 119, 13}, ""},
          {ControlKind::Static, 16037, "IDC_STATIC_HTTP", {268, 29, 44, 8}, "Http端口"},
          {ControlKind::Edit, IDC_ADDDEV_HTTPPORT, "", {313, 27, 119, 13}, ""},
          {ControlKind::Static, 1256, "IDC_STATIC_LOGINPSW", {268, 47, 44, 8}, "密  码"},
          // Any text, as the camera's property dialog takes: camera
          // passwords hold letters (the factory one does).
          {ControlKind::Edit, IDC_ADDDEV_PASSWORD, "", {313, 45, 119, 13}, "", ui::ES_PASSWORD},
          {ControlKind::DefPushButton, ui::IDOK, "IDOK", {372, 65, 60, 13}, "添加"},
          {ControlKind::EtchedLine, 16182, "", {47, 111, 463, 1}, ""},
          {ControlKind::Static, 16181, "IDC_STATIC_SCANF", {5, 106, 54, 8}, "在线搜索"},
          {ControlKind::ListView, IDC_ADDDEV_FOUNDLIST, "", {4, 120, 328, 161}, ""},
          {ControlKind::PushButton, IDC_ADDDEV_SEARCH, "IDC_BTN_SCANF", {193, 288, 60, 14}, "查找设备"},
          {ControlKind::PushButton, IDC_ADDDEV_ADDSELECTED, "IDC_BTN_SELECT", {258, 288, 74, 14}, "选择在线设备"},
          {ControlKind::GroupBox, 16183, "IDC_GROUP_MODIFYIP", {341, 118, 170, 165}, "修改IP", 0, 0, false, false, true},
          // The address group keeps its template texts unless the language
          // file has the group's optional keys.
          {ControlKind::Static, IDC_ADDDEV_OLDIP_LABEL, "IDC_IP2", {349, 134, 48, 8}, "原IP", 0, 0, false, false, true},
          {ControlKind::IpAddress, IDC_ADDDEV_OLDIP, "", {399, 132, 100, 15}, ""},
          {ControlKind::Static, IDC_ADDDEV_NEWIP_LABEL, "IDC_IP", {349, 167, 48, 8}, "新IP", 0, 0, false, false, true},
          {ControlKind::IpAddress, IDC_ADDDEV_NEWIP, "", {399, 165, 100, 15}, ""},
          {ControlKind::Static, IDC_ADDDEV_MASK_LABEL, "IDC_IP_SUBNET", {349, 189, 48, 8}, "子网掩码", 0, 0, false, false, true},
          {ControlKind::IpAddress, IDC_ADDDEV_MASK, "", {399, 186, 100, 15}, ""},
          {ControlKind::Static, IDC_ADDDEV_GATEWAY_LABEL, "IDC_IP_GATEWAY", {349, 208, 48, 8}, "网关", 0, 0, false, false, true},
          {ControlKind::IpAddress, IDC_ADDDEV_GATEWAY, "", {399, 205, 100, 15}, ""},
          {ControlKind::PushButton, IDC_ADDDEV_MODIFYIP, "IDC_BTN_MODIFYIP", {449, 231, 50, 14}, "修改", 0, 0, false, false, true},
          // clang-format on
      }};
  return kTemplate;
}

int IsSameSubnet24(std::uint32_t a, std::uint32_t b) { return ((a ^ b) & 0xFFFFFF00u) == 0 ? 1 : 0; }

CAddDeviceDlg::CAddDeviceDlg(CDeviceTree& tree)
    : ui::Dialog(AddDeviceDlgTemplate()),
      tree_(tree),
      search_(GetAppServices().LanSearch()),
      mask_(IPStringToDWord("255.255.255.0")),
      ping_(PingHost) {
  // The default login is put into the members before the window exists, so the first data exchange
  // shows it in the form and the operator can overwrite it.
  const DefaultDeviceLogin login = GetAppServices().DeviceLogin();
  loginName_ = login.loginName;
  password_ = login.password;
  MapCommand(IDC_ADDDEV_SEARCH, [this] { OnSearch(); });
  MapCommand(IDC_ADDDEV_MODIFYIP, [this] { OnModifyIP(); });
  MapCommand(IDC_ADDDEV_ADDSELECTED, [this] { OnAddSelected(); });
  MapNotify(ui::NM_CLICK, IDC_ADDDEV_FOUNDLIST,
            [this](ui::NMHDR* header, ui::LRESULT* result) { OnClickFoundList(header, result); });
}

// Stop must stay harmless when repeated: a cancelled dialog calls it in OnCancel, again when
// DoModal returns and once more here.
CAddDeviceDlg::~CAddDeviceDlg() { search_.Stop(); }

int CAddDeviceDlg::DoModal() {
  const int result = ui::Dialog::DoModal();
  search_.Stop();
  return result;
}

void CAddDeviceDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Control(dx, IDC_ADDDEV_FOUNDLIST, foundList_);
  // Each DDV_FitsField checks the value that the DDX_Text before it has just read, so the pairs
  // must stay together. The first limit counts characters, the second is the size of the
  // TDeviceRecord field the text is later copied into; text in Chinese characters can pass the
  // first and still need more bytes than the field has.
  ui::DDX_Text(dx, IDC_ADDDEV_LOGINNAME, loginName_, kLoginNameChars);
  DDV_FitsField(dx, IDC_ADDDEV_LOGINNAME, loginName_, TDeviceRecord::kLoginNameSize);
  ui::DDX_Text(dx, IDC_ADDDEV_PASSWORD, password_, kPasswordChars);
  DDV_FitsField(dx, IDC_ADDDEV_PASSWORD, password_, TDeviceRecord::kLoginPswSize);
  ui::DDX_Text(dx, IDC_ADDDEV_CHANNELS, channelCount_);
  ui::DDX_Text(dx, IDC_ADDDEV_NAME, deviceName_, kNameChars);
  DDV_FitsField(dx, IDC_ADDDEV_NAME, deviceName_, TDeviceRecord::kNameSize);
  ui::DDX_Text(dx, IDC_ADDDEV_PORT, devicePort_);
  ui::DDX_Text(dx, IDC_ADDDEV_IP, ip_);
  DDV_FitsField(dx, IDC_ADDDEV_IP, ip_, TDeviceRecord::kIPSize);
  ui::DDX_Text(dx, IDC_ADDDEV_HTTPPORT, httpPort_);
  ui::DDX_IPAddress(dx, IDC_ADDDEV_OLDIP, oldIp_);
  ui::DDX_IPAddress(dx, IDC_ADDDEV_NEWIP, newIp_);
  ui::DDX_IPAddress(dx, IDC_ADDDEV_MASK, mask_);
  ui::DDX_IPAddress(dx, IDC_ADDDEV_GATEWAY, gateway_);
}

bool CAddDeviceDlg::OnInitDialog() {
  // foundList_ must be bound to its control by DoDataExchange before the list calls below can
  // reach a window, so the base initialisation comes first.
  ui::Dialog::OnInitDialog();
  ApplyLanguageTexts(AppTextLookup());
  foundList_.SetExtendedStyle(ui::LVS_EX_GRIDLINES | ui::LVS_EX_SUBITEMIMAGES | ui::LVS_EX_CHECKBOXES |
                              ui::LVS_EX_FULLROWSELECT);
  // The template's symbol doubles as the section name in the language file, so renaming it would
  // also lose these headings.
  foundList_.SetHeadings(GetAppServices().GetString(Template().symbol, "IDC_LIST_SERVER"));
  foundList_.LoadColumnInfo(kColumns);
  foundList_.SetTextColor(ui::RGB(0, 0, 0));
  foundList_.InitSortImages();
  return true;
}

// --- ending ------------------------------------------------------------------------

void CAddDeviceDlg::OnOK() { OnAdd(); }

void CAddDeviceDlg::OnCancel() {
  search_.Stop();
  ui::Dialog::OnCancel();
}

void CAddDeviceDlg::OnClose() {
  search_.Stop();
  // Ends the dialog directly and does not pass through OnCancel, which is why the search is
  // stopped here as well.
  EndDialog(ui::IDCANCEL);
}

// --- the manual add ----------------------------------------------------------------

void CAddDeviceDlg::OnAdd() {
  if (!UpdateData(true)) return;  // the framework's message has been shown
  // The chain keeps the first failure only. Tests of the form come before the database query,
  // which runs last and only for input that has passed everything else.
  const char* failed = nullptr;
  if (deviceName_.empty()) {
    failed = "IDS_NAME_EMPTY";
  } else if (IsNameUsed(deviceName_)) {
    // The name is compared with all loaded cameras, not just those of the chosen area.
    failed = "IDS_DUPLICATE_NAME";
  } else if (ip_.empty()) {
    failed = "IDS_IP_EMPTY";
  } else if (devicePort_ < 0 || devicePort_ > 65535) {
    failed = "IDS_PORT_RANGE";
  } else if (httpPort_.empty()) {
    failed = "IDS_WEBPORT_EMPTY";
  } else if (static_cast<std::uint32_t>(TextToInt(httpPort_)) > 65535) {
    // The cast turns -1 into 4294967295, so one comparison covers both ends of the range.
    failed = "IDS_PORT_RANGE";  // a negative number too; a text without digits counts as 0
  } else if (channelCount_ < 0 || channelCount_ > kMaxChannels) {
    failed = "IDS_CHANNUN_COUNT_RANGE";
  } else if (loginName_.empty()) {
    failed = "IDS_USERNAME_EMPTYE";
  } else if (password_.empty()) {
    failed = "IDS_PASSWORD_EMPTYE";
  } else if (IsDeviceInDatabase(ip_, std::to_string(devicePort_))) {
    // The port goes through an integer and back to text, so a typed 0554 is looked up, and later
    // stored, as 554. The same address with another port is not a duplicate.
    failed = "IDS_DEVICE_ADDED";
  }
  if (failed != nullptr) {
    ShowTipsMessage(nullptr, failed);
    return;
  }
  const AddResult result = AddCameraWithChannels(&tree_, area_, deviceName_, ip_, std::to_string(devicePort_), httpPort_,
                                                 channelCount_, loginName_, password_);
  if (result != AddResult::kAdded) return;  // the dialog stays open with the form as typed
  search_.Stop();
  EndDialog(ui::IDOK);
}

// --- the add sequence --------------------------------------------------------------

CAddDeviceDlg::AddResult CAddDeviceDlg::AddCameraWithChannels(CDeviceTree* tree, CIDevice* area,
                                                              const std::string& name,
                                                              const std::string& ip, const std::string& devicePort,
                                                              const std::string& httpPort, int channelCount,
                                                              const std::string& loginName,
                                                              const std::string& password) {
  // Works from its arguments alone and repeats none of the range or empty tests, so a caller must
  // have made them as OnAdd does.
  if (area == nullptr) return AddResult::kNoCamera;
  // The database holds only the protected form of the password.
  const std::optional<std::string> storedPassword = ProtectLoginPsw(password);
  if (!storedPassword) {
    ShowTipsMessage(nullptr, "IDS_PASSWORD_PROTECT_FAILED");
    return AddResult::kNotWritten;
  }
  const std::string areaId = std::to_string(area->GetID());
  // The prefix is stored as part of each channel's name, so the names keep the language in use at
  // the time of the add.
  const std::string channelName = GetAppServices().GetString("MSG_STRING", "IDS_CHANNEL");
  int devId = -1;
  // The camera with its channels, all of it or nothing.
  const bool written = DbTransaction([&](DbTransactionScope& transaction) {
    // The generated key is needed at once, because each channel row refers to its camera by DevID.
    // It is also carried out of the callback in devId for the record and the query below.
    const std::optional<std::int64_t> key = transaction.InsertAndGetKey(
        "INSERT INTO [DevMng] (AreaID, ServerName, DevIP, DevPort, HttpPort, nType, ChannelNum, DevModel, LoginName, "
        "LoginPsw) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {areaId, name, ip, devicePort, httpPort, "4", std::to_string(channelCount), "0", loginName, *storedPassword});
    if (!key) return false;
    devId = static_cast<int>(*key);
    for (int n = 1; n <= channelCount; ++n) {
      char number[16];
      // Pads to two digits: with a prefix of "CH", channel 3 becomes CH03, while channel 100 stays
      // CH100. Sixteen bytes hold any int.
      std::snprintf(number, sizeof number, "%02d", n);
      if (!transaction.Execute(
              "INSERT INTO [ChannelMng] (DevID, ChNo, ChName, ChType, ProtocolType, StreamType) VALUES (?, ?, ?, ?, ?, ?)",
              {std::to_string(devId), std::to_string(n), channelName + number, "0", "1", "1"})) {
        // A failure at channel 3 of 4 also withdraws the camera row and channels 1 and 2.
        return false;
      }
    }
    return true;
  });
  if (!written) return AddResult::kNoCamera;

  // The tree node is built only after the rows are written, so a failed insert leaves no node to
  // take back.
  TDeviceRecord record;
  record.Type = NODE_TYPE_CAMERA;
  record.ID = devId;
  record.ParentID = area->GetID();
  record.AreaID = area->GetID();
  platform::sys::CopyToField(record.Name, sizeof record.Name, name);
  platform::sys::CopyToField(record.IP, sizeof record.IP, ip);
  record.Port = TextToInt(devicePort);
  record.HttpPort = TextToInt(httpPort);
  platform::sys::CopyToField(record.LoginName, sizeof record.LoginName, loginName);
  // The record in memory takes the password as typed; storedPassword goes only into the database
  // row.
  platform::sys::CopyToField(record.LoginPsw, sizeof record.LoginPsw, password);
  record.ChannelNum = channelCount;
  record.SpareB = 0;
  // The uid is separate from the database ID and is drawn fresh for this node.
  record.Ext[EXT_NODE_UID] = NextNodeUID();
  CIPCamera* camera =
      tree != nullptr ? tree->AddCamera(static_cast<ui::TreeItem>(area->GetTreeItem()), NODE_TYPE_CAMERA, record)
                      : nullptr;
  if (camera == nullptr) return AddResult::kNoCamera;

  // The inserts did not set ChannelID, so the rows are read back to obtain the values the database
  // gave them.
  const DbRecordset rows = DbOpenRecordset("SELECT * FROM [ChannelMng] WHERE DevID = ? ORDER BY ChannelID ASC", {devId});
  if (!rows.IsOpen()) return AddResult::kAdded;  // reported; the camera stays
  if (rows.IsEOF()) return AddResult::kNoChannelRows;
  // Iterates over a copy because rows is const and MoveNext changes the position. tree cannot be
  // null here, since a null tree yields no camera and has returned above.
  for (DbRecordset row = rows; !row.IsEOF(); row.MoveNext()) {
    TDeviceRecord channel = ChannelRecordFromRow(row, *camera);
    tree->AddChannel(camera, channel);
  }
  return AddResult::kAdded;
}

// --- helpers -----------------------------------------------------------------------

int CAddDeviceDlg::IsNameUsed(std::string_view name) {
  // Without a device manager, or with no cameras loaded, no name counts as used.
  if (g_pDeviceMng == nullptr) return 0;
  CDeviceMng::NodeList cameras;
  if (g_pDeviceMng->GetDevicesByType(NODE_TYPE_CAMERA, cameras) == 0) return 0;
  for (const CIDevice* camera : cameras) {
    // The match is exact, so "Gate" and "gate" are different names.
    if (camera->GetName() == name) return 1;
  }
  return 0;
}

bool CAddDeviceDlg::IsDeviceInDatabase(std::string_view ip, std::string_view port) {
  // Both compared as stored texts, byte for byte: a stored 554 is not 0554.
  const DbRecordset rows =
      DbOpenRecordset("SELECT DevID FROM [DevMng] WHERE DevIP = ? AND DevPort = ? LIMIT 1", {ip, port});
  // A query that could not be opened gives the same answer as one without a match: false.
  return rows.IsOpen() && !rows.IsEOF();
}

int CAddDeviceDlg::CountDevicesNamed(std::string_view name) {
  // Counts stored rows, whereas IsNameUsed looks at the loaded nodes. The name is bound as a
  // parameter, so a quote in it stays plain text.
  const DbRecordset rows = DbOpenRecordset("SELECT * FROM [DevMng] WHERE ServerName = ?", {name});
  return static_cast<int>(rows.RowCount());
}
