#include "client/video/emap/MapPictures.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "client/controls/PictureImage.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/Clock.h"
#include "platform/sys/SystemPath.h"

namespace fs = std::filesystem;

namespace emap {

namespace {

// Ticks tried after the first before a copy gives up: only a folder filling
// with one name at every tick could use them all.
constexpr int kTicksTried = 1000;

// Writes the source into a new temporary file in `folder`; its path, or
// nothing (and no file) after an error.
std::optional<fs::path> WriteTemporaryCopy(const fs::path& source, const fs::path& folder) {
  std::string pattern = (folder / ".copy-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return std::nullopt;
  close(fd);
  const fs::path temporary = pattern;
  std::error_code ec;
  fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return std::nullopt;
  }
  return temporary;
}

}  // namespace

fs::path MapFolder() { return platform::sys::AppRoot() / "MAP"; }

PictureTitle SplitPictureTitle(const std::string& fileName) {
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string::npos) return {"", fileName};
  return {fileName.substr(0, dot), fileName.substr(dot)};
}

bool IsMapPicture(const std::string& path) {
  CPictureImage picture;
  return picture.Load(path) == 1 && picture.HasPicture();
}

std::optional<fs::path> CopyMapPicture(const fs::path& source) {
  const fs::path folder = MapFolder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return std::nullopt;
  const std::optional<fs::path> temporary = WriteTemporaryCopy(source, folder);
  if (!temporary) return std::nullopt;

  const PictureTitle title = SplitPictureTitle(source.filename().string());
  std::optional<fs::path> placed;
  std::int64_t tick = platform::sys::ProcessClock().TickMs();
  for (int attempt = 0; attempt <= kTicksTried && !placed; ++attempt, ++tick) {
    const fs::path target = folder / platform::sys::SafePathComponent(title.name + "_" + std::to_string(tick) + title.extension);
    if (link(temporary->c_str(), target.c_str()) == 0) {
      placed = target;
    } else if (errno != EEXIST) {
      break;
    }
  }
  fs::remove(*temporary, ec);
  return placed;
}

}  // namespace emap
