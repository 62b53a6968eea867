/*
 * Works out how many connections the process can hold from its own limits and present use.
 * RaiseOpenFileLimit lifts the soft descriptor limit, then takes the smaller of what descriptors
 * and mappings leave. The helpers read the present counts from /proc, where a file that cannot be
 * read yields 0.
 */
#include "sim/p2psrv/OpenFileBudget.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <string>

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

std::size_t Lines(const char* path) {
  std::ifstream in(path);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

uint64_t ReadNumber(const char* path) {
  std::ifstream in(path);
  uint64_t value = 0;
  return in >> value ? value : 0;
}

// The most a soft limit may be when the hard one is unlimited.
uint64_t SystemMaximum() {
  const uint64_t most = ReadNumber("/proc/sys/fs/nr_open");
  return most != 0 ? most : 1048576;
}

// Plain unsigned subtraction would wrap to a huge number when more is used than allowed.
uint64_t Left(uint64_t limit, uint64_t used) { return limit > used ? limit - used : 0; }

}  // namespace

OpenFileBudget RaiseOpenFileLimit(uint32_t wantedCap, std::size_t reserve, std::size_t mapsEach,
                                  std::size_t reserveMaps) {
  OpenFileBudget budget;
  rlimit limits{};
  // If this fails, `limit` stays 0, nothing is left and the cap ends at 1.
  if (::getrlimit(RLIMIT_NOFILE, &limits) == 0) {
    budget.found = limits.rlim_cur;
    budget.hard = limits.rlim_max == RLIM_INFINITY ? SystemMaximum() : limits.rlim_max;
    budget.limit = budget.found;
    if (limits.rlim_cur != RLIM_INFINITY && limits.rlim_cur < budget.hard) {
      limits.rlim_cur = budget.hard;
      // When the raise is refused, the budget goes on with the limit found.
      if (::setrlimit(RLIMIT_NOFILE, &limits) == 0) budget.limit = budget.hard;
    }
    if (budget.limit == RLIM_INFINITY) budget.limit = budget.hard;
  }
  budget.open = OpenDescriptors();
  uint64_t left = Left(budget.limit, budget.open + reserve);
  budget.maxMaps = ReadNumber("/proc/sys/vm/max_map_count");
  budget.maps = Lines("/proc/self/maps");
  if (budget.maxMaps != 0 && mapsEach != 0) {
    // With 65530 mappings allowed, 530 held, 1000 reserved and 4 for each connection, 16000
    // connections fit.
    left = std::min<uint64_t>(left, Left(budget.maxMaps, budget.maps + reserveMaps) / mapsEach);
  }
  const uint64_t cap = wantedCap == 0 ? left : std::min<uint64_t>(wantedCap, left);
  budget.tcpCap = static_cast<uint32_t>(std::clamp<uint64_t>(cap, 1, UINT32_MAX));
  return budget;
}
