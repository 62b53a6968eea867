// A transport that records what an endpoint asks of it, and the factory that
// puts it under endpoints in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "routing/EPNode.h"
#include "routing/EPTransportFactory.h"

namespace zembrot_test {

struct FakeCall {
  std::string what;  // "run", "set", "get", "connect", "send", ...
  uint32_t value = 0;
  bool operator==(const FakeCall&) const = default;
};

class FakeTransport final : public ZyNetBase {
 public:
  FakeTransport(std::vector<FakeCall>& calls, bool runs, uint16_t port) : m_calls(calls), m_runs(runs), m_port(port) {}
  ~FakeTransport() override { m_calls.push_back({"deleted", 0}); }

  bool Run(_ZYHOSTInfo& local) override {
    m_calls.push_back({"run", local.type});
    return m_runs;
  }
  int SetNetBaseOption(uint16_t code, ZyCmdPacket& args) override {
    m_calls.push_back({"set", code});
    m_lastArgs = args.PacketToCompactString();
    return 0;
  }
  int GetNetBaseOption(uint16_t code, ZyCmdPacket& args) override {
    m_calls.push_back({"get", code});
    if (code == 20) args.SetParam("Prot", static_cast<unsigned>(m_port));
    return 0;
  }
  int ZyTestConnect(_ZYHOSTInfo&, ZyCmdPacket&, uint32_t dstId) override {
    m_calls.push_back({"test", dstId});
    return 3;
  }
  int ZyConnect(_ZYHOSTInfo&, uint32_t dstId) override {
    m_calls.push_back({"connect", dstId});
    return 4;
  }
  void ZyReConnect(uint32_t dstId) override { m_calls.push_back({"reconnect", dstId}); }
  void ZyDisConnect(uint32_t dstId) override { m_calls.push_back({"disconnect", dstId}); }
  int SendNetData(uint32_t dstId, uint16_t, char*, uint16_t length, bool) override {
    m_calls.push_back({"send", dstId});
    return length;
  }
  int SendNetData(uint32_t dstId, uint16_t, _RTSHead&, char*, uint16_t length, bool) override {
    m_calls.push_back({"sendhead", dstId});
    return length;
  }

  std::string m_lastArgs;

 private:
  std::vector<FakeCall>& m_calls;
  bool m_runs;
  uint16_t m_port;
};

class FakeTransportFactory final : public EPTransportFactory {
 public:
  std::unique_ptr<ZyNetBase> MakeTransport(EPTransportKind kind, EPNode&, uint32_t ownZYID,
                                           uint32_t epid) const override {
    made.push_back({kind, ownZYID, epid});
    auto transport = std::make_unique<FakeTransport>(calls, runs, port);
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
  uint16_t port = 4321;
};

}  // namespace zembrot_test
