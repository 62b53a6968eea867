/*
 * Defines the add-operator form and carries out its OK. AddUser pulls the boxes into name_,
 * password_ and confirmation_ through DoDataExchange, checks them, and asks repository_ first
 * whether the name exists and then to insert the row. Only a written row ends the dialog; name_
 * and newUserId_ then hold the result for the caller.
 */
#include "client/shell/users/AddUserDlg.h"

#include "client/controls/DialogSupport.h"
#include "client/shell/users/TipsMessage.h"
#include "client/shell/users/UserRepository.h"
#include "platform/sys/AsciiText.h"

const ui::DialogTemplate& AddUserDlgTemplate() {
  using ui::ControlKind;
  // Built once and shared by every instance of the dialog; the constructor passes it on by
  // reference.
  static const ui::DialogTemplate kTemplate{
      IDD_DLG_ADD_USER,
      "IDD_DLG_ADD_USER",
      {0, 0, 184, 94},
      "宋体",
      9,
      ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::DS_MODALFRAME,
      0,
      "添加用户",
      {
          {ControlKind::Static, IDC_ADD_USER_NAME_LABEL, "IDC_STATIC_USERNAME", {12, 15, 54, 9}, "用户名:"},
          {ControlKind::Edit, IDC_ADD_USER_NAME, "", {68, 13, 104, 12}, "", ui::ES_AUTOHSCROLL | ui::WS_TABSTOP},
          {ControlKind::Static, IDC_ADD_USER_PASSWORD_LABEL, "IDC_STATIC_PWD", {12, 33, 54, 9}, "密码:"},
          {ControlKind::Edit, IDC_ADD_USER_PASSWORD, "", {68, 31, 104, 12}, "",
           ui::ES_PASSWORD | ui::ES_AUTOHSCROLL | ui::WS_TABSTOP},
          {ControlKind::Static, IDC_ADD_USER_CONFIRM_LABEL, "IDC_STATIC_CONFIRMPWD", {12, 51, 54, 9}, "确认密码:"},
          {ControlKind::Edit, IDC_ADD_USER_CONFIRM, "", {68, 49, 104, 12}, "",
           ui::ES_PASSWORD | ui::ES_AUTOHSCROLL | ui::WS_TABSTOP},
          {ControlKind::DefPushButton, ui::IDOK, "IDOK", {36, 72, 50, 14}, "确定", ui::WS_TABSTOP},
          {ControlKind::PushButton, ui::IDCANCEL, "IDCANCEL", {98, 72, 50, 14}, "取消", ui::WS_TABSTOP},
      }};
  return kTemplate;
}

CAddUserDlg::CAddUserDlg(UserRepository& repository, ui::Window* parent)
    : ui::Dialog(AddUserDlgTemplate(), parent), repository_(repository) {}

void CAddUserDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_ADD_USER_NAME, name_, kUserNameChars);
  ui::DDX_Text(dx, IDC_ADD_USER_PASSWORD, password_, kUserPasswordChars);
  ui::DDX_Text(dx, IDC_ADD_USER_CONFIRM, confirmation_, kUserPasswordChars);
}

bool CAddUserDlg::OnInitDialog() {
  LoadTexts();
  return ui::Dialog::OnInitDialog();
}

void CAddUserDlg::LoadTexts() { ApplyLanguageTexts(AppTextLookup()); }

std::optional<bool> CAddUserDlg::NameExists(const std::string& name) const { return repository_.NameExists(name); }

void CAddUserDlg::AddUser() {
  // Nothing below may run on a failed exchange, since the members could then differ from what the
  // boxes show.
  if (!UpdateData(true)) return;
  // The checks that need only the form come first, so the database is queried only for complete
  // input with a matching confirmation.
  if (name_.empty()) return ShowTipsBox("IDS_USERNAME_EMPTYE");
  if (password_.empty()) return ShowTipsBox("IDS_PASSWORD_EMPTYE");
  if (confirmation_.empty()) return ShowTipsBox("IDS_CONFIRM_EMPTY");
  // The confirmation of a new operator's password ignores letter case; the
  // password box's text is what is stored.
  if (!platform::sys::EqualsIgnoringAsciiCase(password_, confirmation_)) return ShowTipsBox("IDS_CONFIRMPSW_ERR");
  // Three outcomes: empty after a database error, true for a name in use, false for a free one.
  // The empty case must be tested before the value is read.
  const std::optional<bool> exists = NameExists(name_);
  if (!exists) return;  // the database's error has been shown
  if (*exists) return ShowTipsBox("IDS_DUPLICATE_NAME");
  const AddUserResult added = repository_.Add(name_, password_);
  switch (added.result) {
    case UserWriteResult::Written:
      // Stored before the dialog ends, so the key is there when the caller sees IDOK.
      newUserId_ = added.userId;
      EndDialog(ui::IDOK);
      return;
    case UserWriteResult::NoDigest:
      // Shown here because, unlike a database error, this failure has not been reported yet; the
      // dialog stays open.
      ShowTipsBoxSystemText("MB_FAILED");
      return;
    case UserWriteResult::DatabaseError:
      return;  // shown by the connection; the dialog stays open
  }
}
