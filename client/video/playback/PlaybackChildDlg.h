#pragma once
// The base of the playback page and of its panes, bar and playlist: a child
// dialog whose controls are made in code, which Enter and Esc never close.
#include "platform/ui/Dialog.h"

// The template of such a dialog: an id, the resource symbol, the size in
// dialog units of 9-point "宋体", a child window that clips its children.
inline ui::DialogTemplate PlaybackChildTemplate(int id, const char* symbol, ui::DluRect place) {
  ui::DialogTemplate t;
  t.id = id;
  t.symbol = symbol;
  t.place = place;
  t.style = ui::WS_CHILD | ui::WS_CLIPCHILDREN;
  return t;
}

class CPlaybackChildDlg : public ui::Dialog {
 public:
  using ui::Dialog::Dialog;

 protected:
  void OnOK() override {}
  void OnCancel() override {}
  bool OnDialogKey(int, ui::Window*) override { return true; }
};
