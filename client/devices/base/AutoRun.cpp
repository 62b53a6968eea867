#include "client/devices/base/AutoRun.h"

#include <filesystem>
#include <system_error>

#include "platform/sys/AppRoot.h"
#include "platform/sys/Autostart.h"

namespace {
constexpr char kAutoRunName[] = "Vistrel";
}

void SetAutoRun() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  // The home this client runs with, however it was given (--home,
  // VISTREL_HOME or the program's folder): the session's start has neither.
  platform::sys::WriteAutostartEntry(kAutoRunName, program, {"--home", platform::sys::AppRoot().string()});
}

void ClearAutoRun() { platform::sys::RemoveAutostartEntry(kAutoRunName); }
