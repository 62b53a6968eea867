#pragma once
// What the program's dialogs share: their texts from the application's
// language file, the program's tip box with a [MSG_STRING] text, and the check
// that a typed text fits the byte field of the record it goes into.
// User-interface thread only.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/ui/Dialog.h"

class CIniFile;

// The language file as a dialog's text lookup: a key that is missing or
// empty in the file is missing (the control then shows an empty text, or its
// template text where the template keeps it).
ui::TextLookup LanguageLookup(const CIniFile& language);

// The caption (TITLE) and every control with a language key of the dialog,
// from the application's language file (GetAppServices()).
void ApplyDialogTexts(ui::Dialog& dialog);

// [MSG_STRING] `key` of the application's language file in the program's
// message box, captioned [SYS_STRING] MB_CAPTION_TIPS, in `mode` (MB_MODE_OK
// or MB_MODE_OKCANCEL), without a parent; the box's answer.
int ShowMessageText(std::string_view key, int mode = ui::MB_MODE_OK);

// A check of a data exchange that reads the form: the text of control `id`
// must fit a record field of `fieldSize` bytes with its terminator. A longer
// text is refused with the framework's length message (the field's byte
// count), never cut: an edit's character limit does not bound the bytes of
// characters outside ASCII.
void DDV_FitsField(ui::DataExchange& dx, int id, const std::string& text, std::size_t fieldSize);
