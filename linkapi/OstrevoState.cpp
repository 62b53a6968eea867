#include "linkapi/OstrevoState.h"

#include "linkapi/OstrevoTestHooks.h"
#include "outside/tamsel/Log.h"

std::atomic<NetWANCallback> g_WANCallback{nullptr};
std::atomic<NetLANCallback> g_LANCallback{nullptr};
std::atomic<uint32_t> g_ReceivedBytes{0};

namespace {
std::atomic<const EPTransportFactory*> g_transportFactory{nullptr};
}  // namespace

ManagerSlot<MainRouter>& RouterSlot() {
  // Never destroyed: a program that exits without NetClose must not have its
  // managers' threads joined by a static destructor, after the callbacks'
  // own state may be gone.
  static auto* slot = new ManagerSlot<MainRouter>;
  return *slot;
}

void OstrevoSetTransportFactory(const EPTransportFactory* factory) { g_transportFactory.store(factory); }
const EPTransportFactory* OstrevoTransportFactory() { return g_transportFactory.load(); }

void OstrevoLogFault(const char* where) { LOG_Print(LOG_WARN, "Ostrevo", where, __LINE__, "!!!"); }

ZyLogLimiter& OstrevoWriteRefusals() {
  // Never destroyed, as the router's slot: a writer may still call in while
  // the program's statics go.
  static auto* limiter = new ZyLogLimiter;
  return *limiter;
}
