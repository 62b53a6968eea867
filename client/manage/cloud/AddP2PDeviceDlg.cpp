/*
 * Builds a small modal form and checks its input before it closes with OK. The template is built
 * once and handed to the base class; opening the dialog fills in the language's texts, and the
 * field exchange ties four edit boxes to the public strings. The caller reads those strings after
 * OK and sends the command itself.
 */
#include "client/manage/cloud/AddP2PDeviceDlg.h"

#include "client/controls/DialogSupport.h"

const ui::DialogTemplate& AddP2PDeviceDlgTemplate() {
  using ui::ControlKind;
  static const ui::DialogTemplate kTemplate = [] {
    // The login row and the access row share one rectangle, so one of them has to be hidden.
    // Hiding goes by position in this list, counted from 0: a control put in before the login row
    // moves positions 4 and 5 onto others.
    ui::DialogTemplate t{
        IDD_DLG_ADD_P2PDEVICE,
        CAddP2PDeviceDlg::kSection,
        {0, 0, 200, 96},
        "宋体",
        9,
        ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::DS_MODALFRAME,
        0,
        "",
        {
            {ControlKind::Static, 1255, "IDC_STATIC_DEVNAME", {10, 12, 60, 8}, ""},
            {ControlKind::Edit, IDC_ADDP2P_NAME, "", {76, 10, 112, 14}, "", ui::ES_AUTOHSCROLL},
            {ControlKind::Static, 16194, "IDC_STATIC_P2PID", {10, 32, 60, 8}, ""},
            {ControlKind::Edit, IDC_ADDP2P_DEVID, "", {76, 30, 112, 14}, "", ui::ES_AUTOHSCROLL},
            {ControlKind::Static, 1256, "", {10, 52, 60, 8}, ""},
            {ControlKind::Edit, IDC_ADDP2P_LOGINPSW, "", {76, 50, 112, 14}, "", ui::ES_AUTOHSCROLL | ui::ES_PASSWORD},
            {ControlKind::Static, 16195, "IDC_STATIC_ACCESSPSW", {10, 52, 60, 8}, ""},
            {ControlKind::Edit, IDC_ADDP2P_ACCESSPSW, "", {76, 50, 112, 14}, "", ui::ES_AUTOHSCROLL | ui::ES_PASSWORD},
            {ControlKind::DefPushButton, ui::IDOK, "IDOK", {136, 74, 52, 14}, ""},
        }};
    // The login password is not asked for: its box and label stay hidden.
    t.controls[4].hidden = true;
    t.controls[5].hidden = true;
    return t;
  }();
  return kTemplate;
}

CAddP2PDeviceDlg::CAddP2PDeviceDlg(ui::Window* parent) : ui::Dialog(AddP2PDeviceDlgTemplate(), parent) {}

bool CAddP2PDeviceDlg::OnInitDialog() {
  ApplyLanguageTexts(AppTextLookup());
  SetWindowText(AppText(kSection, "TITEL"));
  return ui::Dialog::OnInitDialog();
}

void CAddP2PDeviceDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_ADDP2P_NAME, name);
  ui::DDX_Text(dx, IDC_ADDP2P_DEVID, deviceId);
  ui::DDX_Text(dx, IDC_ADDP2P_LOGINPSW, loginPassword);
  ui::DDX_Text(dx, IDC_ADDP2P_ACCESSPSW, accessPassword);
}

void CAddP2PDeviceDlg::OnAdd() {
  // The boxes are read first, since the checks below look at the members and not at the controls.
  if (!UpdateData(true)) return;
  const char* refused = nullptr;
  if (name.empty()) {
    refused = "IDS_NAME_EMPTY";
  } else if (deviceId.empty()) {
    refused = "IDS_P2PID_EMPTY";
  } else if (accessPassword.empty()) {
    refused = "IDS_ACCESSPSW_EMPTY";
  }
  // A refusal reports the first empty field and leaves the dialog open.
  if (refused != nullptr) {
    ShowTipsMessage(this, refused);
    return;
  }
  EndDialog(ui::IDOK);
}
