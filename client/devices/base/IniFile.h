#pragma once
// The application's language-text object: every text the program shows is
// looked up in one language file at the moment it is shown. Each lookup reads
// the file again; nothing is cached.
#include <string>
#include <string_view>

class CIniFile {
 public:
  CIniFile() = default;
  virtual ~CIniFile() = default;

  // Clears, then keeps the whole path. A null or empty path leaves the
  // object not loaded and returns 0; otherwise 1. A missing file is not
  // looked for; a file that is there but can be no profile (no regular
  // file, or too large) is warned about once here, and reads as missing.
  int SetFile(const char* path);
  void Clear();
  bool IsLoaded() const { return loaded_ != 0; }
  const std::string& GetPath() const { return path_; }

  // The value, cut to 1023 bytes on a character boundary; empty when not
  // loaded, when the file, section or key is missing, or the value is empty.
  std::string GetString(std::string_view section, std::string_view key) const;

  // Not loaded: 0 and `text` untouched. Otherwise `text` becomes the value
  // and 1 is returned when the value is not empty; else `text` is emptied
  // and 0 is returned.
  int Read(std::string_view section, std::string_view key, std::string& text) const;

 private:
  static constexpr std::size_t kValueBufferSize = 1024;

  std::string path_;
  int loaded_ = 0;
};
