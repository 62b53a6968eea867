// The 21 exports. Each one enters the router's slot for its whole call, so
// that NetClose deletes the router only after the calls inside have left;
// teardown called from inside a callback is refused, as it would have to join
// the thread it runs on.
#include "linkapi/CallerInput.h"
#include "linkapi/MainRouter.h"
#include "linkapi/OstrevoState.h"
#include "outside/tamsel/Log.h"
#include "outside/tamsel/LogLimiter.h"
#include "quorix/RTSHead.h"

namespace {

void Fault(const char* where) { OstrevoLogFault(where); }

// The write exports are called in loops: their refusals are logged through
// the link API's limiter, one line for each export, then one an interval.
void WriteFault(const char* where) {
  // The limiter's key is the address of `where`, not its characters, so callers must pass text
  // whose address stays the same from call to call, such as a string literal.
  LOG_PrintLimited(OstrevoWriteRefusals(), reinterpret_cast<uintptr_t>(where), LOG_WARN, "Ostrevo", where, __LINE__,
                   "!!!");
}

// On an empty slot `use` does not run and the answer is false. The exports therefore set their
// failure result beforehand and let `use` overwrite it.
template <typename Use>
bool WithRouter(Use&& use) {
  return RouterSlot().With(use);
}

// Teardown from a callback would join the thread the callback runs on.
bool RefusedInCallback(const char* where) {
  // The mark belongs to the thread: teardown from another thread goes on while a callback runs
  // here.
  if (!InsideCallback()) return false;
  LOG_Print(LOG_ERROR, "Ostrevo", where, __LINE__, "!!! called from inside a callback; refused");
  return true;
}

// Take empties the slot first, so later exports find no router. StopWriters then releases writers
// waiting in a full store, without which the wait for the calls inside might not end. The router
// is deleted only after that wait. A second close finds the slot empty and is logged.
void CloseRouter(const char* where) {
  if (RefusedInCallback(where)) return;
  std::unique_ptr<MainRouter> router = RouterSlot().Take([](MainRouter& r) { r.StopWriters(); });
  if (!router) {
    Fault(where);
    return;
  }
  router.reset();
}

// UnInitWAN and UnInitLAN: `remove` deletes the manager, false without one.
void DeleteManager(const char* where, const char* routerWhere, bool (MainRouter::*remove)()) {
  if (RefusedInCallback(where)) return;
  bool had = false;
  if (!WithRouter([&](MainRouter& router) { had = (router.*remove)(); })) {
    Fault(where);
  } else if (!had) {
    Fault(routerWhere);
  }
}

// The length a write may hand down: a frame's 16-bit length holds the 9-byte
// head and the payload, and acknowledged pipe data keeps 8 bytes more.
bool WriteLengthFits(const char* where, const _ZYPacketInfo& info, const char* data, int len, bool acked) {
  // A 16-bit length reaches 65535; less the 9-byte head that leaves 65526, and less 8 more 65518.
  // A write of 65520 bytes thus passes unacknowledged and is refused acknowledged.
  const int limit = acked ? OSTREVO_MAX_ACKED_PAYLOAD : OSTREVO_MAX_PAYLOAD;
  if (len < 0 || len > limit) {
    LOG_PrintLimited(OstrevoWriteRefusals(), reinterpret_cast<uintptr_t>(where), LOG_ERROR, "Ostrevo", where,
                     __LINE__, "!!! a write of %d bytes does not fit a frame (at most %d); refused", len, limit);
    return false;
  }
  // A null address with length 0 is let through as a write without payload.
  if (data == nullptr && len != 0) {
    LOG_PrintLimited(OstrevoWriteRefusals(), reinterpret_cast<uintptr_t>(where), LOG_ERROR, "Ostrevo", where,
                     __LINE__, "!!! a write of %d bytes without data; refused", len);
    return false;
  }
  (void)info;
  return true;
}

// Only the low two bits of the level count, so level 4 is acknowledged like level 0, and level 2
// is not. Types other than media and data get the larger limit whatever their level.
bool IsAckedPipeWrite(const _ZYPacketInfo& info) {
  return (info.type == RTS_MEDIA || info.type == RTS_DATA) && (info.level & 0x3) == 0;
}

}  // namespace

extern "C" {

// The router is made under the slot's lock, so of two calls only one creates it. Neither manager
// exists yet; InitWAN and InitLAN add them.
int NetOpen(void) {
  if (!RouterSlot().PutIfEmpty([] { return std::make_unique<MainRouter>(OstrevoTransportFactory()); })) {
    Fault("NetOpen");
    return -1;
  }
  return 0;
}

void NetClose(void) { CloseRouter("NetClose"); }

int NetInit(NetWANCallback cb) {
  if (!RouterSlot().PutIfEmpty([] { return std::make_unique<MainRouter>(OstrevoTransportFactory()); })) {
    Fault("NetInit");
    return -1;
  }
  // The result is not looked at: the router's InitWAN answers 0 in every case.
  WithRouter([cb](MainRouter& router) { router.InitWAN(cb); });
  return 1;
}

void NetUnInit(void) { CloseRouter("NetUnInit"); }

// -1 can only mean that the stack is not open, since the router itself answers 0 whether or not
// the manager existed.
int InitWAN(NetWANCallback cb) {
  int result = -1;
  if (!WithRouter([&](MainRouter& router) { result = router.InitWAN(cb); })) Fault("InitWAN");
  return result;
}

void UnInitWAN(void) { DeleteManager("UnInitWAN", "MainRouter::UnInitWAN", &MainRouter::UnInitWAN); }

int InitLAN(NetLANCallback cb) {
  int result = -1;
  if (!WithRouter([&](MainRouter& router) { result = router.InitLAN(cb); })) Fault("InitLAN");
  return result;
}

void UnInitLAN(void) { DeleteManager("UnInitLAN", "MainRouter::UnInitLAN", &MainRouter::UnInitLAN); }

int AddLocalHostInfo(void) {
  if (!RouterSlot().Has()) {
    Fault("AddLocalHostInfo");
    return -1;
  }
  return 1;
}

void SetMonPortInfoList(char* text, int len) {
  // Two different warnings come out of this: the inner one when the router has no WAN manager, the
  // outer one when there is no router.
  const bool open = WithRouter([&](MainRouter& router) {
    if (!router.WithWAN([&](EPZembrot& wan) { wan.SetMonHostInfoList(text, static_cast<unsigned short>(len)); })) {
      LOG_Print(LOG_WARN, "Ostrevo", "SetMonPortInfoList", __LINE__, "m_pEPZembrot  !!!\n");
    }
  });
  if (!open) LOG_Print(LOG_WARN, "Ostrevo", "SetMonPortInfoList", __LINE__, "g_MainRouter !!!\n ");
}

int ConRemoteHostInfo(_ZYHOSTInfo* server) {
  // Stays -1 for a null or refused record and without a router; otherwise the router's own answer
  // replaces it.
  int result = -1;
  if (!WithRouter([&](MainRouter& router) {
        if (server == nullptr) {
          Fault("ConRemoteHostInfo");
          return;
        }
        // Must come before the router's call, which reads the record's texts and rewrites its port
        // and type. A refused record therefore goes back unchanged.
        if (const char* fault = ServerRecordFault(*server)) {
          LOG_Print(LOG_ERROR, "Ostrevo", "ConRemoteHostInfo", __LINE__, "!!! the server record is refused: %s", fault);
          return;
        }
        result = router.ConRemoteHostInfo(*server);
      })) {
    Fault("ConRemoteHostInfo");
  }
  return result;
}

int NetWrite(_ZYPacketInfo* info, char* data, int len) {
  const bool open = WithRouter([&](MainRouter& router) {
    if (info == nullptr) {
      WriteFault("NetWrite");
      return;
    }
    // Bounds `len` to 0..65526 at most, so the cast to 16 bits below loses nothing. Without it a
    // length of 65537 would go down as 1.
    if (!WriteLengthFits("NetWrite", *info, data, len, IsAckedPipeWrite(*info))) return;
    // A level-0 write may wait in here on a full pipe, counted in the WAN manager's slot and the
    // router's alike; teardown has to stop the stores to get it out.
    router.WithWAN([&](EPZembrot& wan) { wan.WritePipeData(*info, data, static_cast<uint16_t>(len), false); });
  });
  if (!open) WriteFault("NetWrite");
  return 0;
}

unsigned short AddLANEP(const char* ip, int port) {
  unsigned short id = 0xFFFF;
  const bool open = WithRouter([&](MainRouter& router) {
    // Judged on the full int, before the cast below: port 65536 would otherwise turn into 0 and
    // pass for another value. Port 0 itself is not refused here but goes on to JoinLAN.
    if (const char* fault = LanPeerFault(ip, port)) {
      // The text is shown no further than an address reaches.
      LOG_Print(LOG_ERROR, "Ostrevo", "AddLANEP", __LINE__, "!!! the LAN peer \"%.15s\" port %d is refused: %s",
                ip != nullptr ? ip : "", port, fault);
      return;
    }
    if (!router.WithLAN([&](EPLAZembrot& lan) { id = lan.JoinLAN(ip, static_cast<uint16_t>(port)); })) {
      Fault("MainRouter::JoinLAN");
    }
  });
  if (!open) Fault("AddLANEP");
  return id;
}

void RemLANEP(int id) {
  const bool open = WithRouter([&](MainRouter& router) {
    if (!router.WithLAN([&](EPLAZembrot& lan) { lan.LeaveLAN(static_cast<uint16_t>(id)); })) {
      Fault("MainRouter::LeaveLAN");
    }
  });
  if (!open) Fault("RemLANEP");
}

int LANNetWrite(int id, _ZYPacketInfo* info, char* data, int len) {
  int result = -1;
  const bool open = WithRouter([&](MainRouter& router) {
    if (info == nullptr) {
      WriteFault("LANNetWrite");
      return;
    }
    // LAN writes get the limit of 65526 at every level; the 8 bytes kept for acknowledged pipe
    // data are not deducted.
    if (!WriteLengthFits("LANNetWrite", *info, data, len, false)) return;
    // The result stays -1 when the LAN manager is missing; otherwise it is whatever the manager's
    // write answers.
    if (!router.WithLAN([&](EPLAZembrot& lan) {
          result = lan.WritePipeData(static_cast<uint16_t>(id), *info, data, static_cast<uint16_t>(len), false);
        })) {
      WriteFault("MainRouter::Write");
    }
  });
  if (!open) WriteFault("LANNetWrite");
  return result;
}

unsigned short GetLANEPNodeInfo(int id, char* buf, int size) {
  unsigned short result = 0xFFFF;
  const bool open = WithRouter([&](MainRouter& router) {
    // The size is tested on its low 16 bits because no more than those are handed down: 65536
    // would arrive as 0.
    if (buf == nullptr || (size & 0xFFFF) == 0) {
      Fault("GetLANEPNodeInfo");
      return;
    }
    // Set before the manager is asked, so a missing LAN manager is logged and answers 0, while
    // 0xFFFF is left for a refused buffer or a stack that is not open.
    result = 0;
    if (!router.WithLAN([&](EPLAZembrot& lan) {
          result = static_cast<unsigned short>(
              lan.GetLANEPNodeInfo(static_cast<uint16_t>(id), buf, static_cast<short>(size)));
        })) {
      Fault("MainRouter::GetLANEPNodeInfo");
    }
  });
  if (!open) Fault("GetLANEPNodeInfo");
  return result;
}

int LANConRemoteHostInfo(int id) {
  int result = -1;
  const bool open = WithRouter([&](MainRouter& router) {
    // A missing LAN manager leaves -1 without a log line; only a stack that is not open is logged.
    router.WithLAN([&](EPLAZembrot& lan) { result = lan.LANConRemoteHostInfo(static_cast<uint16_t>(id)); });
  });
  if (!open) Fault("LANConRemoteHostInfo");
  return result;
}

void LANReFlash(const char* text, int len) {
  const bool open = WithRouter([&](MainRouter& router) {
    router.WithLAN([&](EPLAZembrot& lan) { lan.ReFlash(text, static_cast<uint16_t>(len)); });
  });
  if (!open) Fault("LANReFlash");
}

int NetBindPipe(void) { return 0; }

int NetUnBindPipe(void) { return NetBindPipe(); }

// Reading and zeroing are one atomic step, so bytes that an upcall adds at the same moment fall
// into this answer or the next and are not lost. The count covers WAN and LAN messages together,
// heads included, and needs no open router.
unsigned int GetZYNETPacetketSize(void) { return g_ReceivedBytes.exchange(0); }

}  // extern "C"
