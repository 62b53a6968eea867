/*
 * Hands each text lookup to the profile reader with the path that SetFile kept, so the object
 * itself holds only that path and a loaded flag.
 */
#include "client/devices/base/IniFile.h"

#include <string>

#include "platform/sys/Log.h"
#include "platform/sys/Profile.h"

int CIniFile::SetFile(const char* path) {
  Clear();
  if (path == nullptr || *path == '\0') return 0;
  path_ = path;
  loaded_ = 1;
  // Every lookup reads the file again and would find the same; one warning.
  std::string problem;
  if (!platform::sys::ReadProfileFile(path_, &problem) && !problem.empty()) {
    platform::sys::LogWarning(problem + "; its texts read as empty");
  }
  // The answer is 1 even after a failed read: the path stays set, and later lookups try the file
  // again.
  return 1;
}

void CIniFile::Clear() {
  path_.clear();
  loaded_ = 0;
}

std::string CIniFile::GetString(std::string_view section, std::string_view key) const {
  if (!loaded_) return {};
  return platform::sys::ReadProfileString(path_, section, key, "", kValueBufferSize);
}

int CIniFile::Read(std::string_view section, std::string_view key, std::string& text) const {
  if (!loaded_) return 0;
  text = GetString(section, key);
  return text.empty() ? 0 : 1;
}
