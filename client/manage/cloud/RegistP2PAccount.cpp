/*
 * Collects the data for a new cloud account and hands it back through public members.
 * UpdateData(true) moves the controls into user, password, confirm and email, then OnRegister
 * tests them and closes with OK only when nothing is refused. Pressing Enter and pressing the
 * register button both end in OnRegister, so no way to OK goes round the tests. The caller may
 * rely on the members only after OK.
 */
#include "client/manage/cloud/RegistP2PAccount.h"

#include "client/controls/DialogSupport.h"

const ui::DialogTemplate& RegistP2PAccountTemplate() {
  using ui::ControlKind;
  static const ui::DialogTemplate kTemplate{
      IDD_DLG_REGP2PACCOUNT,
      CRegistP2PAccount::kSection,
      {0, 0, 200, 118},
      "宋体",
      9,
      ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::DS_MODALFRAME,
      0,
      "",
      {
          {ControlKind::Static, 1607, "IDC_STATIC_USERNAME", {10, 12, 60, 8}, ""},
          {ControlKind::Edit, IDC_REG_USERNAME, "", {76, 10, 112, 14}, "", ui::ES_AUTOHSCROLL},
          {ControlKind::Static, 1603, "IDC_STATIC_PWD", {10, 32, 60, 8}, ""},
          {ControlKind::Edit, IDC_REG_PASSWORD, "", {76, 30, 112, 14}, "", ui::ES_AUTOHSCROLL | ui::ES_PASSWORD},
          {ControlKind::Static, 1605, "IDC_STATIC_CONFIRMPWD", {10, 52, 60, 8}, ""},
          {ControlKind::Edit, IDC_REG_CONFIRM, "", {76, 50, 112, 14}, "", ui::ES_AUTOHSCROLL | ui::ES_PASSWORD},
          {ControlKind::Static, 16196, "IDC_STATIC_EMAIL", {10, 72, 60, 8}, ""},
          {ControlKind::Edit, IDC_REG_EMAIL, "", {76, 70, 112, 14}, "", ui::ES_AUTOHSCROLL},
          {ControlKind::DefPushButton, IDC_REG_REGISTER, "IDOK2", {76, 96, 52, 14}, ""},
          {ControlKind::PushButton, IDC_REG_CANCEL, "IDCANCEL2", {136, 96, 52, 14}, ""},
      }};
  return kTemplate;
}

CRegistP2PAccount::CRegistP2PAccount(ui::Window* parent) : ui::Dialog(RegistP2PAccountTemplate(), parent) {}

bool CRegistP2PAccount::OnInitDialog() {
  ApplyLanguageTexts(AppTextLookup());
  // The template's caption is empty, so the title comes from this call alone.
  SetWindowText(AppText(kSection, "TITEL"));
  MapCommand(IDC_REG_REGISTER, &CRegistP2PAccount::OnRegister);
  // The second button has no command of its own: it closes without a result.
  MapCommand(IDC_REG_CANCEL, [this] { EndDialog(ui::IDCANCEL); });
  return ui::Dialog::OnInitDialog();
}

void CRegistP2PAccount::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_REG_USERNAME, user, kUserChars);
  ui::DDX_Text(dx, IDC_REG_PASSWORD, password, kPasswordChars);
  ui::DDX_Text(dx, IDC_REG_CONFIRM, confirm, kPasswordChars);
  ui::DDX_Text(dx, IDC_REG_EMAIL, email);
}

void CRegistP2PAccount::OnRegister() {
  if (!UpdateData(true)) return;
  // The tests form one chain, so only the first failure is shown and the dialog stays open with
  // the typed text. Both passwords are known to be filled before they are compared; "abc" against
  // "ABC" is refused as a mismatch.
  const char* refused = nullptr;
  if (user.empty()) {
    refused = "IDS_USERNAME_EMPTYE";
  } else if (password.empty()) {
    refused = "IDS_PASSWORD_EMPTYE";
  } else if (confirm.empty()) {
    refused = "IDS_CONFIRM_EMPTY";
  } else if (password != confirm) {
    // Exactly: a password differing in letter case would be another one.
    refused = "IDS_CONFIRMPSW_ERR";
  } else if (email.empty()) {
    refused = "IDS_EMAIL_EMPTY";
  }
  if (refused != nullptr) {
    ShowTipsMessage(this, refused);
    return;
  }
  EndDialog(ui::IDOK);
}
