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
  platform::sys::WriteAutostartEntry(kAutoRunName, program);
}

void ClearAutoRun() { platform::sys::RemoveAutostartEntry(kAutoRunName); }
