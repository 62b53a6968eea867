// A transport that records what an endpoint asks of it, and the factory that
// puts it under endpoints in tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "routing/endpoint/EPNode.h"
#include "routing/endpoint/EPTransportFactory.h"

namespace zembrot_test {

struct FakeCall {
  std::string what;  // "run", "set", "get", "connect", "send", ...
  uint32_t value = 0;
  bool operator==(const FakeCall&) const = default;
};

// What a fake transport shares with its factory. `log`, when given,
// receives the texts of test connects ("test <text>"), connects ("connect
// <host>:<port> via <epid>"), options set ("set <code> via <epid> <text>")
// and sends ("send <dst> <payload>"); `lock`, when
// given, guards the calls and the log, for transports driven from several
// threads.
struct FakeShared {
  std::mutex* lock = nullptr;
  std::vector<std::string>* log = nullptr;
  int testResult = 3;
  uint32_t epid = 0;
};

class FakeTransport final : public ZyNetBase {
 public:
  FakeTransport(std::vector<FakeCall>& calls, bool runs, uint16_t port, FakeShared shared = FakeShared())
      : m_calls(calls), m_runs(runs), m_port(port), m_shared(shared) {}
  ~FakeTransport() override { Record({"deleted", 0}); }

  bool Run(_ZYHOSTInfo& local) override {
    Record({"run", local.type});
    return m_runs;
  }
  int SetNetBaseOption(uint16_t code, ZyCmdPacket& args) override {
    m_lastArgs = args.PacketToCompactString();
    Record({"set", code}, "set " + std::to_string(code) + " via " + std::to_string(m_shared.epid) + " " + m_lastArgs);
    return 0;
  }
  int GetNetBaseOption(uint16_t code, ZyCmdPacket& args) override {
    Record({"get", code});
    if (code == 20) args.SetParam("Prot", static_cast<unsigned>(m_port));
    return 0;
  }
  int ZyTestConnect(_ZYHOSTInfo&, ZyCmdPacket& packet, uint32_t dstId) override {
    Record({"test", dstId}, "test " + packet.PacketToCompactString());
    return m_shared.testResult;
  }
  int ZyConnect(_ZYHOSTInfo& host, uint32_t dstId) override {
    Record({"connect", dstId},
           "connect " + std::string(host.host) + ":" + std::to_string(host.port) + " via " + std::to_string(m_shared.epid));
    return 4;
  }
  void ZyReConnect(uint32_t dstId) override { Record({"reconnect", dstId}); }
  void ZyDisConnect(uint32_t dstId) override { Record({"disconnect", dstId}); }
  int SendNetData(uint32_t dstId, uint16_t, char*, uint16_t length, bool) override {
    Record({"send", dstId});
    return length;
  }
  int SendNetData(uint32_t dstId, uint16_t, _RTSHead&, char* data, uint16_t length, bool) override {
    Record({"sendhead", dstId}, "send " + std::to_string(dstId) + " " + std::string(data, length));
    return length;
  }

  std::string m_lastArgs;

 private:
  void Record(FakeCall call, std::string line = {}) {
    std::unique_lock<std::mutex> hold;
    if (m_shared.lock != nullptr) hold = std::unique_lock<std::mutex>(*m_shared.lock);
    m_calls.push_back(std::move(call));
    if (m_shared.log != nullptr && !line.empty()) m_shared.log->push_back(std::move(line));
  }

  std::vector<FakeCall>& m_calls;
  bool m_runs;
  uint16_t m_port;
  FakeShared m_shared;
};

// A transport that starts, takes every option and connects nothing, with
// `port` as its listening port; tests derive from it to give its sends the
// behaviour they need.
class QuietTransport : public ZyNetBase {
 public:
  explicit QuietTransport(uint16_t port) : m_port(port) {}
  bool Run(_ZYHOSTInfo&) override { return true; }
  int SetNetBaseOption(uint16_t, ZyCmdPacket&) override { return 0; }
  int GetNetBaseOption(uint16_t code, ZyCmdPacket& args) override {
    if (code == 20) args.SetParam("Prot", static_cast<unsigned>(m_port));
    return 0;
  }
  int ZyTestConnect(_ZYHOSTInfo&, ZyCmdPacket&, uint32_t) override { return 0; }
  int ZyConnect(_ZYHOSTInfo&, uint32_t) override { return -1; }
  void ZyReConnect(uint32_t) override {}
  void ZyDisConnect(uint32_t) override {}
  int SendNetData(uint32_t, uint16_t, char*, uint16_t, bool) override { return -1; }
  int SendNetData(uint32_t, uint16_t, _RTSHead&, char*, uint16_t, bool) override { return -1; }

 private:
  const uint16_t m_port;
};

class FakeTransportFactory final : public EPTransportFactory {
 public:
  std::unique_ptr<ZyNetBase> MakeTransport(EPTransportKind kind, EPNode&, uint32_t ownZYID,
                                           uint32_t epid) const override {
    std::lock_guard<std::mutex> hold(lock);
    made.push_back({kind, ownZYID, epid});
    const bool starts = runs && (kind != EPTransportKind::TCPClient || tcpClientRuns);
    auto transport = std::make_unique<FakeTransport>(calls, starts, port,
                                                     FakeShared{&lock, &log, testResult, epid});
    last = transport.get();
    return transport;
  }

  struct Made {
    EPTransportKind kind;
    uint32_t ownZYID;
    uint32_t epid;
  };
  mutable std::vector<Made> made;
  mutable std::vector<FakeCall> calls;
  mutable FakeTransport* last = nullptr;
  bool runs = true;
  bool tcpClientRuns = true;
  int testResult = 3;
  uint16_t port = 4321;
  // Guards `made`, `calls` and `log` for factories shared with a manager's
  // threads; take it to read them while the manager runs.
  mutable std::mutex lock;
  mutable std::vector<std::string> log;
};

}  // namespace zembrot_test
