/*
 * Supplies dialogs with texts in the program's language and with message boxes under a shared
 * caption, and checks that entered texts fit their record fields.
 */
#include "client/controls/DialogSupport.h"

#include <cstdio>
#include <optional>

#include "client/devices/app/AppServices.h"
#include "client/devices/base/IniFile.h"
#include "platform/ui/MessageBox.h"

ui::TextLookup AppTextLookup() {
  return [](std::string_view section, std::string_view key) -> std::optional<std::string> {
    std::string text;
    // A result of 0 counts as not found, which leaves the fallback to the caller.
    if (GetAppServices().Language().Read(section, key, text) == 0) return std::nullopt;
    return text;
  };
}

std::string AppText(std::string_view section, std::string_view key) { return GetAppServices().GetString(section, key); }

void ShowTipsText(ui::Window* parent, const std::string& text) {
  ui::MessageBox(text, AppText("SYS_STRING", "MB_CAPTION_TIPS"), ui::MB_MODE_OK, parent);
}

void ShowTipsMessage(ui::Window* parent, std::string_view key) { ShowTipsText(parent, AppText("MSG_STRING", key)); }

int AskTipsMessage(ui::Window* parent, std::string_view key) {
  return ui::MessageBox(AppText("MSG_STRING", key), AppText("SYS_STRING", "MB_CAPTION_TIPS"), ui::MB_MODE_OKCANCEL,
                        parent);
}

void DDV_FitsField(ui::DataExchange& dx, int id, const std::string& text, std::size_t fieldSize) {
  // One byte is kept for the terminator: with a field of 32, 31 bytes pass and 32 are refused with
  // a message naming 31. An earlier failure stands, and size 0 skips the check.
  if (!dx.m_bSaveAndValidate || dx.Failed() || fieldSize == 0 || text.size() < fieldSize) return;
  char message[128];
  std::snprintf(message, sizeof message, ui::kMaxCharsMessage, static_cast<int>(fieldSize - 1));
  dx.Fail(id, message);
}
