#pragma once
// The live view's dialog templates without template controls (their
// controls are made in code): an id, the language section, the size in
// dialog units of 9-point "宋体" and the style.
#include "platform/ui/Dialog.h"

inline ui::DialogTemplate PlainDialogTemplate(int id, const char* symbol, ui::DluRect place, ui::DWORD style) {
  ui::DialogTemplate t;
  t.id = id;
  t.symbol = symbol;
  t.place = place;
  t.style = style;
  return t;
}
