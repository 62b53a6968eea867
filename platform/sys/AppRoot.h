// The app root ("program folder"): where config, lang, Skin, Sound, MAP, the
// database file and the help live. It is the folder of the executable, or the
// folder given by --home DIR or the environment variable VISTREL_HOME.
#pragma once

#include <filesystem>

namespace platform::sys {

// The folder of /proc/self/exe (the current folder if that cannot be read).
std::filesystem::path ExecutableFolder();

// "--home DIR" or "--home=DIR" first, then VISTREL_HOME, then
// ExecutableFolder(); the result is absolute and has no trailing separator.
// An empty value counts as not given.
std::filesystem::path ResolveAppRoot(int argc, char** argv);

// The process-wide app root. SetAppRoot is called once at start-up on the
// user-interface thread before other threads start (tests call it with a
// temporary folder); AppRoot() may then be read from any thread. Before
// SetAppRoot, AppRoot() is ExecutableFolder(). A relative root is made absolute.
void SetAppRoot(std::filesystem::path root);
const std::filesystem::path& AppRoot();

// $XDG_CONFIG_HOME/vistrel, else $HOME/.config/vistrel (not created). A relative
// XDG_CONFIG_HOME is ignored, as the XDG rules require.
std::filesystem::path UserConfigFolder();

// $XDG_CONFIG_HOME, else $HOME/.config: the base of UserConfigFolder() and of
// the autostart folder.
std::filesystem::path UserConfigBase();

}  // namespace platform::sys
