#pragma once
// The pictures of the maps: copies of the files the operator chose, kept in
// "MAP" under the app root as "<name>_<tick><extension>". A copy never
// replaces a file that is there: it is written beside the others under a
// temporary name and linked into place only where its name is free, the next
// tick tried otherwise.
#include <filesystem>
#include <optional>
#include <string>

namespace emap {

// "MAP" under the app root.
std::filesystem::path MapFolder();

// The parts of a chosen file's name: up to its last "." and from it on (the
// dot included); a name without "." is all extension.
struct PictureTitle {
  std::string name;
  std::string extension;
};
PictureTitle SplitPictureTitle(const std::string& fileName);

// Whether the file decodes as a picture the map view can show (a large one
// scaled down).
bool IsMapPicture(const std::string& path);

// Copies the file into MapFolder(), made with its missing levels; the copy's
// full path, nothing when the folder cannot be made or the copy fails (no
// file is left behind then).
std::optional<std::filesystem::path> CopyMapPicture(const std::filesystem::path& source);

}  // namespace emap
