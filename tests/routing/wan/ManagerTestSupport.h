// A recording host for WAN manager tests and helpers that drive a manager
// through its upcalls and wait for its thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quorix/NetOptions.h"
#include "quorix/RTSHead.h"
#include "routing/wan/ConPriority.h"
#include "routing/wan/EPZembrot.h"
#include "routing/ZembrotSettings.h"
#include "tests/transport/TransportTestSupport.h"

namespace zembrot_test {

// Records what the manager hands up; thread-safe. `onStatus`, when set, runs
// on the calling thread for each status (a test may block it there).
class RecordingHost final : public EPZembrotMessage {
 public:
  void OnUpdatePipeStatus(unsigned id, unsigned short status) override {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_statuses.emplace_back(id, status);
    }
    if (onStatus) onStatus(id, status);
  }
  void OnReceivePipeData(_RTSHead& head, char* data, unsigned short len) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_heads.push_back(head);
    m_data.emplace_back(data, len);
  }

  std::vector<std::pair<unsigned, unsigned short>> Statuses() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_statuses;
  }
  // The payloads (after the 9 bytes of room) of the messages received.
  std::vector<std::string> Payloads() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<std::string> payloads;
    for (const std::string& d : m_data) payloads.push_back(d.size() >= 9 ? d.substr(9) : std::string());
    return payloads;
  }
  // The whole data of each message received.
  std::vector<std::string> Data() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_data;
  }
  // The heads of the messages received, in the same order.
  std::vector<_RTSHead> Heads() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_heads;
  }
  std::function<void(unsigned, unsigned short)> onStatus;

 private:
  std::mutex m_lock;
  std::vector<std::pair<unsigned, unsigned short>> m_statuses;
  std::vector<_RTSHead> m_heads;
  std::vector<std::string> m_data;
};

// Changes the route manager's settings for a test and restores them after.
class ScopedZembrotSettings {
 public:
  explicit ScopedZembrotSettings(const std::function<void(ZembrotSettings&)>& change)
      : m_saved(GetZembrotSettings()) {
    ZembrotSettings s = m_saved;
    change(s);
    SetZembrotSettings(s);
  }
  ~ScopedZembrotSettings() { SetZembrotSettings(m_saved); }
  ScopedZembrotSettings(const ScopedZembrotSettings&) = delete;
  ScopedZembrotSettings& operator=(const ScopedZembrotSettings&) = delete;

 private:
  ZembrotSettings m_saved;
};

// A test that starts and ends with the process-wide connect priority unset
// (the first manager to set it otherwise decides it for the process).
class ConPriorityTest : public ::testing::Test {
 protected:
  void SetUp() override { g_nConPriority = CONPRIORITY_UNSET; }
  void TearDown() override { g_nConPriority = CONPRIORITY_UNSET; }
};

// Queues a harmless status (code 16) for a marker destination and waits until
// the manager thread has handled it, so everything queued before it is done.
// A status passes queued media: the marker goes once the manager thread has
// taken every pipe message out of its queue. A marker queued before a refusal
// or DelSysConnect was handled belongs to the old generation and is dropped:
// a new one follows. Two markers go one after the other: the manager thread
// hands the host what an item (or a call of the test's) queued for it after
// the item, so once the second marker is handled the host has heard all of
// it.
inline bool Drain(EPZembrot& manager) {
  static std::atomic<uint32_t> marker{0x7F000000};
  if (!transport_test::WaitFor([&] { return manager.TakeSnapshot().queue.queuedBytes == 0; }, 30000)) return false;
  for (int markers = 0; markers < 2; ++markers) {
    bool handled = false;
    for (int attempt = 0; attempt < 50 && !handled; ++attempt) {
      const uint32_t dst = ++marker;
      manager.OnUpdateEPStatus(dst, 0, 16);
      handled = transport_test::WaitFor([&] { return manager.TakeSnapshot().conState.count(dst) != 0; }, 100);
    }
    if (!handled) return false;
  }
  return true;
}

// A message of class `msgClass` whose payload is `text`, as an endpoint hands
// it up (the head followed by the payload).
inline void Deliver(EPZembrot& manager, uint32_t epid, uint8_t msgClass, const std::string& text, uint32_t id = 0) {
  _RTSHead head;
  head.SetKind(msgClass, 0, kRTSProtocolVersion);
  head.SetLength(static_cast<uint16_t>(9 + text.size()));
  head.SetID(id);
  std::string data(9, '\0');
  head.ToBytes(data.data());
  data += text;
  manager.OnReceiveData(epid, 0, head, data.data(), static_cast<uint16_t>(data.size()));
}

// A router text as the server hands it to a node: class 3, the code 101 and
// the text, through the server's endpoint (EPID 0).
inline void HandRouterText(EPZembrot& node, const std::string& text) {
  const char code[2] = {static_cast<char>(ZYCMD_ROUTER_TEXT & 0xFF), static_cast<char>(ZYCMD_ROUTER_TEXT >> 8)};
  Deliver(node, 0, RTS_OCMD, std::string(code, 2) + text);
}

// MainCmd 5 for `pipe` on `route` along `path` (destination first, origin
// last), addressed to path[pos]: at 0 as the router hands it to the
// destination, further on as the previous node forwards it.
inline std::string SetUpStepText(uint32_t pipe, uint32_t route, const std::vector<uint32_t>& path, unsigned pos = 0) {
  std::string text = "MAINID=" + std::to_string(path.at(pos)) + ";MainCmd=5;ZYSIZE=" + std::to_string(path.size()) +
                     ";PIPEID=" + std::to_string(pipe) + ";DSTZYID=" + std::to_string(path.front()) +
                     ";Pos=" + std::to_string(pos) + ";ZYID=" + std::to_string(path.back()) +
                     ";ROUNTID=" + std::to_string(route);
  for (std::size_t i = 0; i < path.size(); ++i) text += ";ZYID" + std::to_string(i) + "=" + std::to_string(path[i]);
  return text;
}

// MainCmd 7: the router tells an end of `pipe` that it runs.
inline std::string PipeRunsText(uint32_t node, uint32_t pipe) {
  return "MAINID=" + std::to_string(node) + ";MainCmd=7;PIPEID=" + std::to_string(pipe);
}

// Whether `origin` sends on `pipe` (its set-up step has reached it).
inline bool SendsOnPipe(EPZembrot& origin, uint32_t pipe) {
  std::lock_guard<std::recursive_mutex> tables(origin.TableLock());
  return origin.Pipes().Tables().FindPipeRunRountID(pipe);
}

inline _ZYHOSTInfo Host(const char* address, uint16_t port, uint16_t type) {
  _ZYHOSTInfo host;
  host.SetHost(address);
  host.port = port;
  host.type = type;
  return host;
}

// A manager with one WAN UDP endpoint of its own (Quorix's transport, any
// free port); `storeWaitMs` bounds a level-0 writer's wait for room.
struct UdpManager {
  explicit UdpManager(uint32_t id, uint32_t storeWaitMs = CNoLostDataBug::kDefaultWaitMs)
      : manager(&host, id, true, nullptr, storeWaitMs) {
    const std::string list = "UDPSize=0\r\nTCPSize=0\r\n";
    manager.SetMonHostInfoList(list.c_str(), static_cast<unsigned short>(list.size()));
    manager.CreateLocalSrv();
  }
  uint16_t Port() {
    const EPZembrot::Snapshot s = manager.TakeSnapshot();
    return s.localPorts.size() == 1 ? s.localPorts[0].port : 0;
  }
  RecordingHost host;
  EPZembrot manager;
};

// `from` connects to node `toId` at a port of 127.0.0.1 (a relay's on the
// way, or the node's own).
inline bool ConnectThrough(UdpManager& from, uint32_t toId, uint16_t port) {
  _ZYHOSTInfo address = Host("127.0.0.1", port, ZYHOST_UDP_CENTER);
  from.manager.AddRemoteHostInfo(address, 0, 1, toId, 0);
  return from.manager.CommitRemoteHostInfo(toId, false);
}

}  // namespace zembrot_test
