/*
 * Turns texts with either kind of separator into paths below a base, and makes an arbitrary name
 * fit to be one path component. Splitting and joining work on the text alone and do not look at
 * the disk.
 */
#include "platform/sys/SystemPath.h"

#include "platform/sys/AppRoot.h"
#include "platform/sys/TextLimit.h"

namespace platform::sys {

namespace {

constexpr std::size_t kMaxComponentBytes = 255;  // NAME_MAX of Linux file systems

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::filesystem::path JoinSystemPath(const std::filesystem::path& base, std::string_view systemText) {
  std::filesystem::path out = base;
  std::size_t pos = 0;
  while (pos < systemText.size()) {
    while (pos < systemText.size() && IsSeparator(systemText[pos])) ++pos;
    std::size_t end = pos;
    while (end < systemText.size() && !IsSeparator(systemText[end])) ++end;
    // Empty when the text ends in separators, as in "lang\"; appending an empty path would leave a
    // trailing separator on the result.
    const std::string_view piece = systemText.substr(pos, end - pos);
    if (!piece.empty() && piece != "." && piece != "..") out /= std::string(piece);
    pos = end;
  }
  return out;
}

std::filesystem::path AppPath(std::string_view systemText) { return JoinSystemPath(AppRoot(), systemText); }

std::string_view SystemFileName(std::string_view systemText) {
  const std::size_t last = systemText.find_last_of("\\/");
  return last == std::string_view::npos ? systemText : systemText.substr(last + 1);
}

std::string SafePathComponent(std::string_view name) {
  std::string out(CutUtf8(name, kMaxComponentBytes));
  for (char& c : out) {
    // Where char is signed, the bytes of multi-byte UTF-8 characters are negative; without the
    // cast they would pass as control characters and become '_'.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  if (out.empty() || out == "." || out == "..") return "_";
  return out;
}

}  // namespace platform::sys
