/*
 * Asks the signed-in operator for the password and ends with IDOK only when LoginService reports a
 * match. The dialog opens with the operator's name and an empty password. OnOK reads both boxes,
 * has the service check them, and either ends the dialog or shows the message for the result and
 * stays open.
 */
#include "client/shell/ExitDlg.h"

#include "client/devices/app/AppServices.h"
#include "client/shell/LoginDlg.h"
#include "client/manage/settings/SettingsTexts.h"
#include "platform/ui/MessageBox.h"

namespace {

const ui::DialogTemplate kExitTemplate{
    IDD_DLG_EXIT,
    "IDD_DLG_EXIT",
    {0, 0, 190, 82},
    "宋体",
    9,
    ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::DS_MODALFRAME,
    0,
    "",
    {
        {ui::ControlKind::Static, IDC_EXIT_NAME_LABEL, "IDC_STATIC_NAME", {14, 15, 44, 9}, ""},
        {ui::ControlKind::Edit, IDC_EXIT_NAME, "", {60, 13, 114, 12}, "", 0, 0, false, true},
        {ui::ControlKind::Static, IDC_EXIT_PASSWORD_LABEL, "IDC_STATIC_PSW", {14, 35, 44, 9}, ""},
        {ui::ControlKind::Edit, IDC_EXIT_PASSWORD, "", {60, 33, 114, 12}, "", ui::ES_PASSWORD},
        {ui::ControlKind::DefPushButton, ui::IDOK, "IDOK", {44, 58, 48, 14}, ""},
        {ui::ControlKind::PushButton, ui::IDCANCEL, "IDCANCEL", {104, 58, 48, 14}, ""},
    }};

}  // namespace

// The operator is copied, but the service is held by reference and must outlive the dialog.
ExitDlg::ExitDlg(const SignedInOperator& signedIn, LoginService& service, ui::Window* parent)
    : ui::Dialog(kExitTemplate, parent), signedIn_(signedIn), service_(service), name_(signedIn.name) {}

void ExitDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_EXIT_NAME, name_);
  ui::DDX_Text(dx, IDC_EXIT_PASSWORD, password_, kMaxPasswordChars);
}

bool ExitDlg::OnInitDialog() {
  LoadTexts();
  // Cleared before the base class runs, so a password left from an earlier showing of the same
  // object cannot reach the box.
  password_.clear();
  return ui::Dialog::OnInitDialog();
}

void ExitDlg::LoadTexts() {
  ApplyLanguageTexts(AppTextLookup());
  // The caption is the title text of the section.
  SetWindowText(GetAppServices().GetString("IDD_DLG_EXIT", "IDC_STATIC_TITLE"));
}

void ExitDlg::OnOK() {
  // If the exchange fails, nothing is checked and the dialog stays open.
  if (!UpdateData(true)) return;
  const ExitCheckResult result = service_.CheckExitPassword(signedIn_, name_, password_);
  if (result == ExitCheckResult::Match) {
    EndDialog(ui::IDOK);
    return;
  }
  const AppServices& app = GetAppServices();
  ui::MessageBox(app.GetString("MSG_STRING", ExitCheckMessageKey(result)), app.GetString("SYS_STRING", "MB_CAPTION_TIPS"),
                 ui::MB_MODE_OK, nullptr);
  // The two results for an empty box leave the input as it is; only NoMatch goes on to clear the
  // password.
  if (result != ExitCheckResult::NoMatch) return;
  // A wrong password is typed again from the start, not edited blind.
  password_.clear();
  // Clearing password_ does not change the control, so the box is emptied separately.
  SetDlgItemText(IDC_EXIT_PASSWORD, "");
  if (ui::Window* edit = GetDlgItem(IDC_EXIT_PASSWORD)) edit->SetFocus();
}
