/*
 * Reads the chosen language id from Language.ini, with Chinese as the default, and maps an id to
 * its text file; ids other than Chinese and Portuguese get the English one.
 */
#include "client/devices/LanguageChoice.h"

#include "client/devices/LanguageIds.h"
#include "platform/sys/Profile.h"
#include "platform/sys/SystemPath.h"

int ReadLanguageId(const std::filesystem::path& appRoot) {
  return platform::sys::ReadProfileInt(platform::sys::JoinSystemPath(appRoot, "Language.ini"), "SelectedLanguage",
                                       "LanguageID", LANG_ID_CHINESE);
}

const char* LanguageFileFor(int languageId) {
  if (languageId == LANG_ID_CHINESE) return "lang\\Lang_CN.ini";
  if (languageId == LANG_ID_PORTUGUESE) return "lang\\Lang_Portuguese.ini";
  return "lang\\Lang_EN.ini";
}
