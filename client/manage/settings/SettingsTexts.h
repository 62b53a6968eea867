#pragma once
// What the dialogs of client/manage share: texts of the application's
// language file and the message boxes they show. User-interface thread only.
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

// The same box with the system's reason why a file could not be written, as
// database errors are shown.
void ShowSaveFailure(ui::Window* parent, const std::string& reason);

// A path the settings keep in a 260-byte field fits with its terminating
// zero; a longer one would have to be cut, and a cut path names another file.
inline constexpr std::size_t kSettingsPathField = 260;
bool FitsPathField(std::string_view path);

// Refuses a path that does not fit, with [MSG_STRING] IDS_PATH_TOO_LONG; true
// when it fits.
bool CheckPathFits(ui::Window* parent, std::string_view path);
