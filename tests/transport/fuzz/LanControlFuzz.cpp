// Fuzz target: received datagrams through the LAN control plane (a stand-in
// owner keeps what it sends, reports and passes up). The input is a run of
// [u8 selector][u16 length][bytes]; the selector picks the sender and, now
// and then, a check, a local command or a new peer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "outside/tamsel/Log.h"
#include "quorix/ControlMessage.h"
#include "quorix/ZyUDPLanBH.h"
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

  std::size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t selector = data[at];
    const std::size_t length = data[at + 1] | (data[at + 2] << 8);
    at += 3;
    const std::size_t n = length < size - at ? length : size - at;
    const char* bytes = reinterpret_cast<const char*>(data + at);
    at += n;
    const std::string ip = kSenders[selector & 3];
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
      case 3: {
        _LANEPInfo peer;
        peer.ip = ip;
        peer.port = port;
        peer.MacIP = std::string(bytes, n < 8 ? n : 8);
        worker.AddUDPLANode(peer);
        break;
      }
      default: {
        const ZyPrefixInfo prefix = ClassifyPrefix(bytes, n, false);
        if (prefix.kind != ZyPrefixKind::Control) break;
        ZyUDPData item(bytes + 4, prefix.length - 4, ip, port, ZYUDP_RECEIVED);
        worker.HandleItem(item);
        break;
      }
    }
  }
  return 0;
}
