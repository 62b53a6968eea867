#pragma once
// The framework's application profile: per-user values by section and entry
// that the framework keeps for the program (list column widths among them).
// The program writes none of its own, so by default the profile holds
// nothing; a store is plugged in with SetProfileReader (tests, or a later
// part of the program that keeps one). User-interface thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace ui {

// The bytes of a binary value, or nullopt when the profile has none.
using ProfileReader =
    std::function<std::optional<std::vector<std::uint8_t>>(std::string_view section, std::string_view entry)>;

// Installs the store the profile reads from; null restores the empty profile.
void SetProfileReader(ProfileReader reader);

// GetProfileBinary: the value's bytes, or nullopt.
std::optional<std::vector<std::uint8_t>> GetProfileBinary(std::string_view section, std::string_view entry);

}  // namespace ui
