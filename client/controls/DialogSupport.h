#pragma once
// What the program's dialogs share: texts of the application's language
// file, the message boxes they show, and a check of the data exchange of
// dialogs whose texts go into record fields of a fixed size in bytes.
// User-interface thread only.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/ui/Dialog.h"

// The lookup of the application's language file for
// ui::Dialog::ApplyLanguageTexts: a missing or empty key gives nothing.
ui::TextLookup AppTextLookup();

// [section] key of the application's language file; empty when missing.
std::string AppText(std::string_view section, std::string_view key);

// The program's message box in OK mode captioned [SYS_STRING] MB_CAPTION_TIPS
// with the text of [MSG_STRING] `key`.
void ShowTipsMessage(ui::Window* parent, std::string_view key);
// The same box in OK and Cancel mode; its answer (IDOK or IDCANCEL).
int AskTipsMessage(ui::Window* parent, std::string_view key);
// The same box with a text of the caller's.
void ShowTipsText(ui::Window* parent, const std::string& text);

// When the exchange reads the form: the text of control `id` must fit a
// record field of `fieldSize` bytes with its terminator. A longer text is
// refused with the framework's length message (the field's byte count),
// never cut: an edit's character limit does not bound the bytes of
// characters outside ASCII.
void DDV_FitsField(ui::DataExchange& dx, int id, const std::string& text, std::size_t fieldSize);
