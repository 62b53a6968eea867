// The local listening endpoints a WAN manager creates: three WAN UDP
// endpoints on any port by default, or the list a command text names.
#pragma once

#include <vector>

#include "outside/tamsel/ZyCmdPacket.h"
#include "quorix/ZYHostInfo.h"

// Three entries: "0.0.0.0", port 0, type 14.
std::vector<_ZYHOSTInfo> DefaultMonHostInfoList();

// From "UDPSize" and "UDPPort<i>", one UDP entry per non-zero port, then one
// UDP entry on any port, then from "TCPSize" and "TCPPort<i>" one TCP server
// entry per non-zero port.
std::vector<_ZYHOSTInfo> ParseMonHostInfoList(const ZyCmdPacket& packet);
