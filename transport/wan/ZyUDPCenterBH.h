// The WAN transport's control plane: the peer table (`_WANEPInfo` by address,
// with a loose index by node id), the pending requests (`_LeqPacket`, one per
// address, resent by the timer), the address-reflection server, and the
// queue of received control messages, stream frames and local commands that
// the worker thread handles one at a time (the connect handshake, tests and
// NAT tries, keep-alive, quit and address reflection).
//
// Threads: the worker (UDPControlWorker's thread: the queue), its timer
// (ZyUDPCenterBHTime: resends every second, keep-alive passes every five),
// the transport's receive and stream threads (queueing only) and the
// endpoint's threads (the table operations of connect, test, disconnect and
// options). Each is started by StartBH and stopped by StopBH (flag, wake,
// join).
// Locks: `m_tableLock` (re-entrant, UDPControlWorker's) guards the three
// tables and the
// reflection server; a handler holds it while it sends and reports through
// its owner, which then takes the transport's session lock: table lock
// first, session lock second. The queue has its own lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "outside/tamsel/ZyCmdPacket.h"
#include "outside/tamsel/ZyCritSection.h"
#include "outside/tamsel/ZyEvent.h"
#include "outside/tamsel/ZyThread.h"
#include "transport/udp/LeqPacket.h"
#include "quorix/RTSHead.h"
#include "transport/udp/UDPControlWorker.h"
#include "transport/udp/ZyUDPData.h"

// States of a peer record.
enum : uint16_t {
  WANEP_NEW = 0,          // accepted, acknowledgement sent
  WANEP_TEST = 4,         // a test of ZyTestConnect
  WANEP_CONNECTING = 5,   // this node sent its connect request
  WANEP_ACKED = 9,        // connected: this node connected
  WANEP_ESTABLISHED = 10, // connected: this node accepted
};

// The record of one WAN peer. Copies keep every field; assignment takes the
// current tick.
struct _WANEPInfo {
  std::string ip;
  uint16_t port = 0;
  int16_t count = 0;        // keep-alive passes since the peer was last heard
  uint32_t zyid = 0;        // its node id, 0 when unknown
  uint8_t accepted = 0;     // 1: it connected to this node
  uint16_t connIndex = 0;   // the handshake's connection index; 1 for a test
  bool isLan = false;       // a private address (set by the table)
  uint16_t state = WANEP_NEW;
  uint32_t tick;            // when the record was made
  uint32_t heardTick;       // when a datagram of the peer last came (Refresh)

  _WANEPInfo();
  _WANEPInfo(uint16_t index, uint8_t acceptedFlag, const std::string& address, uint16_t peerPort);
  _WANEPInfo(const _WANEPInfo&) = default;
  _WANEPInfo& operator=(const _WANEPInfo& other);

  bool IsConnected() const { return state >= WANEP_ACKED; }
};

// What the control plane needs of its transport (ZyUDPCenter, or a stand-in
// in tests and fuzzing).
class ZyUDPCenterBHOwner {
 public:
  virtual ~ZyUDPCenterBHOwner() = default;
  // One control message of `msgClass` with connection `index` to ip:port.
  // 0, or -1 when it could not be built.
  virtual int SendControlMessage(const std::string& ip, uint16_t port, uint8_t msgClass, uint16_t index,
                                 const char* payload, std::size_t n) = 0;
  // A status for a peer (the transport's status bus).
  virtual void StatusUpdate(uint32_t first, uint32_t dstId, uint16_t status, const std::string& ip, uint16_t port,
                            uint32_t version) = 0;
  // A message to pass up: from its head on, `len` counting its zero byte.
  virtual void DoSelfMsg(_RTSHead& head, char* msg, int len, const std::string& ip, uint16_t port) = 0;
  virtual void RemoveRTSession(const std::string& ip, uint16_t port) = 0;
  // The public port last reported by the reflection server (0: none yet).
  virtual uint16_t GetMyNatPort() = 0;
  // The transport's own node id (0 while it has none).
  virtual uint32_t GetOwnID() const = 0;
};

class ZyUDPCenterBH;

class ZyUDPCenterBHTime : public ZyThread {
 public:
  explicit ZyUDPCenterBHTime(ZyUDPCenterBH* worker);
  ~ZyUDPCenterBHTime() override;
  ZyUDPCenterBHTime(const ZyUDPCenterBHTime&) = delete;
  ZyUDPCenterBHTime& operator=(const ZyUDPCenterBHTime&) = delete;
  void ThreadMain() override;

 private:
  ZyUDPCenterBH* m_worker;
  std::atomic<bool> m_run{true};
  ZyEvent m_event;
};

class ZyUDPCenterBH : public UDPControlWorker {
 public:
  explicit ZyUDPCenterBH(ZyUDPCenterBHOwner* owner);
  ~ZyUDPCenterBH() override;
  ZyUDPCenterBH(const ZyUDPCenterBH&) = delete;
  ZyUDPCenterBH& operator=(const ZyUDPCenterBH&) = delete;

  // StartBH starts the timer as well as the worker thread; StopBH stops
  // both, then empties the queue, the peer table (connected peers get a
  // quit) and the pending table.
  void PushStreamFrameBH(const char* frame, std::size_t len, const std::string& ip, uint16_t port);
  // The local command for an ICMP port unreachable that a datagram to
  // (ip, port) drew: nobody listens there any more. It ends a connected
  // peer there as a failed send does (command 12); a peer still connecting
  // or tested is left to its resends, since a NAT not yet open may answer so.
  static constexpr uint16_t kCmdPortUnreachable = 17;

  // Peer table. AddUDPNode answers the record's id, or all bits set for port 0.
  uint32_t AddUDPNode(_WANEPInfo& rec);
  bool FindUDPNode(uint32_t zyid, _WANEPInfo& out);
  bool FindUDPNode(const std::string& ip, uint16_t port, _WANEPInfo& out);
  // Removes a record; a connected peer gets a quit.
  void RemoveUDPNode(const std::string& ip, uint16_t port);
  void RemoveUDPNode(uint32_t zyid);
  // Removes a record without a word to the peer: it ended its side itself,
  // or it is no longer at the address (its port answers unreachable, or a
  // new session connects from there), where a quit would reach whoever took
  // the port since.
  void ForgetUDPNode(const std::string& ip, uint16_t port);
  void ForgetUDPNode(uint32_t zyid);
  bool ModifyEPInfo(uint32_t zyid, const std::string& ip, uint16_t port);

  // Pending requests.
  void AddLeqUDPData(uint16_t cmd, const std::string& ip, uint16_t port, bool viaRecord);
  void AddLeqUDPData(uint16_t cmd, const std::string& ip, uint16_t port, const ZyCmdPacket& text, bool viaRecord);
  void RemoveLepUDPData(const std::string& ip, uint16_t port, uint16_t answer);

  // The timer's passes.
  void CheckLeqPacket();
  void CheckChildren(uint16_t unused = 2);
  // At a server, once a resend pass: a peer that connected to it and from
  // which nothing has come for the settings' server silence is given up
  // (8, and its record goes), counted from the last datagram it sent,
  // whatever the server sent it since; before that it is probed. `now` is
  // the pass's tick.
  void CheckSilentPeers(uint32_t now);

  // The address-reflection server (option 11).
  void SetStunAddr(const std::string& host, uint16_t port);

  // Views for tests and diagnosis, each under the table lock.
  std::size_t GetNodeCount();
  std::pair<std::string, uint16_t> GetStunAddr();
  // Class-14 replies from neither the reflection server nor a connected
  // system node, dropped.
  uint64_t GetRefusedNatReplies() const { return m_refusedNatReplies.load(); }
  int GetQueueSize() { return m_queue.Size(); }
  // Whether the session at ip:port is a connected one this node opened to a
  // system node (the server): the only sender whose registration results
  // count.
  bool IsSystemSession(const std::string& ip, uint16_t port);

  void ThreadMain() override;

 protected:
  // The caller holds the table lock.
  _WANEPInfo* FindUDPNode(uint32_t zyid);
  _WANEPInfo* FindUDPNode(const std::string& ip, uint16_t port);
  void RemoveUDPNodeEX(const std::string& ip, uint16_t port, bool tellPeer = true);
  void ClearNodeMap();
  void BeforeStart() override;
  void AfterRunCleared() override;
  void ClearTables() override;
  void DowithUDPCmd(ZyUDPData* item) override;
  void OnReceived(_RTSHead& head, char* msg, std::size_t size, const Address& sender) override;

 private:
  // The server's session is the one this node opened to the server's
  // address, known by that address and its connection index, never by the
  // id a peer names: anyone can write the server's id into a head.
  static bool IsOwnSystemSession(const _WANEPInfo& rec);
  // Such a session at another address than `sender`'s.
  static bool IsSystemSessionElsewhere(const _WANEPInfo& rec, const Address& sender);
  // The record a message from `sender` names by `zyid` in its head: a session
  // this node opened to a system node is named so only from its own address;
  // from anywhere else the id stands for the sender's own record, if any.
  // The caller holds the table lock.
  _WANEPInfo* FindNamedNode(uint32_t zyid, const Address& sender);
  // The id an incoming handshake is taken under: the id it names, unless that
  // is a system node's and this node is none (no system node connects to an
  // ordinary node) or holds its own session to that system node elsewhere;
  // then 0, a peer whose id this node does not know. The caller holds the
  // table lock.
  uint32_t BelievedId(uint32_t claimed, const Address& sender);

  // Handlers of received classes; true when the message is to go up.
  bool OnAlive(const _RTSHead& head, const Address& sender);
  bool OnServerCommand(_RTSHead& head, char* msg, std::size_t size, const Address& sender);
  // Writes the id of the session a class-3 message came on into its head
  // (and the message's head bytes), whatever the sender wrote there, so that
  // the manager above can tell the server's session from a peer's on this
  // one endpoint. The caller holds the table lock.
  static void NameSession(_RTSHead& head, char* msg, std::size_t size, const _WANEPInfo& rec);
  bool OnPipeData(const _RTSHead& head, const Address& sender);
  void OnProbe(const _RTSHead& head, const Address& sender);
  void OnKeepAliveAnswer(const _RTSHead& head, const Address& sender);
  void OnTry(const _RTSHead& head, const Address& sender);
  void OnConnect(const _RTSHead& head, const Address& sender);
  void OnAcknowledge(_RTSHead& head, char* msg, std::size_t size, const Address& sender);
  void OnFinal(const _RTSHead& head, const Address& sender);
  bool OnEcho(const _RTSHead& head, const char* msg, std::size_t size, const Address& sender);
  void OnQuit(const _RTSHead& head, const Address& sender);
  void OnNatQuery(const _RTSHead& head, const Address& sender);
  bool AcceptsNatReply(const Address& sender);
  void OnStreamFrame(ZyUDPData& item) override;

  // Builders through the owner: A to a record (its index), B to an address.
  void SendA(const _WANEPInfo& rec, uint8_t msgClass, const char* payload = nullptr, std::size_t n = 0);
  void SendA(const _WANEPInfo& rec, uint8_t msgClass, const ZyCmdPacket& text);
  void SendB(const std::string& ip, uint16_t port, uint8_t msgClass, const char* payload = nullptr,
             std::size_t n = 0);
  void SendB(const std::string& ip, uint16_t port, uint8_t msgClass, const ZyCmdPacket& text);
  void SendQuit(const _WANEPInfo& rec);
  // Reports through the owner: `id` as the peer's id.
  void Report(const _WANEPInfo& rec, uint16_t status, uint32_t id, uint32_t version = 0);
  static uint16_t Lost(const _WANEPInfo& rec) { return rec.accepted ? 8 : 7; }
  void Refresh(_WANEPInfo& rec);
  // Passes a class-11 text up as the outcome of a test (address 0.0.0.0:0).
  void PassUpTestText(const ZyCmdPacket& text);
  void AddLeq(uint16_t cmd, const std::string& ip, uint16_t port, const ZyCmdPacket* text, bool viaRecord);
  void RemoveRecord(const std::string& ip, uint16_t port, bool tellPeer);
  void RemoveRecord(uint32_t zyid, bool tellPeer);

  std::string m_stunIp;
  uint16_t m_stunPort = 0;
  std::map<uint32_t, Address> m_ids;
  std::map<Address, _WANEPInfo> m_nodes;
  ZyUDPCenterBHOwner* m_owner;
  std::unique_ptr<ZyUDPCenterBHTime> m_timer;
  std::atomic<uint64_t> m_refusedNatReplies{0};
};
