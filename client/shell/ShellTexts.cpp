/*
 * Returns a callback that reads the application's language texts at each call and turns a zero
 * result into no value.
 */
#include "client/shell/ShellTexts.h"

#include "client/devices/AppServices.h"
#include "client/devices/IniFile.h"

ui::TextLookup AppTextLookup() {
  return [](std::string_view section, std::string_view key) -> std::optional<std::string> {
    std::string text;
    if (GetAppServices().Language().Read(section, key, text) == 0) return std::nullopt;
    return text;
  };
}
