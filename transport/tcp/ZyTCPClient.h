// The TCP transport with which a node reaches one peer, relay or server:
// each connect request runs on the client's connect thread in the mode its
// record's type names (3 direct, 4 HTTP proxy, 5 local tunnel, 7 SOCKS5),
// then the connection becomes the client's ZyTCPSession.
//
// Threads: the connect thread (this object's ZyThread: requests, and the
// session's periodic step every 20 ms between them), the event loop running
// the session, and the endpoint's threads calling in. The wake event is the
// hand-over of requests. Locks: `m_requestLock` guards the stored request
// and the settings; `m_sessionLock` guards the session pointer, which is
// shared: users copy it under the lock and use their copy, so the connect
// thread can replace it under them (the last copy deletes the session; on
// the loop thread the deletion waits for the pass's end). `m_reportLock`
// orders a connection's state and reports: the state turns connected once
// the session is in place, unless the event loop saw its loss first, and a
// loss seen while the connect thread still reports the connection is
// reported after it, by the connect thread. Neither lock is held while the
// caller is called.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/tamsel/ZyEvent.h"
#include "outside/tamsel/ZyThread.h"
#include "quorix/NetOptions.h"
#include "quorix/NetStatus.h"
#include "quorix/TransportUpcalls.h"
#include "quorix/ZyNetBase.h"
#include "transport/socket/ZyTCPSocket.h"
#include "transport/socket/WakeFd.h"

class ZyTCPSession;

// Where the proxy modes go. Nothing in the system sets the SOCKS5 user,
// password or the second port.
struct ZyTCPConnectSettings {
  std::string httpProxyHost;       // HTTP proxy of mode 4
  uint16_t httpProxyPort = 808;
  std::string hostAddress;         // the address of the request's "Host:" line
  uint16_t httpTargetPort = 7076;  // the port mode 4 asks the proxy for
  std::string socksHost;           // SOCKS5 proxy of mode 7
  uint16_t socksPort = 1080;
  std::string socksUser;
  std::string socksPassword;
  uint16_t secondPort = 0;         // sent after the tunnel and SOCKS5 exchanges
  uint32_t answerTimeoutMs = 5000;  // each handshake or proxy answer
};

class ZyTCPClient : public ZyTCPSessionMessage, public ZyNetBase, public ZyThread {
 public:
  // Connect states (the status numbers).
  enum : uint32_t { kIdle = 0, kConnecting = 5, kFailed = 6, kDisconnected = 7, kConnected = 9 };
  static constexpr uint32_t kCheckStepMs = 20;

  ZyTCPClient(ZyTCPClientMessage* upcall, uint32_t ownId, uint32_t epValue, uint32_t dstId);
  ~ZyTCPClient() override;
  ZyTCPClient(const ZyTCPClient&) = delete;
  ZyTCPClient& operator=(const ZyTCPClient&) = delete;

  // ZyNetBase.
  bool Run(_ZYHOSTInfo&) override { return true; }
  int SetNetBaseOption(uint16_t code, ZyCmdPacket& args) override;
  int GetNetBaseOption(uint16_t, ZyCmdPacket&) override { return 0; }
  int ZyTestConnect(_ZYHOSTInfo&, ZyCmdPacket&, uint32_t) override { return 0; }
  int ZyConnect(_ZYHOSTInfo& remote, uint32_t dstId) override;
  void ZyReConnect(uint32_t dstId) override;
  void ZyDisConnect(uint32_t dstId) override;
  int SendNetData(uint32_t dstId, uint16_t level, char* data, uint16_t length, bool block) override;
  int SendNetData(uint32_t dstId, uint16_t level, _RTSHead& head, char* data, uint16_t length,
                  bool block) override;

  // One raw message on the session.
  int SendData(char* data, uint16_t length);
  int SendASCmdPacket(uint32_t first, uint32_t code, ZyCmdPacket& packet);
  int SendASCmdPacket(uint32_t first, uint32_t code, uint32_t second, ZyCmdPacket& packet);
  void EnableSegAB() { m_raw.store(true); }
  void DisableSegAB() { m_raw.store(false); }
  virtual int GetClass() { return ZYCLASS_TCP_CLIENT; }

  void SetConnectSettings(const ZyTCPConnectSettings& settings);
  ZyTCPConnectSettings GetConnectSettings();
  uint32_t GetState() const { return m_state.load(); }
  uint32_t GetDstID() const { return m_dstId.load(); }
  uint32_t GetOwnID() const { return m_ownId.load(); }
  std::shared_ptr<ZyTCPSession> GetSession();

  // ZyTCPSessionMessage.
  void OnTCPReceiveDataBuf(uint32_t sessionId, uint32_t dstId, char* data, uint16_t length) override;
  void OnTCPReceiveDataBuf(uint32_t sessionId, uint16_t level, _RTSHead& head, char* data,
                           uint16_t length) override;
  void OnTCPDisconnected(uint32_t sessionId, uint32_t dstId) override;

  void ThreadMain() override;

 private:
  struct Request {
    std::string host;
    uint16_t port = 0;
    uint16_t type = 0;
    uint32_t dstId = 0;
  };

  void PerformRequest();
  int SendASCommand(const std::vector<char>& message, const char* tooLong);
  bool ConnectSocket(const std::string& host, uint16_t port);
  // Plain handshake; the peer's id.
  bool Handshake(uint32_t ownId, uint32_t& peerId, uint32_t timeoutMs);
  bool HttpProxyExchange(const Request& request, const ZyTCPConnectSettings& settings);
  bool TunnelExchange(const ZyTCPConnectSettings& settings);
  bool Socks5Exchange(const Request& request, const ZyTCPConnectSettings& settings);
  bool SendSecondPort(const ZyTCPConnectSettings& settings);
  void Fail(uint32_t dstId);
  // Makes the connection the client's session.
  // The new session's id.
  uint32_t Establish(uint32_t ownId, uint32_t peerId, bool withStream);
  // The connection's report is made: a loss held back meanwhile follows it.
  void EndConnectReport(uint32_t sessionId);
  void OnConnectOK(const std::string& host);
  void ReleaseSession();
  int SocketFd();

  std::atomic<uint32_t> m_state{kIdle};
  std::atomic<uint32_t> m_ownId;
  std::atomic<uint32_t> m_dstId;
  ZyEvent m_wake;
  WakeFd m_abort;  // readable once the client is being destroyed
  std::unique_ptr<ZyTCPSocket> m_socket;  // the connect thread's
  ZyTCPClientMessage* m_upcall;
  std::atomic<bool> m_run{true};
  std::mutex m_requestLock;
  Request m_request;
  ZyTCPConnectSettings m_settings;
  std::mutex m_sessionLock;
  std::shared_ptr<ZyTCPSession> m_session;
  std::atomic<uint32_t> m_lastSessionId{0};
  std::mutex m_reportLock;
  uint32_t m_reportedSession = 0;  // the last session whose connection was reported
  uint32_t m_lostUnreported = 0;   // a session lost before that report

  std::atomic<bool> m_raw{false};
};
