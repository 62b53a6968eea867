/*
 * Runs the user manager: a list of accounts on the left, and the name, rights and password boxes
 * of the selected one on the right. Two members carry the selection, selectedRow_ for the list and
 * selectedUserId_ for the database, and the writes made here go by the ID. SelectRow sets the
 * first and ShowRights the second, so the two are called as a pair when code chooses a row. What
 * the operator types reaches the members through UpdateData, which the save methods call before
 * they test anything typed. Names and rows in the list change only after the repository has
 * reported success.
 */
#include "client/shell/users/UserManagerDlg.h"

#include <optional>

#include "client/controls/WindowPieces.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/base/UserRights.h"
#include "client/controls/DialogSupport.h"
#include "client/shell/users/AddUserDlg.h"
#include "client/shell/users/TipsMessage.h"
#include "client/shell/users/UserRepository.h"

namespace {


// The columns when the language file has no IDC_LIST_USER.
std::string BuiltInColumns() {
  return GetAppServices().BuiltInText("用户名,104;级别,104", "User name,104;Level,104", "Usuário,104;Nível,104");
}

}  // namespace

// Ties each check box to its bit in the rights mask. Showing, collecting and enabling the rights
// all walk this table, so a new right needs a row here, a larger array size and a check box in the
// template.
const std::array<RightCheck, 6> kRightChecks{{
    {IDC_CHECK_DEVICEMGR, RIGHT_DEVICEMGR},
    {IDC_CHECK_RECORDPLAN, RIGHT_RECORDPLAN},
    {IDC_CHECK_ALARMSCHEME, RIGHT_ALARMSCHEME},
    {IDC_CHECK_EMAPCFG, RIGHT_EMAPCFG},
    {IDC_CHECK_PTZ, RIGHT_PTZ},
    {IDC_CHECK_OPTION, RIGHT_OPTION},
}};

const ui::DialogTemplate& UserManagerDlgTemplate() {
  using ui::ControlKind;
  static const ui::DialogTemplate kTemplate{
      IDD_DLG_USERMNG,
      TUserManagerDlg::kSection,
      {0, 0, 332, 200},
      "宋体",
      9,
      ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::DS_MODALFRAME,
      0,
      "用户管理",
      {
          // A table of one control a row, which the formatter would split field by field.
          // clang-format off
          {ControlKind::ListView, IDC_LIST_USER, "", {7, 7, 142, 164}, "", ui::LVS_REPORT | ui::LVS_SINGLESEL | ui::LVS_SHOWSELALWAYS | ui::WS_TABSTOP},
          {ControlKind::PushButton, IDC_BTN_ADD_USER, "IDC_BTN_ADD_USER", {7, 178, 64, 14}, "添加", ui::WS_TABSTOP},
          {ControlKind::PushButton, IDC_BTN_DEL_USER, "IDC_BTN_DEL_USER", {85, 178, 64, 14}, "删除", ui::WS_TABSTOP},
          {ControlKind::GroupBox, IDC_GROUP_USER, "IDC_GROUP_USER", {157, 4, 168, 106}, "用户信息"},
          {ControlKind::Static, IDC_USER_NAME_LABEL, "IDC_STATIC_USERNAME", {165, 20, 48, 9}, "用户名:"},
          {ControlKind::Edit, IDC_USER_NAME, "", {215, 18, 102, 12}, "", ui::ES_AUTOHSCROLL | ui::WS_TABSTOP},
          {ControlKind::Static, IDC_USER_RIGHT_LABEL, "IDC_STATIC_RIGHT", {165, 38, 48, 9}, "权限:"},
          {ControlKind::CheckBox, IDC_CHECK_DEVICEMGR, "IDC_CHECK_DEVICEMGR", {165, 51, 76, 10}, "设备管理", ui::WS_TABSTOP},
          {ControlKind::CheckBox, IDC_CHECK_RECORDPLAN, "IDC_CHECK_RECORDPLAN", {243, 51, 76, 10}, "录像计划", ui::WS_TABSTOP},
          {ControlKind::CheckBox, IDC_CHECK_ALARMSCHEME, "IDC_CHECK_ALARMSCHEME", {165, 65, 76, 10}, "报警策略", ui::WS_TABSTOP},
          {ControlKind::CheckBox, IDC_CHECK_EMAPCFG, "IDC_CHECK_EMAPCFG", {243, 65, 76, 10}, "电子地图配置", ui::WS_TABSTOP},
          {ControlKind::CheckBox, IDC_CHECK_PTZ, "IDC_CHECK_PTZ", {165, 79, 76, 10}, "云台控制", ui::WS_TABSTOP},
          {ControlKind::CheckBox, IDC_CHECK_OPTION, "IDC_CHECK_OPTION", {243, 79, 76, 10}, "系统参数", ui::WS_TABSTOP},
          {ControlKind::PushButton, IDC_BTN_SAVE_USER, "IDC_BTN_MODIFY", {265, 92, 52, 14}, "保存", ui::WS_TABSTOP},
          {ControlKind::GroupBox, IDC_GROUP_PSW, "IDC_GROUP_PSW", {157, 114, 168, 80}, "修改密码"},
          {ControlKind::Static, IDC_USER_OLD_PSW_LABEL, "IDC_STATIC_OLDPSW", {165, 129, 58, 9}, "旧密码:"},
          {ControlKind::Edit, IDC_USER_OLD_PSW, "", {225, 127, 92, 12}, "", ui::ES_PASSWORD | ui::ES_AUTOHSCROLL | ui::WS_TABSTOP},
          {ControlKind::Static, IDC_USER_NEW_PSW_LABEL, "IDC_STATIC_NEW_PSW", {165, 145, 58, 9}, "新密码:"},
          {ControlKind::Edit, IDC_USER_NEW_PSW, "", {225, 143, 92, 12}, "", ui::ES_PASSWORD | ui::ES_AUTOHSCROLL | ui::WS_TABSTOP},
          {ControlKind::Static, IDC_USER_CONFIRM_LABEL, "IDC_STATIC_CONFIRM", {165, 161, 58, 9}, "确认密码:"},
          {ControlKind::Edit, IDC_USER_CONFIRM_PSW, "", {225, 159, 92, 12}, "", ui::ES_PASSWORD | ui::ES_AUTOHSCROLL | ui::WS_TABSTOP},
          {ControlKind::PushButton, IDC_BTN_MODIFY_PSW, "IDC_BTN_MODIFY_PSW", {253, 176, 64, 14}, "修改密码", ui::WS_TABSTOP},
          // clang-format on
      }};
  return kTemplate;
}

std::string UserLevelLabel(int userLevel) {
  const AppServices& app = GetAppServices();
  if (userLevel == USER_LEVEL_ADMIN) return app.BuiltInText("系统管理员", "Administrator", "Administrador");
  return app.BuiltInText("普通用户", "Common", "Comum");
}

TUserManagerDlg::TUserManagerDlg(UserRepository& repository, ui::Window* parent)
    : ui::Dialog(UserManagerDlgTemplate(), parent), repository_(repository) {
  MapNotify(ui::NM_CLICK, IDC_LIST_USER, &TUserManagerDlg::OnListClick);
  MapCommand(IDC_BTN_ADD_USER, &TUserManagerDlg::OnAddUser);
  MapCommand(IDC_BTN_DEL_USER, &TUserManagerDlg::DeleteUser);
  MapCommand(IDC_BTN_SAVE_USER, &TUserManagerDlg::SaveRights);
  MapCommand(IDC_BTN_MODIFY_PSW, &TUserManagerDlg::ChangePassword);
}

void TUserManagerDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_USER_NAME, name_, kUserNameChars);
  ui::DDX_Text(dx, IDC_USER_OLD_PSW, oldPassword_, kUserPasswordChars);
  ui::DDX_Text(dx, IDC_USER_NEW_PSW, newPassword_, kUserPasswordChars);
  ui::DDX_Text(dx, IDC_USER_CONFIRM_PSW, confirmation_, kUserPasswordChars);
}

bool TUserManagerDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  LoadTexts();
  if (ui::ListView* list = List()) {
    list->SetExtendedStyle(list->GetExtendedStyle() | ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_SUBITEMIMAGES |
                           ui::LVS_EX_GRIDLINES);
  }
  // After LoadTexts, because AppendRow writes to column 1, which has to exist by then.
  FillUserList();
  return true;
}

void TUserManagerDlg::LoadTexts() {
  ApplyLanguageTexts(AppTextLookup());
  ui::ListView* list = List();
  if (list == nullptr) return;
  std::string columns = GetAppServices().GetString(kSection, "IDC_LIST_USER");
  if (columns.empty()) columns = BuiltInColumns();
  InsertListColumns(*list, columns);
}

void TUserManagerDlg::AppendRow(int userId, const std::string& name, int userLevel) {
  ui::ListView* list = List();
  const int row = list->InsertItem(list->GetItemCount(), name);
  list->SetItemText(row, 1, UserLevelLabel(userLevel));
  // The ID travels with the row as its item data. Clicks, Deletable and SelectOwnUser get from a
  // row back to its user through it, whatever the row's position.
  list->SetItemData(row, userId);
}

void TUserManagerDlg::FillUserList() {
  ui::ListView* list = List();
  if (list == nullptr) return;
  list->DeleteAllItems();
  const std::optional<std::vector<UserRow>> rows = repository_.Rows();
  if (!rows) return;  // the database's error has been shown
  const SignedInOperator signedIn = GetAppServices().Operator();
  if (signedIn.userLevel == USER_LEVEL_ADMIN) {
    for (const UserRow& row : *rows) AppendRow(row.userId, row.userName, row.userLevel);
    SelectOwnUser();
    return;
  }
  // For any other operator the list shrinks to the own row, with the rights disabled and the add
  // and delete buttons hidden; the password part stays usable.
  for (const UserRow& row : *rows) {
    if (row.userId == signedIn.userId) AppendRow(row.userId, row.userName, USER_LEVEL_COMMON);
  }
  SelectOwnUser();
  EnableRightControls(false);
  for (int id : {IDC_BTN_DEL_USER, IDC_BTN_ADD_USER}) {
    if (ui::Window* button = GetDlgItem(id)) button->ShowWindow(ui::SW_HIDE);
  }
}

void TUserManagerDlg::SelectOwnUser() {
  // The own row is highlighted and is the selected row, so that save and a
  // rename act on the row the right-hand side shows, wherever it stands.
  const int ownId = GetAppServices().Operator().userId;
  ui::ListView* list = List();
  // Stays -1 when the list is missing or holds no row of the operator. SaveRights and DeleteUser
  // then do nothing, because both test selectedRow_ for a negative value.
  int ownRow = -1;
  for (int row = 0; list != nullptr && row < list->GetItemCount(); ++row) {
    if (list->GetItemData(row) == ownId) ownRow = row;
  }
  if (ownRow >= 0) {
    SelectRow(ownRow);
  } else {
    selectedRow_ = -1;
  }
  // The own account cannot be deleted, the same rule Deletable applies when a row is clicked.
  if (ui::Window* del = GetDlgItem(IDC_BTN_DEL_USER)) del->EnableWindow(false);
  ShowRights(ownId);
}

// Sets the list side of the selection only; the caller follows with ShowRights, which sets
// selectedUserId_ and fills the right-hand side.
void TUserManagerDlg::SelectRow(int row) {
  ui::ListView* list = List();
  selectedRow_ = row;
  for (int other = 0; other < list->GetItemCount(); ++other) {
    if (other != row) list->SetItemState(other, 0, ui::LVIS_SELECTED | ui::LVIS_FOCUSED);
  }
  list->SetItemState(row, ui::LVIS_SELECTED | ui::LVIS_FOCUSED, ui::LVIS_SELECTED | ui::LVIS_FOCUSED);
  list->EnsureVisible(row);
}

// Empties the members as well as the boxes, so that neither a later transfer from the members nor
// a check in ChangePassword meets passwords typed for the user shown before.
void TUserManagerDlg::ClearPasswordBoxes() {
  oldPassword_.clear();
  newPassword_.clear();
  confirmation_.clear();
  for (int id : {IDC_USER_OLD_PSW, IDC_USER_NEW_PSW, IDC_USER_CONFIRM_PSW}) {
    if (ui::Window* box = GetDlgItem(id)) {
      box->SetWindowText("");
      box->ShowWindow(ui::SW_SHOW);
    }
  }
}

// Reads the user from the repository instead of taking the name from the list, since the list
// holds no rights mask.
void TUserManagerDlg::ShowRights(int userId) {
  selectedUserId_ = userId;
  ClearPasswordBoxes();
  // The stored password is never shown.
  const std::optional<UserRow> row = repository_.Row(userId);
  if (!row) return;
  name_ = row->userName;
  if (ui::Window* box = GetDlgItem(IDC_USER_NAME)) box->SetWindowText(name_);
  SetRightChecks(row->userRight);
}

void TUserManagerDlg::SetRightChecks(int mask) {
  for (const RightCheck& check : kRightChecks) {
    if (auto* box = Item<ui::Button>(check.controlId)) box->SetCheck(HasRight(mask, check.right) ? 1 : 0);
  }
}

int TUserManagerDlg::GetRightsFromChecks() const {
  // Starts from zero, so the result holds only bits listed in kRightChecks; each checked box adds
  // its own by OR.
  int mask = 0;
  for (const RightCheck& check : kRightChecks) {
    const auto* box = Item<ui::Button>(check.controlId);
    if (box != nullptr && box->GetCheck() == 1) mask |= check.right;
  }
  return mask;
}

void TUserManagerDlg::EnableRightControls(bool on) {
  for (const RightCheck& check : kRightChecks) {
    if (ui::Window* box = GetDlgItem(check.controlId)) box->EnableWindow(on);
  }
  // The save button goes with the check boxes. It saves the name too, so disabling it also ends
  // renaming from this dialog.
  if (ui::Window* save = GetDlgItem(IDC_BTN_SAVE_USER)) save->EnableWindow(on);
}

// Two rows are kept from deletion: the first of the list, whoever it is, and the signed-in
// operator's own. With the own row at 3, rows 1, 2 and 4 can go, while rows 0 and 3 cannot.
bool TUserManagerDlg::Deletable(int row) const {
  return row > 0 && List()->GetItemData(row) != GetAppServices().Operator().userId;
}

void TUserManagerDlg::OnListClick(ui::NMHDR* header, ui::LRESULT*) {
  const int row = reinterpret_cast<const ui::NMITEMACTIVATE*>(header)->iItem;
  // A click beside the rows arrives with iItem -1 and leaves the selection as it was.
  if (row < 0) return;
  selectedRow_ = row;
  ShowRights(static_cast<int>(List()->GetItemData(row)));
  if (ui::Window* del = GetDlgItem(IDC_BTN_DEL_USER)) del->EnableWindow(Deletable(row));
}

void TUserManagerDlg::OnAddUser() {
  CAddUserDlg add(repository_, this);
  if (add.DoModal() != ui::IDOK) return;
  // The row is appended instead of the list being filled again, so the other rows keep their
  // positions. With 5 rows before, the new one stands at index 5, the count less one.
  AppendRow(add.NewUserId(), add.NewUserName(), USER_LEVEL_COMMON);
  const int row = List()->GetItemCount() - 1;
  SelectRow(row);
  ShowRights(add.NewUserId());
  if (ui::Window* del = GetDlgItem(IDC_BTN_DEL_USER)) del->EnableWindow(Deletable(row));
}

void TUserManagerDlg::DeleteUser() {
  // Tested before the question, so nothing is asked about a row that cannot go.
  if (selectedRow_ < 0 || !Deletable(selectedRow_)) return;
  if (!AskTipsBoxQuestion("IDS_SURE_DEL")) return;
  if (!repository_.Delete(selectedUserId_)) return;  // the database's error has been shown
  List()->DeleteItem(selectedRow_);
  // The old index now means the row that moved up: after row 2 is deleted, the former row 3 stands
  // there. It is cleared before SelectOwnUser looks for the own row by its ID.
  selectedRow_ = -1;
  SelectOwnUser();
}

void TUserManagerDlg::SaveRights() {
  if (selectedRow_ < 0 || !UpdateData(true)) return;
  const int mask = GetRightsFromChecks();
  // An empty name would lock the operator out, and a name another operator
  // has would leave only the lower UserID able to sign in with it.
  if (name_.empty()) return ShowTipsBox("IDS_USERNAME_EMPTYE");
  const std::optional<bool> taken = repository_.NameExists(name_, selectedUserId_);
  // No value means the question could not be answered, which is not the same as a free name, so
  // nothing is saved.
  if (!taken) return;
  if (*taken) return ShowTipsBox("IDS_DUPLICATE_NAME");
  if (!repository_.SaveNameAndRights(selectedUserId_, name_, mask)) return;
  // Only the name column changes; the level in column 1 does not depend on the rights mask.
  List()->SetItemText(selectedRow_, 0, name_);
}

void TUserManagerDlg::ChangePassword() {
  if (!UpdateData(true)) return;
  // The tests on the typed texts come first and need no database; the user's row is read once they
  // have passed.
  if (oldPassword_.empty()) return ShowTipsBox("IDS_OLDPSW_EMPTY");
  if (newPassword_.empty()) return ShowTipsBox("IDS_PASSWORD_EMPTYE");
  if (newPassword_ != confirmation_) return ShowTipsBox("IDS_CONFIRMPSW_ERR");
  const std::optional<UserRow> row = repository_.Row(selectedUserId_);
  if (!row) return;  // no such row, or the database's error has been shown
  // The old password has to be that of the selected user, not of the signed-in operator, so an
  // administrator needs it as well to change another user's password here.
  if (!UserRepository::PasswordMatches(*row, oldPassword_)) return ShowTipsBox("IDS_PSW_ERROR");
  switch (repository_.SetPassword(selectedUserId_, newPassword_)) {
    case UserWriteResult::Written:
      // The remembered password of User.xml is left as it is.
      if (selectedUserId_ == GetAppServices().Operator().userId) ClearPasswordBoxes();
      return;
    case UserWriteResult::NoDigest:
      ShowTipsBoxSystemText("MB_FAILED");
      return;
    case UserWriteResult::DatabaseError:
      return;
  }
}
