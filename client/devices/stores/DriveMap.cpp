/*
 * Translates drive-letter paths into folders on disk by way of a small XML map. DriveMap::Load
 * reads the map, or writes and uses a default one when the file is missing; FolderOf and MapPath
 * then answer from memory. The free functions at the end load the map anew on every call, so an
 * edit of the file counts from the next call, and even a plain query can create the file.
 */
#include "client/devices/stores/DriveMap.h"

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "client/devices/stores/StoreFile.h"
#include "client/devices/xml/XmlDoc.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/Log.h"
#include "platform/sys/SystemPath.h"

namespace {

// Brings a letter to upper case, the form of the map's keys: 'c' becomes 'C'. Plain ranges keep
// the result independent of the locale.
std::optional<char> DriveLetter(std::string_view text) {
  if (text.size() != 1) return std::nullopt;
  const char c = text.front();
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return c;
  return std::nullopt;
}

// HOME counts only when absolute, because Load rejects a relative folder when it reads the file
// back. The user database comes next, then the root folder.
std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

void WriteDefault(const std::filesystem::path& file, const std::filesystem::path& home) {
  std::error_code ec;
  // An error here is not examined: without the folder the save below fails as well, and Load goes
  // on with the default in memory.
  std::filesystem::create_directories(file.parent_path(), ec);
  CXmlDoc doc;
  doc.SetDocText(DriveMap::kRootText);
  doc.FindElement("Drives");
  doc.EnterElement();
  doc.AddElement("Item", nullptr, 0);
  doc.SetAttribute(doc.GetCurrentElement(), "letter", "C");
  doc.SetAttribute(doc.GetCurrentElement(), "path", home.string());
  doc.LeaveElement();
  SaveStoreDocument(doc, file);
}

}  // namespace

DriveMap DriveMap::Load(const std::filesystem::path& appRoot) {
  DriveMap map;
  const std::filesystem::path file = platform::sys::JoinSystemPath(appRoot, kFile);
  std::error_code ec;
  // A missing file leaves `ec` clear, while one that cannot be examined sets it. The second case
  // goes on to the normal load, so the default never replaces a file that may be there.
  if (!std::filesystem::exists(file, ec) && !ec) {
    const std::filesystem::path home = HomeFolder();
    WriteDefault(file, home);
    map.folders_.emplace('C', home);
    return map;
  }
  CXmlDoc doc;
  if (!LoadStoreDocument(doc, file)) return map;
  if (!doc.FindElement("Drives") || !doc.EnterElement()) {
    platform::sys::LogWarning(file.string() + " has no Drives element; no drives are mapped");
    return map;
  }
  while (doc.FindElement("Item")) {
    const std::string letterText = doc.GetAttribute("letter");
    const std::optional<char> letter = DriveLetter(letterText);
    const std::filesystem::path folder = doc.GetAttribute("path");
    if (!letter || !folder.is_absolute()) {
      platform::sys::LogWarning(file.string() + ": a drive must be one letter and an absolute folder, not \"" +
                                letterText + "\" = \"" + folder.string() + "\"");
      continue;
    }
    // Works on the text alone, without touching the disk or resolving links: "/data/./rec/../x"
    // becomes "/data/x".
    map.folders_.emplace(*letter, folder.lexically_normal());
  }
  return map;
}

std::optional<std::filesystem::path> DriveMap::FolderOf(char letter) const {
  const std::optional<char> key = DriveLetter(std::string_view(&letter, 1));
  if (!key) return std::nullopt;
  const auto it = folders_.find(*key);
  if (it == folders_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::filesystem::path> DriveMap::MapPath(std::string_view stored) const {
  if (!stored.empty() && stored.front() == '/') return platform::sys::JoinSystemPath("/", stored.substr(1));
  // The size test comes first, so that stored[1] exists. With D mapped to /mnt/d, "D:\a" passes,
  // FolderOf gets 'D', and the rest "\a" is joined to give /mnt/d/a.
  if (stored.size() < 2 || stored[1] != ':') return std::nullopt;
  const std::optional<std::filesystem::path> folder = FolderOf(stored[0]);
  if (!folder) return std::nullopt;
  return platform::sys::JoinSystemPath(*folder, stored.substr(2));
}

std::vector<char> DriveMap::Letters() const {
  std::vector<char> letters;
  for (const auto& [letter, folder] : folders_) letters.push_back(letter);
  return letters;
}

int EnumFixedDrives(std::array<std::string, 26>& drives, int& count) {
  const DriveMap map = DriveMap::Load(platform::sys::AppRoot());
  count = 0;
  for (const char letter : map.Letters()) {
    std::error_code ec;
    // The letter comes from the same map, so FolderOf has a value here. A folder that is missing
    // or cannot be examined is skipped.
    if (!std::filesystem::is_directory(*map.FolderOf(letter), ec)) continue;
    // The keys are only A to Z, so `count` cannot run past the 26 entries. Entries from `count` on
    // keep what the caller had in them.
    drives[static_cast<std::size_t>(count++)] = std::string{letter, ':'};
  }
  return count > 0 ? 1 : 0;
}

std::optional<std::uint64_t> GetDriveFreeBytes(char letter) {
  const std::optional<std::filesystem::path> folder = DriveMap::Load(platform::sys::AppRoot()).FolderOf(letter);
  if (!folder) return std::nullopt;
  struct statvfs fs {};
  if (::statvfs(folder->c_str(), &fs) != 0) return std::nullopt;
  // Counts the blocks open to ordinary users, not those reserved for root. Widening before the
  // product keeps large disks right: 2,000,000 blocks of 4096 bytes are 8,192,000,000 bytes, more
  // than 32 bits hold.
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

std::optional<std::filesystem::path> MapDrivePath(std::string_view stored) {
  return DriveMap::Load(platform::sys::AppRoot()).MapPath(stored);
}

std::string ShownDrivePath(std::string_view stored) {
  const std::optional<std::filesystem::path> folder = MapDrivePath(stored);
  return folder ? folder->string() : std::string(stored);
}

