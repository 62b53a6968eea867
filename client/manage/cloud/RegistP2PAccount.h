#pragma once
// CRegistP2PAccount: collects a new cloud account (template 1776, texts of
// [IDD_DLG_REGP2PACCOUNT]): user name, password twice and e-mail. It only
// checks the fields; the cloud device list sends the registration.
// User-interface thread only.
#include <string>

#include "platform/ui/Dialog.h"

inline constexpr int IDD_DLG_REGP2PACCOUNT = 1776;
inline constexpr int IDC_REG_USERNAME = 1602;
inline constexpr int IDC_REG_PASSWORD = 1604;
inline constexpr int IDC_REG_CONFIRM = 1606;
inline constexpr int IDC_REG_EMAIL = 16193;
inline constexpr int IDC_REG_REGISTER = 3;
inline constexpr int IDC_REG_CANCEL = 4;

const ui::DialogTemplate& RegistP2PAccountTemplate();

class CRegistP2PAccount : public ui::Dialog {
 public:
  // The section of the language file that holds the dialog's texts.
  static constexpr char kSection[] = "IDD_DLG_REGP2PACCOUNT";
  static constexpr int kUserChars = 10;
  static constexpr int kPasswordChars = 15;

  explicit CRegistP2PAccount(ui::Window* parent = nullptr);

  // Read after OK.
  std::string user;
  std::string password;
  std::string confirm;
  std::string email;

  // Button 3: checks the fields in order and ends with OK when all pass.
  void OnRegister();

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  void OnOK() override { OnRegister(); }
};
