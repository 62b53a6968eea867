// Stand-ins for the transports behind their control planes: they keep what
// the plane sends, reports and passes up, so that tests and fuzz targets drive
// a plane item by item without sockets or threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "transport/ControlMessage.h"
#include "transport/wan/ZyUDPCenterBH.h"
#include "transport/lan/ZyUDPLanBH.h"

namespace transport_test {

struct SentControl {
  std::string ip;
  uint16_t port;
  uint8_t msgClass;
  uint16_t index;
  std::vector<char> payload;
};

struct ReportedStatus {
  uint32_t first;
  uint32_t id;
  uint16_t status;
  std::string ip;
  uint16_t port;
};

class FakeControlOwner {
 public:
  std::vector<SentControl> Sent() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_sent;
  }
  std::vector<ReportedStatus> Reports() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_reports;
  }
  std::vector<std::vector<char>> PassedUp() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_passedUp;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_sent.clear();
    m_reports.clear();
    m_passedUp.clear();
  }

 protected:
  void KeepSent(const std::string& ip, uint16_t port, uint8_t msgClass, uint16_t index, const char* payload,
                std::size_t n) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_sent.push_back({ip, port, msgClass, index, payload ? std::vector<char>(payload, payload + n) : std::vector<char>()});
  }
  void KeepReport(uint32_t first, uint32_t id, uint16_t status, const std::string& ip, uint16_t port) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_reports.push_back({first, id, status, ip, port});
  }
  void KeepPassedUp(const char* msg, int len) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_passedUp.emplace_back(msg, msg + len);
  }

 private:
  std::mutex m_lock;
  std::vector<SentControl> m_sent;
  std::vector<ReportedStatus> m_reports;
  std::vector<std::vector<char>> m_passedUp;
};

class FakeWanOwner : public ZyUDPCenterBHOwner, public FakeControlOwner {
 public:
  int SendControlMessage(const std::string& ip, uint16_t port, uint8_t msgClass, uint16_t index, const char* payload,
                         std::size_t n) override {
    KeepSent(ip, port, msgClass, index, payload, n);
    return 0;
  }
  void StatusUpdate(uint32_t first, uint32_t dstId, uint16_t status, const std::string& ip, uint16_t port,
                    uint32_t) override {
    KeepReport(first, dstId, status, ip, port);
  }
  void DoSelfMsg(_RTSHead&, char* msg, int len, const std::string&, uint16_t) override { KeepPassedUp(msg, len); }
  void RemoveRTSession(const std::string&, uint16_t) override {}
  uint16_t GetMyNatPort() override { return 0; }
  uint32_t GetOwnID() const override { return ownId; }

  uint32_t ownId = 0;
};

class FakeLanOwner : public ZyUDPLanBHOwner, public FakeControlOwner {
 public:
  int SendControlMessage(const std::string& ip, uint16_t port, uint8_t msgClass, uint16_t index, const char* payload,
                         std::size_t n) override {
    KeepSent(ip, port, msgClass, index, payload, n);
    return 0;
  }
  void StatusUpdate(uint32_t first, uint32_t lanId, uint16_t status, const std::string& ip, uint16_t port,
                    uint32_t) override {
    KeepReport(first, lanId, status, ip, port);
  }
  void DoSelfMsg(_RTSHead&, char* msg, int len, const std::string&, uint16_t, uint16_t) override {
    KeepPassedUp(msg, len);
  }
  void RemoveRTSession(const std::string&, uint16_t) override {}
};

// Drives a control plane with a fuzz input: a run of [u8 selector][u16
// length][bytes] (the last one cut to what is left). The selector's low bits
// pick one of four senders and two ports; bits 3-5 pick a resend pass (0), a
// keep-alive pass (1), a local command 12 or 16 (2), `extra` (3) or, else,
// the bytes as a received datagram, classified as the transport does.
template <typename Worker, typename Extra>
void DriveControlPlane(Worker& worker, const uint8_t* data, std::size_t size, const char* const (&senders)[4],
                       bool testSubstream, Extra extra) {
  std::size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t selector = data[at];
    const std::size_t length = data[at + 1] | (data[at + 2] << 8);
    at += 3;
    const std::size_t n = length < size - at ? length : size - at;
    const char* bytes = reinterpret_cast<const char*>(data + at);
    at += n;
    const std::string ip = senders[selector & 3];
    const uint16_t port = (selector & 4) ? 1000 : 2000;
    switch ((selector >> 3) & 7) {
      case 0:
        worker.CheckLeqPacket();
        break;
      case 1:
        worker.CheckChildren();
        break;
      case 2: {
        ZyUDPData command(nullptr, 0, ip, port, (selector & 0x40) ? 12 : 16);
        worker.HandleItem(command);
        break;
      }
      case 3:
        extra(ip, port, bytes, n);
        break;
      default: {
        const ZyPrefixInfo prefix = ClassifyPrefix(bytes, n, testSubstream);
        if (prefix.kind != ZyPrefixKind::Control) break;
        ZyUDPData item(bytes + 4, prefix.length - 4, ip, port, ZYUDP_RECEIVED);
        worker.HandleItem(item);
        break;
      }
    }
  }
}

}  // namespace transport_test
