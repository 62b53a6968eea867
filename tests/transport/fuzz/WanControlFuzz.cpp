// Fuzz target: received datagrams through the WAN control plane, whose
// owner passes what it gets up to a real (unbound) ZyUDPCenter, so that the
// handlers and the parsers of passed-up messages (texts at offset 11, class
// 14, 333 and 334) meet every byte. The input is a run of
// [u8 selector][u16 length][bytes]; the selector picks the sender and, now
// and then, a timer pass, a local command or a stream frame. Senders have
// addresses that cannot be sent to, so nothing leaves the process.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "outside/tamsel/Log.h"
#include "transport/ControlMessage.h"
#include "transport/wan/ZyUDPCenter.h"
#include "tests/transport/ControlPlaneFakes.h"

namespace {

class PassingOwner : public transport_test::FakeWanOwner {
 public:
  explicit PassingOwner(ZyUDPCenter& center) : m_center(center) {}
  void DoSelfMsg(_RTSHead& head, char* msg, int len, const std::string& ip, uint16_t port) override {
    m_center.DoSelfMsg(head, msg, len, ip, port);
  }

 private:
  ZyUDPCenter& m_center;
};

const char* const kSenders[] = {"peer-a", "peer-b", "stun", "peer-d"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (LOG_SetLevel(LOG_ERROR), true);
  (void)quiet;
  ZyUDPCenterMessage silent;
  ZyUDPCenter center(&silent, 0, 1, 0);
  PassingOwner owner(center);
  ZyUDPCenterBH worker(&owner);
  // A connected system node, an own connect, a test and a reflection server.
  _WANEPInfo server(5, 0, kSenders[0], 1000);
  server.zyid = 7;
  server.state = WANEP_ACKED;
  worker.AddUDPNode(server);
  _WANEPInfo connecting(9, 0, kSenders[1], 1000);
  connecting.state = WANEP_CONNECTING;
  worker.AddUDPNode(connecting);
  worker.AddLeqUDPData(RTS_CONNECT, kSenders[1], 1000, true);
  ZyCmdPacket test;
  test.SetParam("DSTZYID", 7);
  worker.AddLeqUDPData(RTS_SRVCMD, kSenders[0], 1000, test, true);

  transport_test::DriveControlPlane(worker, data, size, kSenders, true,
                                    [&](const std::string& ip, uint16_t port, const char* bytes, std::size_t n) {
                                      ZyUDPData frame(bytes, n, ip, port, ZYUDP_STREAM_FRAME);
                                      worker.HandleItem(frame);
                                    });
  return 0;
}
