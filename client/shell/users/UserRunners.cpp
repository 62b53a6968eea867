/*
 * Both functions block until their dialog closes and answer true whatever its result; the
 * repository is declared before the dialog that refers to it.
 */
#include "client/shell/users/UserRunners.h"

#include "client/shell/users/LogSearchDlg.h"
#include "client/shell/users/UserManagerDlg.h"
#include "client/shell/users/UserRepository.h"

bool RunUserManagerDialog(ui::Window* parent) {
  UserRepository repository;
  TUserManagerDlg dialog(repository, parent);
  dialog.DoModal();
  return true;
}

bool RunLogSearchDialog(ui::Window* parent) {
  CLogSearchDlg dialog(parent);
  dialog.DoModal();
  return true;
}
