#include "client/controls/DialogSupport.h"

#include <cstdio>

#include "client/devices/AppServices.h"
#include "client/devices/IniFile.h"
#include "platform/ui/MessageBox.h"

ui::TextLookup LanguageLookup(const CIniFile& language) {
  return [&language](std::string_view section, std::string_view key) -> std::optional<std::string> {
    std::string text;
    if (language.Read(section, key, text) != 0) return text;
    return std::nullopt;
  };
}

void ApplyDialogTexts(ui::Dialog& dialog) { dialog.ApplyLanguageTexts(LanguageLookup(GetAppServices().Language())); }

int ShowMessageText(std::string_view key, int mode) {
  const AppServices& app = GetAppServices();
  return ui::MessageBox(app.GetString("MSG_STRING", key), app.GetString("SYS_STRING", "MB_CAPTION_TIPS"), mode,
                        nullptr);
}

void DDV_FitsField(ui::DataExchange& dx, int id, const std::string& text, std::size_t fieldSize) {
  if (!dx.m_bSaveAndValidate || dx.Failed() || fieldSize == 0 || text.size() < fieldSize) return;
  char message[128];
  std::snprintf(message, sizeof message, ui::kMaxCharsMessage, static_cast<int>(fieldSize - 1));
  dx.Fail(id, message);
}
