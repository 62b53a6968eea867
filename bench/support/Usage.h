#pragma once
// What a benchmark does with "--help" (or "-h") anywhere on its command line:
// prints its usage on standard output and ends with status 0 before it starts
// any peer or run, since most of them run for minutes and some start
// processes. Options it cannot read print the same usage on standard error
// and end with status 2.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace bench {

inline bool AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

// `usage` is the whole text, ending with a newline.
inline int PrintUsage(const char* usage) {
  std::fputs(usage, stdout);
  return 0;
}

inline int RefuseOptions(const char* usage) {
  std::fputs(usage, stderr);
  return 2;
}

// Reads "--name N" pairs into the counts named for them, each at least 1;
// false for a name it does not know or a name without its value.
inline bool ReadCountOptions(int argc, char** argv, std::initializer_list<std::pair<std::string_view, int*>> counts) {
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return false;
    const auto named = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == argv[i]; });
    if (named == counts.end()) return false;
    *named->second = std::max(1, std::atoi(argv[i + 1]));
  }
  return true;
}

}  // namespace bench
