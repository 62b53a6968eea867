#pragma once
// A check of the data exchange of dialogs whose texts go into record fields
// of a fixed size in bytes. User-interface thread only.
#include <cstddef>
#include <string>

#include "platform/ui/Dialog.h"

// When the exchange reads the form: the text of control `id` must fit a
// record field of `fieldSize` bytes with its terminator. A longer text is
// refused with the framework's length message (the field's byte count),
// never cut: an edit's character limit does not bound the bytes of
// characters outside ASCII.
void DDV_FitsField(ui::DataExchange& dx, int id, const std::string& text, std::size_t fieldSize);
