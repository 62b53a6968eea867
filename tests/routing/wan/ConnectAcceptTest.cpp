// Which connect accepts (class 9) the WAN transport hands up, with the
// address that answered, so that the manager can tell the router a link is
// up (MainCmd 11): a server's accept when the node dialled without its id
// (it names the server), and an ordinary peer's accept even when the node
// dialled it by id, as a link the router orders does. A server dialled by
// its id stays a status only. Two real transports on loopback, through a
// relay that can lose the first final so that the accept is repeated.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transport/ControlMessage.h"
#include "quorix/NetStatus.h"
#include "stream/testing/UdpRelay.h"
#include "tests/transport/UdpTestSupport.h"

namespace {

using namespace transport_test;

constexpr uint32_t kConnector = 0x10001;

struct AcceptCase {
  const char* what;
  uint32_t acceptor;   // the accepting transport's own id
  uint32_t dialled;    // the id the connector names (0: none)
  bool loseFirstFinal;
  bool goesUp;         // the accept reaches the connector's upcall
  bool sysCon;         // the connector now holds a system connection
};

TEST(ConnectAccept, GoesUpForServersDialledWithoutIdAndForEveryOrdinaryPeer) {
  const AcceptCase cases[] = {
      {"a server dialled without its id", 7, 0, false, true, true},
      {"a server dialled by its id", 7, 7, false, false, false},
      {"the last system id, dialled by it", 0xFFFE, 0xFFFE, false, false, false},
      {"the first ordinary id, dialled by it", 0xFFFF, 0xFFFF, false, true, false},
      {"a peer dialled by its id", 0x20002, 0x20002, false, true, false},
      {"a peer dialled by its id, its accept repeated", 0x20002, 0x20002, true, true, false},
  };
  for (const AcceptCase& c : cases) {
    SCOPED_TRACE(c.what);
    UdpRecorder up, peerUp;
    auto connector = StartCenter(&up, kConnector);
    auto acceptor = StartCenter(&peerUp, c.acceptor);
    ASSERT_TRUE(connector && acceptor);
    UdpRelay relay(UdpSocket::Loopback(connector->ReturnBindPort()), UdpSocket::Loopback(acceptor->ReturnBindPort()),
                   LinkProfile{}, LinkProfile{}, 3);
    if (c.loseFirstFinal) relay.AddDropRule({RelayDirection::AToB, RTS_CONNECT_FIN, 0, 0, 1});
    _ZYHOSTInfo remote = Loopback(relay.PortA());
    connector->ZyConnect(remote, c.dialled);
    // The status names the peer as the connector dialled it.
    ASSERT_TRUE(WaitFor([&] { return up.CountStatus(c.dialled, NETSTATUS_ACCEPTED) == 1; }));
    ASSERT_TRUE(WaitFor([&] { return peerUp.CountStatus(kConnector, NETSTATUS_SUCCESS) == 1; }));
    if (c.loseFirstFinal) {
      // The acceptor repeats its accept until a final comes; the connector,
      // connected already, only answers it.
      ASSERT_TRUE(WaitFor([&] { return relay.Seen(false, RTS_CONNECT_ACK) >= 2 && relay.Seen(true, RTS_CONNECT_FIN) >= 2; }));
    }
    // An accept goes up once: a server's before its status, a peer's found
    // by its id after it (the manager files the peer before it tells the
    // router of the link).
    if (c.goesUp) {
      ASSERT_TRUE(WaitFor([&] { return !up.OfClass(RTS_CONNECT_ACK).empty(); }));
    }
    const std::vector<Received> accepts = up.OfClass(RTS_CONNECT_ACK);
    EXPECT_EQ(accepts.size(), c.goesUp ? 1u : 0u);
    if (c.goesUp && !accepts.empty()) {
      EXPECT_EQ(accepts[0].head.GetID(), c.acceptor);
      EXPECT_EQ(TextOf(accepts[0], _RTSHead::kSize).GetParam("Ip").GetString(), "127.0.0.1");
    }
    EXPECT_EQ(up.CountStatus(c.dialled, NETSTATUS_ACCEPTED), 1);
    EXPECT_EQ(connector->IsSysCon(), c.sysCon);
  }
}

}  // namespace
