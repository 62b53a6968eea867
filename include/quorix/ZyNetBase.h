// The abstract transport that the endpoint layer drives, and the owner
// interface of a stream session. Slots keep their order; every transport
// answers each slot as its own header says.
#pragma once

#include <cstdint>
#include <string>

#include "outside/tamsel/ZyCmdPacket.h"
#include "quorix/RTSHead.h"
#include "quorix/ZYHostInfo.h"

class ZyNetBase {
 public:
  virtual ~ZyNetBase() = default;
  // Binds and starts with the local record.
  virtual bool Run(_ZYHOSTInfo& local) = 0;
  virtual int SetNetBaseOption(uint16_t code, ZyCmdPacket& args) = 0;
  // Answers are written into `args`.
  virtual int GetNetBaseOption(uint16_t code, ZyCmdPacket& args) = 0;
  virtual int ZyTestConnect(_ZYHOSTInfo& remote, ZyCmdPacket& command, uint32_t dstId) = 0;
  // Starts connecting; the outcome arrives later as a status upcall.
  virtual int ZyConnect(_ZYHOSTInfo& remote, uint32_t dstId) = 0;
  virtual void ZyReConnect(uint32_t dstId) = 0;
  virtual void ZyDisConnect(uint32_t dstId) = 0;
  // One message; the transport builds the head. `level` is the send level
  // (the substream a stream session carries the frame on).
  virtual int SendNetData(uint32_t dstId, uint16_t level, char* data, uint16_t length, bool block) = 0;
  // One message with a head the caller prepared.
  virtual int SendNetData(uint32_t dstId, uint16_t level, _RTSHead& head, char* data, uint16_t length,
                          bool block) = 0;

 protected:
  ZyNetBase() = default;
  ZyNetBase(const ZyNetBase&) = default;
  ZyNetBase& operator=(const ZyNetBase&) = default;
};

// The owner of stream sessions (ZyTCPSession, and the UDP transports).
class ZyNetInter {
 public:
  virtual ~ZyNetInter() = default;
  // A status code: reserved value (0), destination id, code, peer address and
  // port, peer protocol version (0 from stream sessions).
  virtual void StatusUpdate(uint32_t reserved, uint32_t dstId, uint16_t code, const std::string& ip, uint16_t port,
                            uint32_t version) = 0;
  // Sends one datagram of the stream to the peer at ip:port (a TCP session
  // ignores the address and queues the datagram as one frame).
  virtual void TranslateData(char* ip, uint16_t port, char* datagram, uint16_t length) = 0;
  // One complete frame: level (the substream, or the destination id for LAN
  // sessions), head, frame, length, peer address and port.
  virtual void ReachOnePacket(uint16_t level, _RTSHead& head, char* frame, uint16_t length, const char* ip,
                              uint16_t port) = 0;

 protected:
  ZyNetInter() = default;
  ZyNetInter(const ZyNetInter&) = default;
  ZyNetInter& operator=(const ZyNetInter&) = default;
};
