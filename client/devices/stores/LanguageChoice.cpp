#include "client/devices/stores/LanguageChoice.h"

#include "client/devices/base/LanguageIds.h"
#include "client/devices/stores/StoreFile.h"
#include "platform/sys/Profile.h"
#include "platform/sys/SystemPath.h"

int ReadLanguageId(const std::filesystem::path& appRoot) {
  // As a 32-byte profile read: only a value that is there and not empty
  // counts, its leading digits (none: 0, which is English).
  const std::string text = platform::sys::ReadProfileString(platform::sys::JoinSystemPath(appRoot, "Language.ini"),
                                                            "SelectedLanguage", "LanguageID", "", 32);
  return text.empty() ? LANG_ID_CHINESE : StoreIntFromText(text);
}

const char* LanguageFileFor(int languageId) {
  if (languageId == LANG_ID_CHINESE) return "lang\\Lang_CN.ini";
  if (languageId == LANG_ID_PORTUGUESE) return "lang\\Lang_Portuguese.ini";
  return "lang\\Lang_EN.ini";
}
