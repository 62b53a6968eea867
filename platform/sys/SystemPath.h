// Paths from the system's own texts, and names from users or the network that
// become part of a path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform::sys {

// The one path-join helper for the system's backslash texts ("lang\Lang_CN.ini",
// "\config\alarmscheme.xml", "Skin\Toolbar\a.bmp"): splits on '\' and '/',
// drops empty pieces (so a leading separator does not make an absolute path)
// and "." pieces, and joins the rest under base. A ".." piece is dropped, so
// the result never climbs out of base.
std::filesystem::path JoinSystemPath(const std::filesystem::path& base, std::string_view systemText);

// JoinSystemPath(AppRoot(), systemText).
std::filesystem::path AppPath(std::string_view systemText);

// The last piece of a system text or a path on disk ("D:\VistrelPath\a.avi",
// "/home/a/b.avi"): the text after its last '\' or '/', the whole text
// without one.
std::string_view SystemFileName(std::string_view systemText);

// The one helper for names from users or the network (camera names, aliases)
// before they become one component of a path: '/', '\', control characters and
// DEL become '_'; the result is cut to 255 bytes on a UTF-8 boundary; ".", ".."
// and an empty result become "_". Every other character is kept.
std::string SafePathComponent(std::string_view name);

}  // namespace platform::sys
