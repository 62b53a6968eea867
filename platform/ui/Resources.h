#pragma once
// The resource table: the program names its pictures, icons and cursors by
// resource id, as the original's resources were; each id maps to a file in
// the app root's "Skin\" folder. Client code registers its table at start-up.
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

namespace ui {

// Registers (or replaces) the file of a resource id: a system path text
// under "Skin\" ("Tree\area.png").
void RegisterResource(int resourceId, const std::string& skinFile);
void RegisterResources(std::initializer_list<std::pair<int, const char*>> table);
// The registered file text, empty when the id is unknown.
std::string ResourceFile(int resourceId);
// The full path of the resource's file; empty when the id is unknown.
std::filesystem::path ResourcePath(int resourceId);
// The full path of a file of the skin folder (AppRoot()/Skin/...).
std::filesystem::path SkinPath(const std::string& skinFile);

}  // namespace ui
