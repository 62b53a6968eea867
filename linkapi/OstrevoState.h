// The process-wide state of the link API: the router, the caller's two
// callbacks and the received-byte counter. The callbacks and the counter are
// atomics, read on the managers' threads while exports write them; the
// router sits in a slot that its users enter and NetClose empties.
#pragma once

#include <atomic>
#include <cstdint>

#include "linkapi/MainRouter.h"
#include "linkapi/ManagerSlot.h"
#include "outside/tamsel/LogLimiter.h"

ManagerSlot<MainRouter>& RouterSlot();

extern std::atomic<NetWANCallback> g_WANCallback;
extern std::atomic<NetLANCallback> g_LANCallback;
extern std::atomic<uint32_t> g_ReceivedBytes;

// The transports the WAN managers of new routers make (null: Quorix's own;
// OstrevoTestHooks.h sets another).
const EPTransportFactory* OstrevoTransportFactory();

// Logs "!!!" as a warning with `where` as the function name: a refused call.
void OstrevoLogFault(const char* where);
// The limiter of the refusals that the write exports log (callers write in
// loops); process-wide, as the router is.
ZyLogLimiter& OstrevoWriteRefusals();
