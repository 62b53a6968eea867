// The reader of INI files ("profiles"), behaving as the Windows profile
// functions do for what the program uses. Every call reads the file again;
// nothing is cached, so a file changed on disk is seen at the next lookup.
//
// Only a regular file of at most kProfileMaxBytes is read.
//
// Rules: section and key names are matched regardless of ASCII case (other
// bytes, Chinese names among them, compare exactly); names and values are
// trimmed of spaces and tabs; one pair of enclosing double or single quotes is
// stripped from a value; the first occurrence of a section, and within it of a
// key, wins; lines end in LF, CR LF or CR; a UTF-8 byte order mark is skipped;
// a line starting with ';' is a comment and a line without '=' is ignored. A
// file that is not valid UTF-8 is read as GB18030 (values come back as UTF-8);
// a file that is neither is read with its bad bytes as U+FFFD.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::sys {

// Profiles are small text files: a larger file, or one that is no regular
// file (a FIFO, a device such as /dev/zero), reads as a missing one.
inline constexpr std::size_t kProfileMaxBytes = 1 << 20;

// The bytes of a profile file; nullopt when it is missing or cannot be used.
// *problem then says why for a file that is there (no regular file, too
// large, unreadable), and is emptied for a missing one.
std::optional<std::string> ReadProfileFile(const std::filesystem::path& file, std::string* problem = nullptr);

// nullopt when the file, the section or the key is missing.
std::optional<std::string> ReadProfileValue(const std::filesystem::path& file, std::string_view section,
                                            std::string_view key);

// The same lookup over the bytes of a file already in memory.
std::optional<std::string> FindProfileValue(std::string_view fileBytes, std::string_view section,
                                            std::string_view key);

// As GetPrivateProfileStringA: the value, or the default (less trailing spaces)
// when missing, cut to bufferSize - 1 bytes on a UTF-8 boundary; bufferSize 0
// gives an empty text.
std::string ReadProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                              std::string_view defaultText, std::size_t bufferSize);

// As GetPrivateProfileIntA: an optional sign and the leading decimal digits of
// the value (no digits gives 0; a number beyond int is held at INT_MIN or
// INT_MAX), or the default when the key is missing.
int ReadProfileInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
                   int defaultValue);

}  // namespace platform::sys
