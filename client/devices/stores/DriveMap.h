#pragma once
// The drive map. The system names recording places by drive letter
// ("%c:\VistrelPath\Record\Normal\..."); here each letter maps to a folder,
// kept in "config\drives.xml" under the app root (root Drives, one Item with
// the attributes letter and path per drive) and written with the default C =
// the user's home folder when missing. The fixed drives are the mapped letters
// whose folders exist.
//
// It lives in client/devices rather than in platform/sys because the file is
// one of the program's XML configuration files, read and written with
// CXmlDoc, which the system layer cannot use.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class DriveMap {
 public:
  // The file, under the app root, and the document a new one starts from.
  static constexpr char kFile[] = "config\\drives.xml";
  static constexpr char kRootText[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Drives></Drives>";

  // Reads "config\drives.xml" under `appRoot`. When the file is missing the
  // default map is written (the "config" folder made when needed) and used,
  // even if the write fails (logged). A file that cannot be used gives an
  // empty map and is left as it is (logged), as is any Item whose letter is
  // not one letter or whose path is not absolute; of two Items for one
  // letter the first counts.
  static DriveMap Load(const std::filesystem::path& appRoot);

  // The folder of a letter (either case); nothing when it is not mapped.
  std::optional<std::filesystem::path> FolderOf(char letter) const;

  // A stored "X:\a\b" path as folder(X)/a/b, through the system path join
  // (so ".." and empty pieces are dropped and the result stays in the
  // folder); "X:" and "X:\" give the folder. A text that starts with "/" is
  // a folder on disk already (the options' folder chooser stores one) and is
  // taken as it is, its "\" pieces joined the same way. Nothing for an
  // unmapped letter or any other text. The path's
  // pieces are the program's own texts: a name from a user or the network
  // goes through SafePathComponent before it becomes one of them.
  std::optional<std::filesystem::path> MapPath(std::string_view stored) const;

  // The mapped letters (upper case) in letter order.
  std::vector<char> Letters() const;

 private:
  std::map<char, std::filesystem::path> folders_;
};

// The same over the drive map of the process's app root (platform::sys::AppRoot()).

// The mapped letters whose folders exist, as "C:", in letter order; returns 1
// when there is at least one, else 0.
int EnumFixedDrives(std::array<std::string, 26>& drives, int& count);

// Bytes free to the program on the drive's folder (statvfs); nothing for an
// unmapped letter or a folder that cannot be asked.
std::optional<std::uint64_t> GetDriveFreeBytes(char letter);

// DriveMap::MapPath over the process's drive map.
std::optional<std::filesystem::path> MapDrivePath(std::string_view stored);

// What the operator sees of a stored path: the folder it maps to, or the
// stored text itself when its letter is not mapped.
std::string ShownDrivePath(std::string_view stored);

