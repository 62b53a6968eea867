/*
 * Finds the program folder, creates the folders a file path needs and formats the version from the
 * build's constants.
 */
#include "client/devices/AppFolders.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/sys/AppRoot.h"
#include "vistrel/version.h"

std::string GetAppFolder() {
  std::string folder = platform::sys::AppRoot().string();
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

void CreateDirectoryPath(std::string_view path) {
  const std::size_t last = path.find_last_of("\\/");
  if (last == std::string_view::npos) return;
  // For "rec\day/a.mp4" this keeps "rec\day", which becomes "rec/day" below, since std::filesystem
  // takes only '/' as separator on Linux.
  std::string folder(path.substr(0, last));
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  // A path like "/a.txt" has nothing before its last separator, so no folder is needed.
  if (folder.empty()) return;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
}

int GetFileVersionText(std::string& text) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%d.%d.%d.%d", VISTREL_VERSION_MAJOR, VISTREL_VERSION_MINOR,
                VISTREL_VERSION_PATCH, VISTREL_VERSION_TWEAK);
  text = buffer;
  return 1;
}
