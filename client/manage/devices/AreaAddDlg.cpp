/*
 * Asks for the name of an area and stores it, as a new AreaMng row or as a changed AreaName on an
 * existing one. The caller sets the public fields before the run. The window title depends on
 * whether the name came in empty, while OnOK picks the statement by mode. In both modes the window
 * ends with OK only after the write, so the caller can then take the name and key from the same
 * fields.
 */
#include "client/manage/devices/AreaAddDlg.h"

#include "client/controls/DialogSupport.h"
#include "client/manage/settings/SettingsTexts.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/DeviceRecord.h"

const ui::DialogTemplate& AreaAddDlgTemplate() {
  static const ui::DialogTemplate kTemplate{
      IDD_DLG_ADDAREA,
      "IDD_DLG_ADDAREA",
      {0, 0, 248, 67},
      "宋体",
      9,
      ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::DS_MODALFRAME,
      0,
      "区域",
      {
          {ui::ControlKind::Static, IDC_AREA_NAME_LABEL, "IDC_STATIC_NAME", {12, 16, 50, 8}, "区域名称"},
          {ui::ControlKind::Edit, IDC_AREA_NAME, "", {66, 13, 168, 14}, "", ui::ES_AUTOHSCROLL},
          {ui::ControlKind::DefPushButton, ui::IDOK, "", {124, 44, 52, 14}, "确定"},
          {ui::ControlKind::PushButton, ui::IDCANCEL, "", {182, 44, 52, 14}, "取消"},
      }};
  return kTemplate;
}

CAreaAddDlg::CAreaAddDlg() : ui::Dialog(AreaAddDlgTemplate()) {}

void CAreaAddDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_AREA_NAME, name, kNameChars);
  // Works on the name the line above has just read: kNameChars limits the typing, this check the
  // size of the record's name field.
  DDV_FitsField(dx, IDC_AREA_NAME, name, TDeviceRecord::kNameSize);
}

bool CAreaAddDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  const AppServices& app = GetAppServices();
  const std::string section = Template().symbol;
  SetWindowText(app.GetString(section, name.empty() ? "TITLE" : "TITLE2"));
  SetDlgItemText(IDC_AREA_NAME_LABEL, app.GetString(section, "IDC_STATIC_NAME"));
  SetDlgItemText(ui::IDOK, app.GetString("SYS_STRING", "MB_OK"));
  SetDlgItemText(ui::IDCANCEL, app.GetString("SYS_STRING", "MB_CANCEL"));
  return true;
}

void CAreaAddDlg::OnOK() {
  if (!UpdateData(true)) return;
  if (name.empty()) {
    ShowTipsMessage(nullptr, "IDS_NAME_EMPTY");
    return;
  }
  if (mode == kAdd) {
    // A negative key means the insert failed; returning then keeps the window open with the typed
    // name.
    const int key = DbInsertAndGetKey("INSERT INTO [AreaMng] (AreaName, ParentAreaID) VALUES (?, ?)",
                                      {name, parentAreaId});
    if (key < 0) return;  // reported; no area is added
    areaId = key;
  } else if (mode == kRename) {
    if (!DbExecute("UPDATE [AreaMng] SET AreaName = ? WHERE AreaID = ?", {name, areaId})) return;
  }
  EndDialog(ui::IDOK);
}
