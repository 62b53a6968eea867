#pragma once
// The live grid in a window of its own, until the main window exists: the
// first channel of every camera a LAN search found, each in its own window
// of the grid, with the split bar below.
#include <vector>

#include "client/devices/LanSearchRecords.h"

// Runs until the window is closed; the program's exit status.
int RunGridDemo(const std::vector<LanSearchReply>& cameras, int languageId, int argc, char** argv);
