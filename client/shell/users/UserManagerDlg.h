#pragma once
// TUserManagerDlg: the operators of the installation. An administrator
// (level 1) sees every operator, adds, renames and deletes operators and sets
// their rights; any other operator sees only his own row and may only change
// his own password. Every change is written at once; the signed-in
// operator's own rights change at his next sign-in. User-interface thread
// only.
#include <array>
#include <string>

#include "platform/ui/Dialog.h"
#include "platform/ui/ListView.h"

class UserRepository;

inline constexpr int IDD_DLG_USERMNG = 316;
inline constexpr int IDC_LIST_USER = 16099;
inline constexpr int IDC_USER_NAME = 1602;
inline constexpr int IDC_USER_OLD_PSW = 1585;
inline constexpr int IDC_USER_NEW_PSW = 1132;
inline constexpr int IDC_USER_CONFIRM_PSW = 1124;
inline constexpr int IDC_BTN_ADD_USER = 16100;
inline constexpr int IDC_BTN_DEL_USER = 16101;
inline constexpr int IDC_BTN_SAVE_USER = 1292;
inline constexpr int IDC_BTN_MODIFY_PSW = 16102;
inline constexpr int IDC_USER_NAME_LABEL = 1607;
inline constexpr int IDC_USER_RIGHT_LABEL = 1600;
inline constexpr int IDC_USER_OLD_PSW_LABEL = 1582;
inline constexpr int IDC_USER_NEW_PSW_LABEL = 1583;
inline constexpr int IDC_USER_CONFIRM_LABEL = 1584;
inline constexpr int IDC_GROUP_USER = 1498;
inline constexpr int IDC_GROUP_PSW = 1581;
inline constexpr int IDC_CHECK_DEVICEMGR = 1612;
inline constexpr int IDC_CHECK_RECORDPLAN = 1613;
inline constexpr int IDC_CHECK_ALARMSCHEME = 1614;
inline constexpr int IDC_CHECK_EMAPCFG = 1616;
inline constexpr int IDC_CHECK_PTZ = 1622;
inline constexpr int IDC_CHECK_OPTION = 1623;

// The six right boxes and the bit each stands for.
struct RightCheck {
  int controlId;
  int right;
};
extern const std::array<RightCheck, 6> kRightChecks;

const ui::DialogTemplate& UserManagerDlgTemplate();

// The level column's text: administrators and every other level.
std::string UserLevelLabel(int userLevel);

class TUserManagerDlg : public ui::Dialog {
 public:
  // The section of the language file that holds the dialog's texts.
  static constexpr char kSection[] = "IDD_DLG_USERMNG";

  explicit TUserManagerDlg(UserRepository& repository, ui::Window* parent = nullptr);

  void DoDataExchange(ui::DataExchange& dx) override;

  void FillUserList();
  void SelectOwnUser();
  void ShowRights(int userId);
  void SetRightChecks(int mask);
  int GetRightsFromChecks() const;
  void EnableRightControls(bool on);
  void OnAddUser();
  void DeleteUser();
  void SaveRights();
  void ChangePassword();

  int SelectedUserId() const { return selectedUserId_; }
  int SelectedRow() const { return selectedRow_; }

 protected:
  bool OnInitDialog() override;

 private:
  void LoadTexts();
  void OnListClick(ui::NMHDR* header, ui::LRESULT* result);
  ui::ListView* List() const { return Item<ui::ListView>(IDC_LIST_USER); }
  // Makes `row` of the list the selected user and highlights it.
  void SelectRow(int row);
  // Whether the row may be deleted: never the first row, nor the signed-in
  // operator's own (without it the program could not be left).
  bool Deletable(int row) const;
  void ClearPasswordBoxes();
  void AppendRow(int userId, const std::string& name, int userLevel);

  UserRepository& repository_;
  std::string name_;
  std::string oldPassword_;
  std::string newPassword_;
  std::string confirmation_;
  int selectedUserId_ = -1;
  int selectedRow_ = -1;
};
