#pragma once
// CLoginDlg: the sign-in at start-up, before the main window exists. The
// operator types a user name and a password; LoginService decides. The
// dialog also keeps the remembered sign-in of "config\User.xml" (remember
// password, sign in automatically). It has no frame: a rounded window over
// the skin's "Login_bk.png", moved by dragging it anywhere.
//
// DoModal ends with IDOK after a sign-in (SignedIn() tells who) and IDCANCEL
// when the operator leaves. User-interface thread only.
#include <filesystem>
#include <string>

#include "client/devices/base/SignedInOperator.h"
#include "client/shell/LoginService.h"
#include "client/shell/UserXmlFile.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Gdi.h"

inline constexpr int IDD_DLG_LOGIN = 151;
inline constexpr int IDC_LOGIN_TITLE = 1001;
inline constexpr int IDC_LOGIN_REMEMBER = 1107;
inline constexpr int IDC_LOGIN_PASSWORD = 1152;
inline constexpr int IDC_LOGIN_NAME_LABEL = 1208;
inline constexpr int IDC_LOGIN_PASSWORD_LABEL = 1229;
inline constexpr int IDC_LOGIN_AUTO = 1588;
inline constexpr int IDC_LOGIN_NAME = 1608;

// The password boxes take at most this many characters.
inline constexpr int kMaxPasswordChars = 15;

class CLoginDlg : public ui::Dialog {
 public:
  // `appRoot` holds "Skin\Login_bk.png" and "config\User.xml".
  CLoginDlg(const std::filesystem::path& appRoot, LoginService& service);
  ~CLoginDlg() override;

  const SignedInOperator& SignedIn() const { return signedIn_; }
  // The text of the last sign-in message shown.
  const std::string& Message() const { return message_; }
  bool IsDragging() const { return dragging_ != 0; }

  void DoDataExchange(ui::DataExchange& dx) override;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnSize(ui::UINT type, int cx, int cy) override;
  bool OnEraseBkgnd(ui::Dc& dc) override;
  const ui::Brush* OnCtlColor(ui::Dc& dc, ui::Window* control, ui::UINT controlType) override;
  void OnLButtonDown(ui::UINT flags, ui::Point point) override;
  void OnLButtonUp(ui::UINT flags, ui::Point point) override;
  ui::LRESULT OnNcHitTest(ui::Point screenPoint) override;

 private:
  void LoadTexts();
  void PlaceControls();
  void LoadUserXml();
  void SaveUserXml();
  void OnRememberClicked();
  void OnAutoClicked();
  void EnableButtons(bool enable);
  void ShowMessage(const char* key);

  LoginService& service_;
  std::filesystem::path userXml_;
  std::string password_;
  std::string message_;
  ui::Bitmap background_;
  int dragging_ = 0;
  std::string name_;
  int rememberPassword_ = 0;
  int autoLogin_ = 0;
  bool userXmlDamaged_ = false;  // kept aside before the next write
  bool automaticRunning_ = false;
  SignedInOperator signedIn_;
  ui::Font titleFont_;
  ui::Brush hollow_;
};
