#pragma once
// The cloudsim program's command line.
#include <optional>
#include <string>
#include <vector>

#include "sim/cloudsim/Model.h"

namespace cloudsim {

// Where --demo-account reads its account's password, so that it never shows
// on a command line.
inline constexpr char kDemoPasswordVariable[] = "CLOUDSIM_DEMO_PASSWORD";

// The demo configuration changed by the options; nothing (and a message in
// `error`) when they are wrong; `help` is set for --help.
std::optional<CloudSimConfig> ParseOptions(const std::vector<std::string>& args, std::string* error, bool* help);
std::string Usage();

}  // namespace cloudsim
