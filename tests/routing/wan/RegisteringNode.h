// A route-manager node over Quorix's real transports whose host asks the
// server for an id (333) once the server connection is up, as the link API
// does; for tests that run p2psrv's router and several nodes in one process.
// Level-0 payloads the tests write carry a mark so that the host's list of
// messages shows them apart from server packets and router texts.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transport/ControlMessage.h"
#include "quorix/NetStatus.h"
#include "routing/wan/ConPriority.h"
#include "routing/wan/EPZembrot.h"
#include "tests/routing/wan/ManagerTestSupport.h"

namespace zembrot_test {

inline std::string U16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

struct RegisteringNode {
  static inline const std::string kData = "L0:";

  RecordingHost host;
  std::unique_ptr<EPZembrot> manager;

  // Connects to the server at (serverIp, serverPort), UDP first, with the
  // endpoints of the default monitor list (or of `monitorList`, a monitor
  // text, when given); `addresses` stand for the interfaces' addresses.
  void Start(const char* serverIp, uint16_t serverPort, std::vector<std::string> addresses,
             const std::string& monitorList = std::string()) {
    // A level-0 writer waits at most this long for room in a full store.
    manager = std::make_unique<EPZembrot>(&host, 0, true, nullptr, 20000);
    manager->SetLocalAddressSource([addresses] { return addresses; });
    host.onStatus = [this](unsigned id, unsigned short status) {
      if (id != 0 || status != NETSTATUS_ACCEPTED) return;
      std::string request = U16(ZYCMD_SYS_REG) + "MainCmd=Register";
      _ZYPacketInfo info;
      info.type = RTS_OCMD;
      info.id = 0;
      manager->WritePipeData(info, request.data(), static_cast<uint16_t>(request.size()));
    };
    if (!monitorList.empty()) {
      manager->SetMonHostInfoList(monitorList.c_str(), static_cast<unsigned short>(monitorList.size()));
    }
    manager->SetConPriority(CONPRIORITY_UDP);
    ASSERT_TRUE(manager->CreateLocalSrv());
    _ZYHOSTInfo server = Host(serverIp, serverPort, ZYHOST_UDP_CENTER);
    ASSERT_TRUE(manager->AddRemoteHostInfo(server, 0, 1, 0, 0));
    ASSERT_TRUE(manager->CommitRemoteHostInfo(0, false));
  }
  uint32_t Id() { return manager->GetSelfZYID(); }
  bool HasStatus(unsigned id, unsigned short status) {
    for (const auto& s : host.Statuses()) {
      if (s.first == id && s.second == status) return true;
    }
    return false;
  }
  // Level-0 data received on pipes, without its mark.
  std::vector<std::string> PipeData() {
    std::vector<std::string> out;
    for (const std::string& p : host.Payloads()) {
      if (p.compare(0, kData.size(), kData) == 0) out.push_back(p.substr(kData.size()));
    }
    return out;
  }
  int Write(uint32_t pipe, uint16_t type, uint16_t level, const std::string& data) {
    std::string payload = kData + data;
    _ZYPacketInfo info;
    info.type = type;
    info.level = level;
    info.id = pipe;
    return manager->WritePipeData(info, payload.data(), static_cast<uint16_t>(payload.size()));
  }
  // The ids of level-0 messages to `dst` the store still holds.
  std::vector<uint8_t> Held(uint32_t pipe, uint32_t dst) {
    std::lock_guard<std::recursive_mutex> hold(manager->TableLock());
    return manager->Pipes().Stores().GetDataIDListFromNoLostDataBuf(pipe, dst);
  }
  // The pipe tables and stores hold nothing of `pipe`.
  bool Forgot(uint32_t pipe) {
    std::lock_guard<std::recursive_mutex> hold(manager->TableLock());
    return !manager->Pipes().Tables().Knows(pipe) && !manager->Pipes().Stores().HasStore(pipe);
  }
  // The EPID of the endpoint that carries the server session.
  uint32_t ServerEndpoint() { return manager->TakeSnapshot().dstEP.at(0); }
};

}  // namespace zembrot_test
