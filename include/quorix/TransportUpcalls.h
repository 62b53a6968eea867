// Upcall interfaces of the transports, implemented by the endpoint layer, and
// the interface of a TCP connection to its owner. Every method has an empty
// default; calls arrive on the transports' own threads, several at once, and
// the buffers are valid only during the call. A control message is passed
// from its head on, its length counted from the head.
#pragma once

#include <cstdint>

#include "quorix/RTSHead.h"

// A TCP connection (ZyTCPSession) to its owner (ZyTCPServer or ZyTCPClient).
class ZyTCPSessionMessage {
 public:
  virtual ~ZyTCPSessionMessage() = default;
  // One frame of a raw-mode connection: session id, destination id.
  virtual void OnTCPReceiveDataBuf(uint32_t sessionId, uint32_t dstId, char* data, uint16_t length) {
    (void)sessionId, (void)dstId, (void)data, (void)length;
  }
  // A control message (data starts at its head) or a stream frame.
  virtual void OnTCPReceiveDataBuf(uint32_t sessionId, uint16_t level, _RTSHead& head, char* data,
                                   uint16_t length) {
    (void)sessionId, (void)level, (void)head, (void)data, (void)length;
  }
  // The connection broke (once per connection).
  virtual void OnTCPDisconnected(uint32_t sessionId, uint32_t dstId) { (void)sessionId, (void)dstId; }
};

class ZyTCPClientMessage {
 public:
  virtual ~ZyTCPClientMessage() = default;
  virtual void OnTCPReceiveDataBuf(uint16_t level, _RTSHead& head, char* data, uint16_t length) {
    (void)level, (void)head, (void)data, (void)length;
  }
  // Raw mode: destination id, data, length.
  virtual void OnTCPReceiveDataBuf(uint32_t dstId, char* data, uint16_t length) {
    (void)dstId, (void)data, (void)length;
  }
  virtual void OnTCPConnectFail(uint32_t dstId) { (void)dstId; }
  virtual void OnTCPConnectSuccess(uint32_t dstId) { (void)dstId; }
  virtual void OnTCPDisconnect(uint32_t dstId) { (void)dstId; }
};

class ZyTCPSrvMessage {
 public:
  virtual ~ZyTCPSrvMessage() = default;
  // Raw mode: destination id, data, length.
  virtual void OnTCPSrvReceiveBuf(uint32_t dstId, char* data, uint16_t length) {
    (void)dstId, (void)data, (void)length;
  }
  virtual void OnTCPSrvReceiveBuf(uint16_t level, _RTSHead& head, char* data, uint16_t length) {
    (void)level, (void)head, (void)data, (void)length;
  }
  // Node id and status code (NETSTATUS_SUCCESS, NETSTATUS_OUT).
  virtual void UpdateTCPSrvStatus(uint32_t zyId, uint16_t status) { (void)zyId, (void)status; }
};

class ZyUDPCenterMessage {
 public:
  virtual ~ZyUDPCenterMessage() = default;
  virtual void OnUDPReceiveDataBuf(uint16_t level, _RTSHead& head, char* data, int length) {
    (void)level, (void)head, (void)data, (void)length;
  }
  // Destination id, endpoint value, status code.
  virtual void UpdateUDPStatus(uint32_t dstId, uint32_t epValue, uint16_t status) {
    (void)dstId, (void)epValue, (void)status;
  }
};

class ZyUDPLanMessage {
 public:
  virtual ~ZyUDPLanMessage() = default;
  virtual void OnUDPLanReceiveDataBuf(uint16_t level, _RTSHead& head, char* data, int length) {
    (void)level, (void)head, (void)data, (void)length;
  }
  // Peer index, endpoint value, status code.
  virtual void UpdateUDPLanStatus(uint16_t peerIndex, uint32_t epValue, uint16_t status) {
    (void)peerIndex, (void)epValue, (void)status;
  }
};

class ZyBroadcastMsg {
 public:
  virtual ~ZyBroadcastMsg() = default;
  virtual void OnBDReceiveDataBuf(uint16_t level, _RTSHead& head, char* data, int length) {
    (void)level, (void)head, (void)data, (void)length;
  }
};

class ZyMulticastMsg {
 public:
  virtual ~ZyMulticastMsg() = default;
  virtual void OnMULReceiveDataBuf(uint16_t level, _RTSHead& head, char* data, int length) {
    (void)level, (void)head, (void)data, (void)length;
  }
};
