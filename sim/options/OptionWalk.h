#pragma once
// The walk over a simulator's command line that its programs share:
// "--help" or "-h" ends it at once; an option that takes no value is handed
// to `flag`, which says whether it knew it; every other option takes the
// argument after it as its value and is handed to `valued`, which answers
// what is wrong with it ("" when nothing is; "unknown option: ..." for one it
// does not know). The walk stops at the first fault.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace sim {

struct OptionWalkResult {
  bool help = false;  // "--help" or "-h" came before any fault
  std::string error;  // the first fault, empty when there was none
};

inline OptionWalkResult WalkOptions(const std::vector<std::string>& args,
                                    const std::function<bool(const std::string& option)>& flag,
                                    const std::function<std::string(const std::string& option,
                                                                    const std::string& value)>& valued) {
  OptionWalkResult result;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--help" || option == "-h") {
      result.help = true;
      return result;
    }
    if (flag(option)) continue;
    if (i + 1 >= args.size()) {
      result.error = "missing value or unknown option: " + option;
      return result;
    }
    result.error = valued(option, args[++i]);
    if (!result.error.empty()) return result;
  }
  return result;
}

}  // namespace sim
