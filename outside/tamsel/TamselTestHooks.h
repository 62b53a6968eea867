// Test seams of Tamsel: a capture sink for the logger, a replacement for the
// millisecond tick (a fake clock, or an offset that brings the 32-bit wrap
// near) and for ZySleep. Production code never calls these. Each setter is
// thread-safe; a hook runs on the thread that reads the tick or sleeps.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

// Every written log line goes to `sink` in place of standard error; an empty
// function restores standard error.
void LOG_SetSink(std::function<void(int level, std::string_view line)> sink);

// ZyMSGetTick() returns hook() while a hook is set; an empty function restores
// the monotonic clock.
void ZySetTickHook(std::function<uint32_t()> hook);
// Adds a fixed offset to the monotonic tick, so that a test can place the
// 32-bit wrap-around a few seconds ahead.
void ZySetTickOffset(uint32_t offset);
// ZySleep(ms) calls hook(ms) in place of sleeping while a hook is set.
void ZySetSleepHook(std::function<void(uint32_t ms)> hook);
