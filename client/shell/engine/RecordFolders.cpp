/*
 * Recognises device folders by the key in their name, and lists the subfolders and camera record
 * files found on disk. Both listings read one level without recursion, and a read error shortens
 * the result instead of throwing. A caller walks the tree by joining the names from one level to
 * the path of the next.
 */
#include "client/shell/engine/RecordFolders.h"

#include <optional>
#include <string>
#include <system_error>

#include "client/devices/base/TextHelpers.h"
#include "client/devices/files/RecordTree.h"

namespace fs = std::filesystem;

namespace {

bool IsQuad(std::string_view text) { return !text.empty() && CheckIPv4Text(std::string(text)) == 0; }

// The nine-digit limit keeps the number within a 32-bit int. The range of a port is not checked,
// so "99999" passes.
bool IsDecimal(std::string_view text) {
  if (text.empty() || text.size() > 9) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool IsDeviceFolderName(std::string_view name) {
  const std::size_t open = name.rfind('(');
  const std::size_t close = name.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  const std::string_view key = name.substr(open + 1, close - open - 1);
  if (IsQuad(key)) return true;
  const std::size_t underscore = key.rfind('_');
  if (underscore == std::string_view::npos) return false;
  return IsQuad(key.substr(0, underscore)) && IsDecimal(key.substr(underscore + 1));
}

std::vector<std::string> SubfolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // A folder that cannot be opened yields an empty list, and an error midway ends the loop with
  // the names read so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code kindError;
    if (fs::is_directory(it->symlink_status(kindError)) && !kindError) names.push_back(it->path().filename().string());
  }
  return names;
}

std::vector<RecordFileEntry> CameraRecordFiles(const fs::path& dayFolder) {
  std::vector<RecordFileEntry> files;
  std::error_code error;
  for (fs::directory_iterator it(dayFolder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".avi")) continue;
    const std::optional<CameraRecordTime> time = ParseCameraRecordFileName(name);
    std::error_code kindError;
    if (!time || !fs::is_regular_file(it->symlink_status(kindError)) || kindError) continue;
    std::error_code sizeError;
    std::error_code timeError;
    const std::uintmax_t bytes = fs::file_size(it->path(), sizeError);
    const fs::file_time_type written = fs::last_write_time(it->path(), timeError);
    // This also leaves out a file that vanishes between the listing and the two reads above.
    if (sizeError || timeError) continue;
    // A name with 13_05_09 gives 13 * 3600 + 5 * 60 + 9 = 47109.
    files.push_back({it->path(), time->hour * 3600 + time->minute * 60 + time->second, bytes, written});
  }
  return files;
}
