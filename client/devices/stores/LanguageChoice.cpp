#include "client/devices/stores/LanguageChoice.h"

#include <optional>
#include <string>

#include "client/devices/base/LanguageIds.h"
#include "client/devices/stores/StoreFile.h"
#include "platform/sys/Log.h"
#include "platform/sys/Profile.h"
#include "platform/sys/SystemPath.h"
#include "platform/sys/TextLimit.h"

int ReadLanguageId(const std::filesystem::path& appRoot) {
  const std::filesystem::path file = platform::sys::JoinSystemPath(appRoot, "Language.ini");
  // A file that is there but cannot be a profile (a FIFO, /dev/zero, a huge
  // file) counts as missing, and is said once here.
  std::string problem;
  const std::optional<std::string> bytes = platform::sys::ReadProfileFile(file, &problem);
  if (!problem.empty()) platform::sys::LogWarning(problem + "; the language is Chinese (2052)");
  // As a 32-byte profile read: only a value that is there and not empty
  // counts, its leading digits (none: 0, which is English).
  const std::optional<std::string> value =
      bytes ? platform::sys::FindProfileValue(*bytes, "SelectedLanguage", "LanguageID") : std::nullopt;
  const std::string_view text = value ? platform::sys::CutUtf8(*value, 31) : std::string_view();
  return text.empty() ? LANG_ID_CHINESE : StoreIntFromText(text);
}

const char* LanguageFileFor(int languageId) {
  if (languageId == LANG_ID_CHINESE) return "lang\\Lang_CN.ini";
  if (languageId == LANG_ID_PORTUGUESE) return "lang\\Lang_Portuguese.ini";
  return "lang\\Lang_EN.ini";
}
