// What the router's texts and the manager's answers share: the code a router
// text travels under, and the bounded reading of its counted lists.
#pragma once

#include <cstdint>
#include <string>

#include "outside/tamsel/ZyCmdPacket.h"

// Router texts travel as this code followed by the text bytes.
constexpr uint16_t kRouterTextCode = 101;

// The count under `key`, cut to what one text may name: the counts come from
// outside and drive loops and key look-ups.
unsigned CappedCount(const ZyCmdPacket& text, const char* key);
// `key` followed by the index, as the texts name list entries.
std::string Indexed(const char* key, unsigned index);
