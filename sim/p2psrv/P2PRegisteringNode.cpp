/*
 * Registers with a server over one UDP transport and keeps the outcome for threads that wait on
 * it. Start runs the transport and has to come before Register, which just opens the connection.
 * The upcalls do the rest: the connect acknowledgement gives the server's id, the accepted status
 * sends the request, and the answer fills in the results. The lock guards what the upcalls and
 * callers share.
 */
#include "sim/p2psrv/P2PRegisteringNode.h"

#include <cstring>
#include <vector>

#include "transport/ControlMessage.h"
#include "quorix/NetOptions.h"
#include "quorix/NetStatus.h"
#include "quorix/WireBytes.h"

P2PRegisteringNode::P2PRegisteringNode() : m_transport(std::make_unique<ZyUDPCenter>(this, 0, 1, 0)) {}

// Ends the transport while the lock and the results its upcalls use still exist.
P2PRegisteringNode::~P2PRegisteringNode() { m_transport.reset(); }

bool P2PRegisteringNode::Start(const std::string& host, uint16_t port) {
  _ZYHOSTInfo local;
  local.SetHost(host);
  local.port = port;
  return m_transport->Run(local);
}

void P2PRegisteringNode::Register(const std::string& serverIp, uint16_t serverPort) {
  {
    // Reset before ZyConnect, so that an outcome arriving during that call is not overwritten and
    // Wait does not return the previous one.
    std::lock_guard<std::mutex> hold(m_lock);
    m_state = State::kConnecting;
    m_serverId = 0;
    m_started = std::chrono::steady_clock::now();
  }
  _ZYHOSTInfo remote;
  remote.SetHost(serverIp);
  remote.port = serverPort;
  m_transport->ZyConnect(remote, 0);
}

// Takes the lock itself, so callers must have released it. The upcalls therefore store their
// results in a block of their own first, and a woken waiter finds them complete.
void P2PRegisteringNode::SetState(State state) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_state = state;
  }
  m_changed.notify_all();
}

P2PRegisteringNode::State P2PRegisteringNode::Wait(int ms) {
  std::unique_lock<std::mutex> hold(m_lock);
  // Any outcome ends this wait; after a timeout the caller gets kConnecting back. WaitFor instead
  // passes over other states until the one asked for comes.
  m_changed.wait_for(hold, std::chrono::milliseconds(ms), [this] { return m_state != State::kConnecting; });
  return m_state;
}

bool P2PRegisteringNode::WaitFor(State state, int ms) {
  std::unique_lock<std::mutex> hold(m_lock);
  return m_changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_state == state; });
}

P2PRegisteringNode::State P2PRegisteringNode::GetState() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_state;
}

uint32_t P2PRegisteringNode::GetId() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_id;
}

uint32_t P2PRegisteringNode::GetServerId() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_serverId;
}

std::string P2PRegisteringNode::GetStunIp() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_stunIp;
}

uint16_t P2PRegisteringNode::GetStunPort() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_stunPort;
}

std::chrono::microseconds P2PRegisteringNode::GetRegistrationTime() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_took;
}

void P2PRegisteringNode::OnUDPReceiveDataBuf(uint16_t, _RTSHead& head, char* data, int length) {
  if (head.GetClass() == RTS_CONNECT_ACK) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_serverId = head.GetID();
    return;
  }
  if (head.GetClass() != RTS_OCMD || data == nullptr || length < static_cast<int>(kCommandHead)) return;
  const uint16_t code = CommandCode(data, static_cast<std::size_t>(length));
  // After the command code come a four-byte id and then the parameter text. An answer too short
  // for the id is ignored, leaving the state as it was.
  if (code == ZYCMD_SYS_REG_OK && length >= static_cast<int>(kCommandHead + 4)) {
    const uint32_t id = GetU32(data + kCommandHead);
    const ZyCmdPacket text(data + kCommandHead + 4, static_cast<std::size_t>(length) - kCommandHead - 4);
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_id = id;
      m_stunIp = text.GetParam("ServerIP").GetString();
      m_stunPort = text.GetParam("ServerPort").GetUShort();
      m_took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_started);
    }
    SetState(State::kRegistered);
  } else if (code == ZYCMD_SYS_REG_FAIL) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_id = 0;
    }
    SetState(State::kRefused);
  }
}

void P2PRegisteringNode::UpdateUDPStatus(uint32_t, uint32_t, uint16_t status) {
  if (status == NETSTATUS_ACCEPTED) {
    // The server's acknowledgement came first and named it: ask for an id
    // on the new stream session (without waiting).
    const uint32_t server = GetServerId();
    ZyCmdPacket request;
    request.SetParam("MainCmd", "Register");
    std::vector<char> payload(2);
    // Low byte first: a code of 0x0102 would go out as 02 01.
    payload[0] = static_cast<char>(ZYCMD_SYS_REG & 0xFF);
    payload[1] = static_cast<char>(ZYCMD_SYS_REG >> 8);
    const std::string text = request.PacketToString();
    payload.insert(payload.end(), text.begin(), text.end());
    _RTSHead head = MakeControlHead(RTS_OCMD, 0, 0, payload.size());
    if (m_transport->SendNetData(server, 0, head, payload.data(), static_cast<uint16_t>(payload.size()), false) != 0) {
      SetState(State::kFailed);
    }
  } else if (status == NETSTATUS_CONNECT_FAIL) {
    SetState(State::kFailed);
  } else if (status == NETSTATUS_DISCONNECT || status == NETSTATUS_OUT) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_id = 0;
    }
    SetState(State::kLost);
  }
}
