// Checks of what a caller hands to the exports, made before any of it is
// read further: the texts of a caller's record must end within their fields
// (a caller's memory may end right after the record), a server record must
// name its port, and a LAN peer must be a dotted IPv4 address with a 16-bit
// port.
#pragma once

#include <cstddef>
#include <string_view>

#include "quorix/ZYHostInfo.h"

// Null when the server record can be used; else why it cannot, for the log.
const char* ServerRecordFault(const _ZYHOSTInfo& server);

// Null when (ip, port) can name a LAN peer; else why it cannot. `ip` is read
// no further than the longest dotted address and its end.
const char* LanPeerFault(const char* ip, int port);

// A text of a record, read no further than its field.
std::string_view FieldText(const char* field, std::size_t size);
