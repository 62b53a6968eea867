/*
 * Loads and saves the XML store files with failures logged, and supplies their number parsing and
 * default names.
 */
#include "client/devices/StoreFile.h"

#include <cstdio>
#include <system_error>

#include "client/devices/LanguageIds.h"
#include "client/devices/TextHelpers.h"
#include "client/devices/XmlDoc.h"
#include "platform/sys/Log.h"
#include "platform/sys/TextLimit.h"

int StoreIntFromText(std::string_view text) { return TextToInt(text); }

std::string StoreDefaultName(const char* chinese, const char* english, int languageId, int number) {
  char buffer[160];
  // The chosen text is the format itself, so both texts must hold no conversion but one for an
  // int.
  std::snprintf(buffer, sizeof buffer, languageId == LANG_ID_CHINESE ? chinese : english, number);
  return std::string(platform::sys::CutUtf8(buffer, 126));
}

bool LoadStoreDocument(CXmlDoc& doc, const std::filesystem::path& file) {
  if (doc.LoadFile(file)) return true;
  // A file that does not exist fails without a log line; only one that exists but cannot be loaded
  // is reported. The error code keeps exists from throwing.
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    platform::sys::LogWarning("cannot use " + file.string() + ": " + doc.GetResultText());
  }
  return false;
}

bool SaveStoreDocument(CXmlDoc& doc, const std::filesystem::path& file, std::string* error) {
  if (doc.SaveFile(file)) return true;
  platform::sys::LogWarning("cannot save " + file.string() + ": " + doc.GetResultText());
  if (error != nullptr) *error = doc.GetResultText();
  return false;
}
