#include "client/devices/base/IniFile.h"

#include "platform/sys/Profile.h"

int CIniFile::SetFile(const char* path) {
  Clear();
  if (path == nullptr || *path == '\0') return 0;
  path_ = path;
  loaded_ = 1;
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
