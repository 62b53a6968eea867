#include "sim/p2psrv/OpenFileBudget.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>

namespace {

std::size_t OpenDescriptors() {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return 0;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(fds);
  return count > 0 ? count - 1 : 0;  // less the one reading the folder
}

// The most a soft limit may be when the hard one is unlimited.
uint64_t SystemMaximum() {
  std::ifstream in("/proc/sys/fs/nr_open");
  uint64_t most = 0;
  return in >> most ? most : 1048576;
}

}  // namespace

OpenFileBudget RaiseOpenFileLimit(uint32_t wantedCap, std::size_t reserve) {
  OpenFileBudget budget;
  rlimit limits{};
  if (::getrlimit(RLIMIT_NOFILE, &limits) == 0) {
    budget.found = limits.rlim_cur;
    budget.hard = limits.rlim_max == RLIM_INFINITY ? SystemMaximum() : limits.rlim_max;
    budget.limit = budget.found;
    if (limits.rlim_cur != RLIM_INFINITY && limits.rlim_cur < budget.hard) {
      limits.rlim_cur = budget.hard;
      if (::setrlimit(RLIMIT_NOFILE, &limits) == 0) budget.limit = budget.hard;
    }
    if (budget.limit == RLIM_INFINITY) budget.limit = budget.hard;
  }
  budget.open = OpenDescriptors();
  const uint64_t used = budget.open + reserve;
  const uint64_t left = budget.limit > used ? budget.limit - used : 1;
  const uint64_t cap = wantedCap == 0 ? left : std::min<uint64_t>(wantedCap, left);
  budget.tcpCap = static_cast<uint32_t>(std::clamp<uint64_t>(cap, 1, UINT32_MAX));
  return budget;
}
