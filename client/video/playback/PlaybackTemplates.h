#pragma once
// The templates of the playback page's child dialogs, whose controls are made
// in code: an id, the resource symbol, the size in dialog units of 9-point
// "宋体", a child window that clips its children.
#include "platform/ui/Dialog.h"

inline ui::DialogTemplate PlaybackChildTemplate(int id, const char* symbol, ui::DluRect place) {
  ui::DialogTemplate t;
  t.id = id;
  t.symbol = symbol;
  t.place = place;
  t.style = ui::WS_CHILD | ui::WS_CLIPCHILDREN;
  return t;
}
