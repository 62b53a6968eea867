#pragma once
// ExitDlg: before the program ends, the signed-in operator types the
// password again; only a match ends it with IDOK, and a wrong one is cleared
// for the next try. The user name is shown and cannot be changed. Its
// messages are captioned as every message of the program, in the language.
// User-interface thread only.
#include <string>

#include "client/devices/base/SignedInOperator.h"
#include "client/shell/LoginService.h"
#include "platform/ui/Dialog.h"

inline constexpr int IDD_DLG_EXIT = 272;
inline constexpr int IDC_EXIT_NAME = 1151;
inline constexpr int IDC_EXIT_PASSWORD = 1152;
inline constexpr int IDC_EXIT_NAME_LABEL = 1208;
inline constexpr int IDC_EXIT_PASSWORD_LABEL = 1229;

class ExitDlg : public ui::Dialog {
 public:
  ExitDlg(const SignedInOperator& signedIn, LoginService& service, ui::Window* parent = nullptr);

  void DoDataExchange(ui::DataExchange& dx) override;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void LoadTexts();

  SignedInOperator signedIn_;
  LoginService& service_;
  std::string name_;
  std::string password_;
};
