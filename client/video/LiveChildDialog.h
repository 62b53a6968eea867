#pragma once
// A child dialog of the live view (the grid, its play windows, the split bar,
// the PTZ panel): it never ends itself, and Enter and Esc go on to the window
// that holds it (the full-screen host leaves full screen on Esc).
#include "platform/ui/Dialog.h"

class CLiveChildDialog : public ui::Dialog {
 public:
  using ui::Dialog::Dialog;
  bool OnDialogKey(int, ui::Window*) override { return false; }

 protected:
  void OnOK() override {}
  void OnCancel() override {}
};
