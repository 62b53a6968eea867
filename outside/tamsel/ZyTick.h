// Millisecond tick and sleep of the networking stack.
#pragma once

#include <cstdint>

// Milliseconds of a monotonic clock as an unsigned 32-bit value; it wraps after
// about 49.7 days, so callers compare two ticks by their unsigned difference.
uint32_t ZyMSGetTick();
// Sleeps for `ms` milliseconds (0 yields the processor).
void ZySleep(uint32_t ms);
