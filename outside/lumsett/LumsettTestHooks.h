#pragma once
// Test seams of Lumsett: a stepped clock in place of the monotonic one, so a
// test moves playback time by hand and checks exactly what is due.
// Production code never calls these.
#include <stdint.h>

#include "outside/lumsett/Lumsett.h"

// 1 paces every file player opened afterwards by the stepped clock (starting
// at 0), 0 by the real clock again. Only while no file player is open:
// LUMSETT_ERR_BAD_ARGUMENT otherwise.
LUMSETT_EXPORT int LumsettTestUseSteppedClock(int on);
// Moves the stepped clock on and waits until every file player has done all
// that is due by then (60 s of real time at most, so that a loaded machine
// never fails a test on time; a player that settles returns at once):
// LUMSETT_OK, or
// LUMSETT_ERR_NOT_STARTED when the stepped clock is not in use or the
// players did not settle. 0 microseconds waits for the calls made so far.
// Call it from the thread that opens and closes the players.
LUMSETT_EXPORT int LumsettTestAdvanceClock(int64_t microseconds);
