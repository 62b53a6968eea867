// A node that registers with the registration server over the WAN UDP
// transport, playing the part the endpoint layer plays: it connects without
// knowing the server's id, asks for an id (333) through the stream session
// once the server's acknowledgement names it, and takes the id of the
// answer (334). Tests and benchmarks run many of them in one process.
//
// Threads: the transport's; the upcalls below run on its control worker and
// only set the state under `m_lock` and send the one request without
// blocking. Lock: `m_lock` guards the state; `m_changed` signals it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "quorix/TransportUpcalls.h"
#include "transport/wan/ZyUDPCenter.h"

class P2PRegisteringNode : public ZyUDPCenterMessage {
 public:
  enum class State { kIdle, kConnecting, kRegistered, kRefused, kLost, kFailed };

  P2PRegisteringNode();
  ~P2PRegisteringNode() override;
  P2PRegisteringNode(const P2PRegisteringNode&) = delete;
  P2PRegisteringNode& operator=(const P2PRegisteringNode&) = delete;

  // Binds the transport (port 0: a free one); false when it cannot.
  bool Start(const std::string& host = "127.0.0.1", uint16_t port = 0);
  // Connects to the server and registers; the outcome is the state.
  void Register(const std::string& serverIp, uint16_t serverPort);
  // Waits for a state other than connecting; the state then.
  State Wait(int ms);
  // Waits until the state is `state`, at most `ms`.
  bool WaitFor(State state, int ms);

  State GetState();
  uint32_t GetId();
  uint32_t GetServerId();
  // What the 334 named as the reflection server.
  std::string GetStunIp();
  uint16_t GetStunPort();
  // From Register to the 334.
  std::chrono::microseconds GetRegistrationTime();
  ZyUDPCenter& Transport() { return *m_transport; }

  // ZyUDPCenterMessage.
  void OnUDPReceiveDataBuf(uint16_t level, _RTSHead& head, char* data, int length) override;
  void UpdateUDPStatus(uint32_t dstId, uint32_t epValue, uint16_t status) override;

 private:
  void SetState(State state);

  std::unique_ptr<ZyUDPCenter> m_transport;
  std::mutex m_lock;
  std::condition_variable m_changed;
  State m_state = State::kIdle;
  uint32_t m_id = 0;
  uint32_t m_serverId = 0;
  std::string m_stunIp;
  uint16_t m_stunPort = 0;
  std::chrono::steady_clock::time_point m_started;
  std::chrono::microseconds m_took{0};
};
