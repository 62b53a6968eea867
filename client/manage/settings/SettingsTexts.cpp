/*
 * Fetches texts from the application's language file and shows the message boxes built from them.
 * The boxes with a single button all end in ShowTips, which looks up the caption at each call.
 */
#include "client/manage/settings/SettingsTexts.h"

#include "client/devices/AppServices.h"
#include "client/devices/IniFile.h"
#include "platform/ui/MessageBox.h"

ui::TextLookup AppTextLookup() {
  // Captures nothing: the language file is fetched at each lookup, and a read result of 0 becomes
  // nullopt rather than an empty string.
  return [](std::string_view section, std::string_view key) -> std::optional<std::string> {
    std::string text;
    if (GetAppServices().Language().Read(section, key, text) == 0) return std::nullopt;
    return text;
  };
}

std::string AppText(std::string_view section, std::string_view key) {
  return GetAppServices().GetString(section, key);
}

namespace {

void ShowTips(ui::Window* parent, const std::string& text) {
  ui::MessageBox(text, AppText("SYS_STRING", "MB_CAPTION_TIPS"), ui::MB_MODE_OK, parent);
}

}  // namespace

void ShowTipsMessage(ui::Window* parent, std::string_view key) { ShowTips(parent, AppText("MSG_STRING", key)); }

int AskTipsMessage(ui::Window* parent, std::string_view key) {
  return ui::MessageBox(AppText("MSG_STRING", key), AppText("SYS_STRING", "MB_CAPTION_TIPS"), ui::MB_MODE_OKCANCEL,
                        parent);
}

void ShowSaveFailure(ui::Window* parent, const std::string& reason) { ShowTips(parent, reason); }

// Strictly less, to leave room for the terminating zero: 259 bytes fit, 260 do not. Bytes count,
// not characters.
bool FitsPathField(std::string_view path) { return path.size() < kSettingsPathField; }

bool CheckPathFits(ui::Window* parent, std::string_view path) {
  if (FitsPathField(path)) return true;
  ShowTipsMessage(parent, "IDS_PATH_TOO_LONG");
  return false;
}
