#pragma once
// CAddUserDlg: the user manager's dialog that adds one operator of level 2
// with no rights. Its OK runs the checks in order and inserts the row; every
// refusal shows its message and leaves the dialog open. IDOK after a row was
// added (NewUserId() is its key), IDCANCEL otherwise. User-interface thread
// only.
#include <optional>
#include <string>

#include "platform/ui/Dialog.h"

class UserRepository;

inline constexpr int IDD_DLG_ADD_USER = 1666;
inline constexpr int IDC_ADD_USER_NAME = 1602;
inline constexpr int IDC_ADD_USER_PASSWORD = 1604;
inline constexpr int IDC_ADD_USER_CONFIRM = 1606;
inline constexpr int IDC_ADD_USER_NAME_LABEL = 1607;
inline constexpr int IDC_ADD_USER_PASSWORD_LABEL = 1603;
inline constexpr int IDC_ADD_USER_CONFIRM_LABEL = 1605;

// Operator names take at most 10 characters, passwords 15.
inline constexpr int kUserNameChars = 10;
inline constexpr int kUserPasswordChars = 15;

const ui::DialogTemplate& AddUserDlgTemplate();

// Whether the two texts are equal when ASCII letter case is ignored.
bool EqualIgnoringCase(const std::string& a, const std::string& b);

class CAddUserDlg : public ui::Dialog {
 public:
  explicit CAddUserDlg(UserRepository& repository, ui::Window* parent = nullptr);

  void DoDataExchange(ui::DataExchange& dx) override;

  // Valid after IDOK.
  int NewUserId() const { return newUserId_; }
  const std::string& NewUserName() const { return name_; }

  // The add itself (the dialog's OK).
  void AddUser();
  // Whether an operator has this name, letter case ignored; nothing after a
  // database error.
  std::optional<bool> NameExists(const std::string& name) const;

 protected:
  bool OnInitDialog() override;
  void OnOK() override { AddUser(); }

 private:
  void LoadTexts();

  UserRepository& repository_;
  std::string name_;
  std::string password_;
  std::string confirmation_;
  int newUserId_ = -1;
};
