// Fuzz target: server packets, router texts (pipe set-up and removal, peer
// connects, NAT tries, store destinations), connect accepts, test-connect
// results and address replies as a node's manager receives them. The
// registered node has two neighbours, so set-up steps reach its tables and
// are forwarded. Byte 0
// picks the message class (2, 3, 9, 11 or 14), whether the node has an id of
// its own, and the endpoint; the rest is the message after its head. Each
// input is handled on the manager thread before the next one goes in.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "outside/tamsel/TamselTestHooks.h"
#include "routing/wan/EPZembrot.h"
#include "tests/routing/FakeTransport.h"
#include "tests/routing/wan/ManagerTestSupport.h"

namespace {

struct Node {
  explicit Node(uint32_t self) : manager(std::make_unique<EPZembrot>(&host, self, true, &factory)) {
    manager->SetLocalAddressSource([] { return std::vector<std::string>{"192.168.1.2"}; });
    manager->CreateLocalSrv();
    manager->OnUpdateEPStatus(0, 1, 9);
    Neighbours();
  }
  void Neighbours() {
    if (manager->GetSelfZYID() == 0) return;
    manager->OnUpdateEPStatus(65601, 2, 10);
    manager->OnUpdateEPStatus(65603, 3, 10);
  }
  zembrot_test::FakeTransportFactory factory;
  zembrot_test::RecordingHost host;
  std::unique_ptr<EPZembrot> manager;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (LOG_SetSink([](int, std::string_view) {}), true);
  (void)quiet;
  static Node anonymous(0);
  static Node registered(65537);
  if (size < 1 || size - 1 > 0xFFFF - _RTSHead::kSize) return 0;
  static constexpr uint8_t kClasses[] = {2, 3, 9, 11, 14};
  const uint8_t msgClass = kClasses[(data[0] & 0x7) % 5];
  Node& node = (data[0] & 0x8) != 0 ? registered : anonymous;
  const uint32_t epid = (data[0] >> 4) & 0x3;
  zembrot_test::Deliver(*node.manager, epid, msgClass, std::string(reinterpret_cast<const char*>(data + 1), size - 1),
                        65538);
  if (!zembrot_test::Drain(*node.manager)) std::abort();
  // A refusal drops the endpoints: make them again for the next input.
  if (node.manager->TakeSnapshot().endpoints == 0) {
    node.manager->DelSysConnect();
    node.manager->CreateLocalSrv();
    node.Neighbours();
  }
  std::lock_guard<std::mutex> hold(node.factory.lock);
  node.factory.log.clear();
  node.factory.calls.clear();
  return 0;
}
