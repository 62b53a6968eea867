// The one router of the process behind the link API: it starts the socket
// event loop, owns the WAN manager and the LAN manager, and turns their
// upcalls into the caller's two callbacks.
//
// Threads: the exports call in on callers' threads; the WAN upcalls come on
// the WAN manager's thread only (never inside a caller's call), the LAN
// upcalls on the LAN manager's thread and its dispatch thread. Each manager sits in a ManagerSlot, so that a manager is
// deleted only after the calls inside it have left. A caller's callback runs
// with this thread marked as inside a callback (InsideCallback), which the
// teardown exports refuse: a manager cannot join the thread it runs on.
#pragma once

#include <cstdint>
#include <memory>

#include "linkapi/ManagerSlot.h"
#include "quorix/ZYHostInfo.h"
#include "routing/lan/EPLAZembrot.h"
#include "routing/wan/EPZembrot.h"
#include "routing/PacketInfo.h"

#define OSTREVO_INTERNAL_RECORDS 1
#include "linkapi/Ostrevo.h"

class EPTransportFactory;

class MainRouter : public EPZembrotMessage, public EPLAZembrotMessage {
 public:
  // `factory`: the WAN manager's transports; null for Quorix's own.
  explicit MainRouter(const EPTransportFactory* factory = nullptr);
  ~MainRouter() override;
  MainRouter(const MainRouter&) = delete;
  MainRouter& operator=(const MainRouter&) = delete;

  // 0, also when the manager existed (then logged, the first callback kept).
  int InitWAN(NetWANCallback cb);
  // False when there was no WAN manager.
  bool UnInitWAN();
  // 1; -1 when the LAN manager exists.
  int InitLAN(NetLANCallback cb);
  bool UnInitLAN();

  // The port ladder; the record is rewritten in place. 1, or -1 without WAN
  // manager or local endpoints.
  int ConRemoteHostInfo(_ZYHOSTInfo& server);

  // Run use(manager) while the manager exists; false without it.
  template <typename Use>
  bool WithWAN(Use&& use) {
    return m_wan.With(use);
  }
  template <typename Use>
  bool WithLAN(Use&& use) {
    return m_lan.With(use);
  }

  // Releases writers waiting in the WAN manager's stores and refuses new
  // ones; the router is about to go.
  void StopWriters();

  // EPZembrotMessage.
  void OnUpdatePipeStatus(unsigned id, unsigned short status) override;
  void OnReceivePipeData(_RTSHead& head, char* data, unsigned short len) override;
  // EPLAZembrotMessage.
  void OnUpdateLANPipeStatus(unsigned short id, unsigned short status) override;
  void OnReceiveLANPipeData(unsigned short id, _RTSHead& head, char* data, unsigned short len) override;

 private:
  static void StopWAN(EPZembrot& manager);

  const EPTransportFactory* m_factory;
  ManagerSlot<EPZembrot> m_wan;
  ManagerSlot<EPLAZembrot> m_lan;
};

// True on a thread that runs one of the caller's callbacks.
bool InsideCallback();
