// Stand-ins for the transports behind their control planes: they keep what
// the plane sends, reports and passes up, so that tests and fuzz targets drive
// a plane item by item without sockets or threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "quorix/ZyUDPCenterBH.h"
#include "quorix/ZyUDPLanBH.h"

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

}  // namespace transport_test
