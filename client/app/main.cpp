// The Vistrel program. Until the main window exists it runs the start-up
// steps that stand without windows (app root, language choice) and looks up
// language texts, so the data layer can be seen working:
//
//   Vistrel [--home DIR] [--lang ID] [SECTION KEY]...
//
// With no SECTION KEY pairs it shows the message-box texts of [SYS_STRING].
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "client/devices/AppFolders.h"
#include "client/devices/IniFile.h"
#include "client/devices/LanguageChoice.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/SystemPath.h"

int main(int argc, char** argv) {
  platform::sys::SetAppRoot(platform::sys::ResolveAppRoot(argc, argv));

  int languageId = ReadLanguageId(platform::sys::AppRoot());
  std::vector<std::pair<std::string, std::string>> lookups;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--home") == 0) {
      ++i;  // taken by ResolveAppRoot
    } else if (std::strncmp(argv[i], "--home=", 7) == 0) {
    } else if (std::strcmp(argv[i], "--lang") == 0 && i + 1 < argc) {
      languageId = std::atoi(argv[++i]);
    } else if (i + 1 < argc) {
      lookups.emplace_back(argv[i], argv[i + 1]);
      ++i;
    } else {
      std::fprintf(stderr, "usage: Vistrel [--home DIR] [--lang ID] [SECTION KEY]...\n");
      return 2;
    }
  }
  if (lookups.empty()) {
    for (const char* key : {"MB_CAPTION_TIPS", "MB_OK", "MB_CANCEL", "MB_YES", "MB_NO", "MB_SUCCESS", "MB_FAILED"}) {
      lookups.emplace_back("SYS_STRING", key);
    }
  }

  std::string version;
  GetFileVersionText(version);
  CIniFile texts;
  texts.SetFile(platform::sys::AppPath(LanguageFileFor(languageId)).c_str());
  std::printf("Vistrel %s\napp root: %s\nlanguage %d: %s\n", version.c_str(), GetAppFolder().c_str(), languageId,
              texts.GetPath().c_str());
  for (const auto& [section, key] : lookups) {
    std::printf("[%s] %s = %s\n", section.c_str(), key.c_str(), texts.GetString(section, key).c_str());
  }
  return 0;
}
