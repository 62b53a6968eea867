// Fuzz target: received datagrams through the LAN control plane (a stand-in
// owner keeps what it sends, reports and passes up). The input is a run of
// [u8 selector][u16 length][bytes]; the selector picks the sender and, now
// and then, a check, a local command or a new peer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "outside/tamsel/Log.h"
#include "transport/ControlMessage.h"
#include "transport/lan/ZyUDPLanBH.h"
#include "tests/transport/ControlPlaneFakes.h"

namespace {
const char* const kSenders[] = {"lan-a", "lan-b", "lan-c", "lan-d"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (LOG_SetLevel(LOG_ERROR), true);
  (void)quiet;
  transport_test::FakeLanOwner owner;
  ZyUDPLanBH worker(&owner);
  _LANEPInfo known;
  known.ip = kSenders[0];
  known.port = 1000;
  known.MacIP = "mac-a";
  worker.AddUDPLANode(known);

  transport_test::DriveControlPlane(worker, data, size, kSenders, false,
                                    [&](const std::string& ip, uint16_t port, const char* bytes, std::size_t n) {
                                      _LANEPInfo peer;
                                      peer.ip = ip;
                                      peer.port = port;
                                      peer.MacIP = std::string(bytes, n < 8 ? n : 8);
                                      worker.AddUDPLANode(peer);
                                    });
  return 0;
}
