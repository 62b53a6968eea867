#include "platform/ui/AppProfile.h"

namespace ui {
namespace {

// Set at start-up or by a test on the user-interface thread; read there.
ProfileReader g_reader;

}  // namespace

void SetProfileReader(ProfileReader reader) { g_reader = std::move(reader); }

std::optional<std::vector<std::uint8_t>> GetProfileBinary(std::string_view section, std::string_view entry) {
  if (!g_reader) return std::nullopt;
  return g_reader(section, entry);
}

}  // namespace ui
