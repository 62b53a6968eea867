// One network endpoint of a manager: it owns one transport, made from a host
// record's type code, and hands every upcall of the transport to its manager
// tagged with its endpoint id (EPID). The manager drives the transport only
// through the endpoint's operations.
//
// Upcalls arrive on the transport's threads while the manager calls in, and
// the manager keeps the endpoint alive meanwhile. `m_ownerLock` guards the
// owner pointer alone: upcalls take it shared while they hand up, Detach
// exclusive, so that once Detach returns nothing reaches the owner.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "outside/tamsel/ZyCmdPacket.h"
#include "quorix/TransportUpcalls.h"
#include "quorix/ZYHostInfo.h"
#include "quorix/ZyNetBase.h"
#include "routing/endpoint/EPNodeMessage.h"
#include "routing/endpoint/EPTransportFactory.h"

class EPNode : public ZyTCPClientMessage,
               public ZyTCPSrvMessage,
               public ZyBroadcastMsg,
               public ZyMulticastMsg,
               public ZyUDPLanMessage,
               public ZyUDPCenterMessage {
 public:
  // The WAN manager passes its own node id and the EPID it gave; the LAN
  // manager passes 0 and 0. A null factory means Quorix's transports.
  EPNode(EPNodeMessage* owner, uint32_t ownZYID, uint32_t epid, const EPTransportFactory* factory = nullptr);
  ~EPNode() override;
  EPNode(const EPNode&) = delete;
  EPNode& operator=(const EPNode&) = delete;

  // Makes and starts the transport of host.type. A type that makes none
  // succeeds without one; a second call, or a transport that does not start,
  // fails.
  bool RunNetEP(_ZYHOSTInfo& host);

  // The transport's send and its result; -1 without transport or data.
  int SendNetData(uint32_t dstZYID, uint16_t level, _RTSHead& head, char* data, uint16_t length, bool block);
  int SendNetData(uint32_t dstZYID, uint16_t level, char* data, uint16_t length, bool block);

  int EPConnect(_ZYHOSTInfo& host, uint32_t dstZYID);
  void EPReConnect(uint32_t dstZYID);
  void EPDisConnect(uint32_t dstZYID);
  int TestConnect(_ZYHOSTInfo& host, ZyCmdPacket& packet, uint32_t dstZYID);

  // Option calls; each does nothing without a transport.
  bool UpdateZYID(uint32_t id, ZyCmdPacket& packet);
  void SetStunSrv(ZyCmdPacket& packet);
  void ReleaseEP(ZyCmdPacket& packet);
  void DoTryNAT(ZyCmdPacket& packet);
  uint16_t GetEPListenPort();
  void AddLANInfoGroup(ZyCmdPacket& packet);
  void DelLANInfoGroup(ZyCmdPacket& packet);
  void DoAddPipe(ZyCmdPacket& packet);
  void DoRemPipe(ZyCmdPacket& packet);
  void DoLANInitMacIP(ZyCmdPacket& packet);
  void SetSelZYID(ZyCmdPacket& packet);
  void SetMULNetInfo(ZyCmdPacket& packet);

  // The owner hears nothing more from this endpoint (its manager has taken it
  // out of its table; a sender may still hold it until its send returns).
  void Detach();

  uint16_t GetProto() const { return m_type; }
  uint32_t GetEPID() const { return m_epid; }
  bool HasTransport() const { return m_transport != nullptr; }

  // Upcalls of the six transports.
  void OnTCPReceiveDataBuf(uint16_t level, _RTSHead& head, char* data, uint16_t length) override;
  void OnTCPReceiveDataBuf(uint32_t dstId, char* data, uint16_t length) override;
  void OnTCPConnectFail(uint32_t dstId) override;
  void OnTCPConnectSuccess(uint32_t dstId) override;
  void OnTCPDisconnect(uint32_t dstId) override;
  void OnTCPSrvReceiveBuf(uint32_t dstId, char* data, uint16_t length) override;
  void OnTCPSrvReceiveBuf(uint16_t level, _RTSHead& head, char* data, uint16_t length) override;
  void UpdateTCPSrvStatus(uint32_t zyId, uint16_t status) override;
  void OnBDReceiveDataBuf(uint16_t level, _RTSHead& head, char* data, int length) override;
  void OnMULReceiveDataBuf(uint16_t level, _RTSHead& head, char* data, int length) override;
  void OnUDPLanReceiveDataBuf(uint16_t level, _RTSHead& head, char* data, int length) override;
  void UpdateUDPLanStatus(uint16_t peerIndex, uint32_t epValue, uint16_t status) override;
  void OnUDPReceiveDataBuf(uint16_t level, _RTSHead& head, char* data, int length) override;
  void UpdateUDPStatus(uint32_t dstId, uint32_t epValue, uint16_t status) override;
  // No transport calls these two; kept for callers that address an endpoint
  // as a UDP server.
  virtual void OnUDPSrvReceiveBuf(uint16_t level, _RTSHead& head, char* data, int length);
  virtual void UpdateUDPSrvStatus(uint32_t dstZYID, uint32_t epid, uint16_t status);

 private:
  void HandUp(uint16_t level, _RTSHead& head, char* data, int length);
  void Status(uint32_t dst, uint32_t epid, uint16_t status);
  int SetOption(uint16_t code, ZyCmdPacket& packet);

  uint32_t m_ownZYID;
  uint32_t m_epid;
  uint16_t m_type = 0;
  std::shared_mutex m_ownerLock;
  EPNodeMessage* m_owner;  // not owned
  const EPTransportFactory& m_factory;
  std::unique_ptr<ZyNetBase> m_transport;
};
