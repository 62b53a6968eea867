/*
 * Signs in through the real login dialog by way of two framework-wide hooks, set in the
 * constructor and cleared in the destructor. The modal hook fills the fields, saves the picture if
 * asked and clicks the OK button, so the dialog's own code does the checking.
 */
#include "client/shell/ScriptedSignIn.h"

#include <cstdio>
#include <system_error>

#include "client/shell/LoginDlg.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"

ScriptedSignIn::ScriptedSignIn(std::string name, std::string password, std::filesystem::path shot)
    : name_(std::move(name)), password_(std::move(password)), shot_(std::move(shot)) {
  ui::SetMessageBoxInterceptor([](const ui::MessageBoxRequest& request) {
    std::fprintf(stderr, "Vistrel: %s: %s\n", request.caption.c_str(), request.text.c_str());
    return static_cast<int>(ui::IDOK);
  });
  // The hook captures `this`, so it must not outlast the object.
  ui::SetModalHook([this](ui::ModalRequest& request) -> std::optional<ui::ModalAnswer> {
    if (request.kind != ui::ModalRequest::Kind::Dialog || request.templateId != IDD_DLG_LOGIN ||
        request.dialog == nullptr) {
      return ui::ModalAnswer{ui::IDCANCEL, {}};
    }
    ui::Dialog& login = *request.dialog;
    login.SetDlgItemText(IDC_LOGIN_NAME, name_);
    login.SetDlgItemText(IDC_LOGIN_PASSWORD, password_);
    filled_ = true;
    // Taken before the click, so it shows the filled fields; a failed write is only reported.
    if (!shot_.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(shot_.parent_path(), ec);
      if (!ui::PrintWindow(login).SavePng(shot_.string())) {
        std::fprintf(stderr, "Vistrel: cannot write %s\n", shot_.c_str());
      }
    }
    if (auto* button = dynamic_cast<ui::Button*>(login.GetDlgItem(ui::IDOK))) button->Click();
    // A sign-in that failed leaves the dialog open: it is given up.
    return ui::ModalAnswer{ui::IDCANCEL, {}};
  });
}

// Clears the hooks instead of restoring earlier ones, so two lifetimes must not overlap.
ScriptedSignIn::~ScriptedSignIn() {
  ui::SetModalHook(nullptr);
  ui::SetMessageBoxInterceptor(nullptr);
}
