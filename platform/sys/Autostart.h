// "Start with the system": an XDG autostart desktop entry in the user's
// autostart folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sys {

// $XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart.
std::filesystem::path AutostartFolder();

// Writes <folder>/<name>.desktop, creating the folder: a desktop entry of
// Type=Application with the name, the program (absolute) and its arguments,
// each quoted and escaped by the Desktop Entry rules, as Exec, and
// X-GNOME-Autostart-enabled=true. The name goes through SafePathComponent for
// the file name. Returns false, and leaves nothing half written, when it
// cannot write (no rights).
bool WriteAutostartEntry(std::string_view name, const std::filesystem::path& program,
                         const std::vector<std::string>& arguments = {});

// True when no entry of the name is left (it was removed, or there was none).
bool RemoveAutostartEntry(std::string_view name);

bool HasAutostartEntry(std::string_view name);

}  // namespace platform::sys
