/*
 * Supplies the program folder and version text and creates the folders leading to a file. Paths
 * with a drive letter are translated by the drive map before the file system sees them.
 */
#include "client/devices/app/AppFolders.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "client/devices/stores/DriveMap.h"
#include "platform/sys/AppRoot.h"
#include "vistrel/version.h"

std::string GetAppFolder() {
  std::string folder = platform::sys::AppRoot().string();
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

bool CreateDirectoryPath(std::string_view path) {
  const std::size_t last = path.find_last_of("\\/");
  const std::string_view folderText = last == std::string_view::npos ? std::string_view() : path.substr(0, last);
  std::filesystem::path folder;
  // The cast matters because std::isalpha is undefined for negative char values.
  const bool driveForm = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
  if (driveForm) {
    // "D:" alone names the drive's folder itself.
    const std::optional<std::filesystem::path> mapped = MapDrivePath(folderText.empty() ? path.substr(0, 2) : folderText);
    if (!mapped) return false;
    if (folderText.empty()) return true;
    folder = *mapped;
  } else {
    if (folderText.empty()) return true;
    std::string text(folderText);
    // Where '/' is the separator, a backslash would be an ordinary character in a folder name.
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
    folder = text;
  }
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // The check decides the result, since create_directories also returns false for a folder that
  // already exists.
  return std::filesystem::is_directory(folder, ignored);
}

int GetFileVersionText(std::string& text) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%d.%d.%d.%d", VISTREL_VERSION_MAJOR, VISTREL_VERSION_MINOR,
                VISTREL_VERSION_PATCH, VISTREL_VERSION_TWEAK);
  text = buffer;
  return 1;
}
