// The LAN transport's control plane: the table of LAN peers with the 16-bit
// LAN ids this node gives them (an address that returns keeps its id), their
// pending requests, and one thread that handles the queue (the handshake and
// keep-alive on received control messages, local commands 12 and 16) and
// runs the resend check (about every 2 s) and the keep-alive check (every
// 5 s).
//
// Thread: the worker (UDPControlWorker's thread), started by StartBH and
// stopped by StopBH or the destructor (flag, wake, join); it runs the checks
// itself between queue items. The transport's receive thread and the stream
// threads only queue; the endpoint's threads call the table operations,
// options and ZyConnect (which holds the table lock for its whole run
// through LockBH).
// Locks: `m_tableLock` (re-entrant, UDPControlWorker's) guards every map and
// the last LAN id; it is held while the worker reports and sends through its
// owner, which then takes the transport's session lock: table lock first.
// The queue has its own lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "outside/tamsel/ZyCmdPacket.h"
#include "outside/tamsel/ZyCritSection.h"
#include "transport/udp/LeqPacket.h"
#include "quorix/RTSHead.h"
#include "transport/udp/UDPControlWorker.h"
#include "transport/udp/ZyUDPData.h"

// States of a LAN peer record.
enum : uint16_t {
  LANEP_ADDED = 0,        // known address, no handshake
  LANEP_CONNECTING = 5,   // this node sent class 8
  LANEP_STARTED = 9,      // connected: this node started
  LANEP_ACCEPTED = 10,    // connected: this node accepted
};

// The record of one LAN peer. Copies keep every field; assignment takes the
// current tick.
struct _LANEPInfo {
  std::string ip;
  std::string MacIP;       // the peer's LAN identity; empty when unknown
  uint16_t port = 0;
  int16_t count = 0;       // keep-alive checks since it was last heard
  uint16_t lanId = 0;      // 0 until the table gives one
  uint8_t accepted = 0;    // 1: it connected to this node
  uint16_t connIndex = 0;  // the handshake's connection index; 0 when none
  uint16_t isLan = 0;      // 1 for a private address (set by the table)
  uint16_t state = LANEP_ADDED;
  uint32_t tick;           // when it was made or last assigned

  _LANEPInfo();
  _LANEPInfo(const _LANEPInfo&) = default;
  _LANEPInfo& operator=(const _LANEPInfo& other);

  bool IsConnected() const { return state > 8; }
};

// What the LAN control plane needs of its transport (ZyUDPLan, or a stand-in
// in tests and fuzzing).
class ZyUDPLanBHOwner {
 public:
  virtual ~ZyUDPLanBHOwner() = default;
  virtual int SendControlMessage(const std::string& ip, uint16_t port, uint8_t msgClass, uint16_t index,
                                 const char* payload, std::size_t n) = 0;
  virtual void StatusUpdate(uint32_t first, uint32_t lanId, uint16_t status, const std::string& ip, uint16_t port,
                            uint32_t version) = 0;
  // A message to pass up: from its head on, `len` counting its zero byte.
  virtual void DoSelfMsg(_RTSHead& head, char* msg, int len, const std::string& ip, uint16_t port,
                         uint16_t lanId) = 0;
  virtual void RemoveRTSession(const std::string& ip, uint16_t port) = 0;
};

class ZyUDPLanBH : public UDPControlWorker {
 public:
  explicit ZyUDPLanBH(ZyUDPLanBHOwner* owner);
  ~ZyUDPLanBH() override;
  ZyUDPLanBH(const ZyUDPLanBH&) = delete;
  ZyUDPLanBH& operator=(const ZyUDPLanBH&) = delete;

  // StopBH empties the queue, the pending requests and the peer table
  // (connected peers get a quit).
  void LockBH() { m_tableLock.Lock(); }
  void UnLockBH() { m_tableLock.Unlock(); }

  // Adds or refreshes a peer; its LAN id (0 when every id is taken).
  uint16_t AddUDPLANode(_LANEPInfo& rec);
  bool AddUDPNodeEX(_LANEPInfo& rec);
  bool FindUDPLANode(uint16_t lanId, _LANEPInfo& out);
  bool FindUDPLANode(const std::string& ip, uint16_t port, _LANEPInfo& out);
  uint16_t FindUDPLanIndex(const std::string& ip, uint16_t port);
  void RemoveUDPLANode(uint16_t lanId);
  void RemoveUDPLANode(const std::string& ip, uint16_t port);
  void RemoveUDPLanIndex(const std::string& ip, uint16_t port);

  void AddLeqUDPData(uint16_t cls, const std::string& ip, uint16_t port, bool toRecord);
  void AddLeqUDPData(uint16_t cls, const std::string& ip, uint16_t port, const ZyCmdPacket& text, bool toRecord);
  void RemoveLepUDPData(const std::string& ip, uint16_t port);

  void CheckLeqPacket();
  void CheckChildren();

  // The record of a LAN id and of an address, or null; the caller holds the
  // table lock (LockBH) while it uses them.
  _LANEPInfo* FindUDPLANode(uint16_t lanId);
  _LANEPInfo* FindUDPLANode(const std::string& ip, uint16_t port);

  std::size_t GetNodeCount();
  uint16_t GetLastId();
  // Sets the last id handed out (tests of the wrap).
  void SetLastId(uint16_t id);

  void ThreadMain() override;

 protected:
  _LANEPInfo* FindByMacIP(const std::string& macIp);
  void RemoveUDPLANodeEX(const std::string& ip, uint16_t port);
  void ClearLANodeMap();
  void ClearTables() override;
  void DowithUDPCmd(ZyUDPData* item) override;
  void OnReceived(_RTSHead& head, char* msg, std::size_t size, const Address& sender) override;

 private:
  uint16_t NextLanId();
  void AddLeq(uint16_t cls, const std::string& ip, uint16_t port, const ZyCmdPacket* text, bool toRecord);
  void SendA(const _LANEPInfo& rec, uint8_t msgClass, const char* payload = nullptr, std::size_t n = 0);
  void Report(const _LANEPInfo& rec, uint16_t status, uint32_t version = 0);
  static uint16_t Lost(const _LANEPInfo& rec) { return rec.accepted ? 8 : 7; }
  // A connected peer was heard at `heard` (where its record was found): its
  // silence count starts again and the request pending there goes.
  void Refresh(_LANEPInfo& rec, const Address& heard);
  // Handlers: true when the message is to go up.
  void OnConnect(const _RTSHead& head, const char* msg, std::size_t size, const Address& sender);
  bool OnAcknowledge(const _RTSHead& head, const Address& sender);
  void OnFinal(const _RTSHead& head, const Address& sender);
  void OnProbe(const _RTSHead& head, const Address& sender);
  bool OnKeepAliveAnswer(const _RTSHead& head, const Address& sender);
  void OnQuit(const _RTSHead& head, const Address& sender);
  bool OnEcho(const _RTSHead& head, const char* msg, std::size_t size, const Address& sender);
  bool OnStreamControl(const Address& sender);
  bool OnOther(const _RTSHead& head, const Address& sender);

  uint16_t m_lastId = 10;
  std::map<uint16_t, Address> m_ids;
  std::map<Address, _LANEPInfo> m_nodes;
  std::map<Address, uint16_t> m_addressIds;
  ZyUDPLanBHOwner* m_owner;
};
