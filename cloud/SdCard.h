#pragma once
// The SD list replies, over the cloud (command 124 with its "Flag") and over
// the LAN (without it).
#include "outside/tamsel/Dict.h"

namespace drovane {

void OnSdListReply(TamselDict* reply, bool cloud);

}  // namespace drovane
