#include "client/devices/StoreFile.h"

#include <climits>
#include <cstdio>
#include <system_error>

#include "client/devices/LanguageIds.h"
#include "client/devices/XmlDoc.h"
#include "platform/sys/Log.h"
#include "platform/sys/TextLimit.h"

int StoreIntFromText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

std::string StoreDefaultName(const char* chinese, const char* english, int languageId, int number) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, languageId == LANG_ID_CHINESE ? chinese : english, number);
  return std::string(platform::sys::CutUtf8(buffer, 126));
}

bool LoadStoreDocument(CXmlDoc& doc, const std::filesystem::path& file) {
  if (doc.LoadFile(file)) return true;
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
