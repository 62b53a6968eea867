#include "client/shell/engine/RecordFolders.h"

#include <string>

#include "client/devices/base/TextHelpers.h"

namespace {

bool IsQuad(std::string_view text) { return !text.empty() && CheckIPv4Text(std::string(text)) == 0; }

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
