/*
 * Asks for a device name, shows the caller's current one first and closes with OK once the typed
 * name is not empty.
 */
#include "client/manage/cloud/UpdateP2PDevNameDlg.h"

#include "client/controls/DialogSupport.h"

const ui::DialogTemplate& UpdateP2PDevNameDlgTemplate() {
  using ui::ControlKind;
  static const ui::DialogTemplate kTemplate{
      IDD_DLG_UPDATE_P2PDEVNAME,
      "IDD_DLG_UPDATE_P2PDEVNAME",
      {0, 0, 200, 58},
      "宋体",
      9,
      ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::DS_MODALFRAME,
      0,
      "修改名称",
      {
          {ControlKind::Static, 1255, "IDC_STATIC_NAME", {10, 12, 40, 8}, "名称"},
          {ControlKind::Edit, IDC_P2PNAME_EDIT, "", {56, 10, 132, 14}, "", ui::ES_AUTOHSCROLL},
          {ControlKind::DefPushButton, ui::IDOK, "IDOK", {76, 36, 52, 14}, "修改"},
          {ControlKind::PushButton, ui::IDCANCEL, "IDCANCEL", {136, 36, 52, 14}, "取消"},
      }};
  return kTemplate;
}

CUpdateP2PDevNameDlg::CUpdateP2PDevNameDlg(ui::Window* parent) : ui::Dialog(UpdateP2PDevNameDlgTemplate(), parent) {}

void CUpdateP2PDevNameDlg::DoDataExchange(ui::DataExchange& dx) { ui::DDX_Text(dx, IDC_P2PNAME_EDIT, name); }

bool CUpdateP2PDevNameDlg::OnInitDialog() {
  ApplyLanguageTexts(AppTextLookup());
  return ui::Dialog::OnInitDialog();
}

void CUpdateP2PDevNameDlg::OnModify() {
  // This copies the edit text into name before the test, so a refused empty entry has already
  // replaced the caller's value. After a cancel, name may therefore differ from what was set
  // before the run; use it only after OK.
  if (!UpdateData(true)) return;
  if (name.empty()) {
    ShowTipsMessage(this, "IDS_NAME_EMPTY");
    return;
  }
  EndDialog(ui::IDOK);
}
