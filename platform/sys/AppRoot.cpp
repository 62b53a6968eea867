/*
 * Works out the program's folders from the command line, the environment and the system's records.
 * ResolveAppRoot only computes a folder; it takes effect once passed to SetAppRoot, and AppRoot
 * reads it back by reference. The user config folders are worked out afresh at each call and do
 * not depend on the root.
 */
#include "platform/sys/AppRoot.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::sys {

namespace {

std::filesystem::path Tidy(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path out = std::filesystem::absolute(p, ec);
  if (ec) out = p;
  // Works on the text alone, without looking at links: "/a/link/../b" becomes "/a/b" wherever link
  // points.
  out = out.lexically_normal();
  // "/a/b/" -> "/a/b", but "/" stays.
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

// Unset and empty both give an empty view. The view points into the environment, so use it before
// the variable changes.
std::string_view EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view{} : std::string_view{value};
}

std::filesystem::path HomeFolder() {
  const std::string_view home = EnvText("HOME");
  if (!home.empty()) return std::filesystem::path(home);
  // No HOME: the password database's entry for this user.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no fixed limit; 16384 bytes then serve.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, so `found` must be tested as well.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    // pw_dir points into `buffer`; the returned path copies it before the buffer goes.
    return std::filesystem::path(found->pw_dir);
  }
  return std::filesystem::path("/");
}

// The process-wide root, first filled with the executable's folder.
std::filesystem::path& RootStorage() {
  static std::filesystem::path root = ExecutableFolder();
  return root;
}

}  // namespace

std::filesystem::path ExecutableFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return Tidy(std::filesystem::current_path(ec));
  return exe.parent_path();
}

std::filesystem::path ResolveAppRoot(int argc, char** argv) {
  constexpr std::string_view kOption = "--home";
  for (int i = 1; argv != nullptr && i < argc; ++i) {
    if (argv[i] == nullptr) break;
    const std::string_view arg = argv[i];
    std::string_view value;
    if (arg == kOption) {
      if (i + 1 < argc && argv[i + 1] != nullptr) value = argv[i + 1];
    } else if (arg.size() > kOption.size() && arg.substr(0, kOption.size()) == kOption && arg[kOption.size()] == '=') {
      // "--home=/srv/x" gives "/srv/x"; the test for '=' keeps "--homestead" from matching.
      value = arg.substr(kOption.size() + 1);
    } else {
      continue;
    }
    // An empty value does not end the search: "--home= --home=/b" gives "/b".
    if (!value.empty()) return Tidy(std::filesystem::path(value));
  }
  const std::string_view env = EnvText("VISTREL_HOME");
  if (!env.empty()) return Tidy(std::filesystem::path(env));
  return Tidy(ExecutableFolder());
}

void SetAppRoot(std::filesystem::path root) { RootStorage() = Tidy(root); }

const std::filesystem::path& AppRoot() { return RootStorage(); }

std::filesystem::path UserConfigBase() {
  const std::string_view xdg = EnvText("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') return std::filesystem::path(xdg);
  return HomeFolder() / ".config";
}

std::filesystem::path UserConfigFolder() { return UserConfigBase() / "vistrel"; }

}  // namespace platform::sys
