#pragma once
// What the dialogs of client/manage share besides what every dialog shares
// (client/controls/DialogSupport.h: language texts and message boxes): the
// box for a file that could not be written and the checks of path fields.
// User-interface thread only.
#include <string>
#include <string_view>

#include "client/controls/DialogSupport.h"
#include "platform/ui/Dialog.h"

// The program's message box (ShowTipsMessage) with the system's reason why a
// file could not be written, as database errors are shown.
void ShowSaveFailure(ui::Window* parent, const std::string& reason);

// A path the settings keep in a 260-byte field fits with its terminating
// zero; a longer one would have to be cut, and a cut path names another file.
inline constexpr std::size_t kSettingsPathField = 260;
bool FitsPathField(std::string_view path);

// Refuses a path that does not fit, with [MSG_STRING] IDS_PATH_TOO_LONG; true
// when it fits.
bool CheckPathFits(ui::Window* parent, std::string_view path);
