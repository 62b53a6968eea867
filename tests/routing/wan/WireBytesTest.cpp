// The WAN manager's messages on the wire, byte by byte, against a plain UDP
// socket that plays the server or a peer: the node's registration request
// and its local-address report as they leave, a 334 and a router text
// composed by hand as they arrive, and pipe frames over the real transport
// (sequence 1 on route 1, level-0 data and the 17-byte acknowledgement both
// ways). The node's own reader never sees what its writer made.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "quorix/NetOptions.h"
#include "routing/wan/ConPriority.h"
#include "routing/wan/EPZembrot.h"
#include "tests/routing/wan/ManagerTestSupport.h"
#include "tests/routing/wan/RawWanPeer.h"

namespace {

using namespace zembrot_test;
using transport_test::WaitFor;
using Statuses = std::vector<std::pair<unsigned, unsigned short>>;

constexpr uint32_t kServer = 5;
constexpr int kWaitMs = 5000;

// The bytes after a command's code travel scrambled: byte i XORed with the
// keystream of the stream key 0x5A, whose first bytes are these (written
// out from the keystream's definition, not from the library's encoder).
constexpr unsigned char kKeystream[] = {
    0xD4, 0x75, 0x6B, 0x98, 0xE2, 0xDD, 0x10, 0x5D, 0x5F, 0x37, 0x77, 0xEE, 0x06, 0xB8, 0x4B, 0xAB, 0x05, 0xB6, 0x6C, 0x49, 0xE3, 0x8A, 0xCE, 0x20, 0x1E, 0xA0, 0x6D, 0x73, 0x27, 0x07, 0xF2, 0x0F, 0x5C, 0xC4, 0xA5, 0xAF, 0xBE, 0xB7, 0x10, 0x57, 0x87, 0x46, 0x4F, 0xC5, 0xE3, 0x64, 0x4D, 0x63, 0xD9, 0x27, 0xE9, 0xE0, 0x17, 0x76, 0xBA, 0x4C, 0x7A, 0x45, 0x6B, 0xF6, 0x45, 0xA7, 0x4D, 0x88};

// Scrambling and unscrambling are the same XOR.
Bytes Scrambled(Bytes bytes) {
  EXPECT_LE(bytes.size(), sizeof kKeystream);
  for (std::size_t i = 0; i < bytes.size() && i < sizeof kKeystream; ++i) bytes[i] ^= kKeystream[i];
  return bytes;
}

// A frame of class 3 from `id`: head (class 3, level 0, version 2, index 0,
// length), the u16 code, then `rest` scrambled.
Bytes CommandFrame(uint32_t id, uint16_t code, const Bytes& rest) {
  Bytes frame = {0x32, 0x00, 0x00};
  PutU16(frame, static_cast<uint16_t>(9 + 2 + rest.size()));
  PutU32(frame, id);
  PutU16(frame, code);
  const Bytes scrambled = Scrambled(rest);
  frame.insert(frame.end(), scrambled.begin(), scrambled.end());
  return frame;
}

using WireBytesTest = ConPriorityTest;

TEST_F(WireBytesTest, RegistrationRequestAcceptanceAndRouterTextsByteByByte) {
  RawWanPeer server;
  ASSERT_NE(server.Port(), 0);
  RecordingHost host;
  EPZembrot node(&host, 0, true);
  node.SetLocalAddressSource([] { return std::vector<std::string>{}; });  // a short report
  node.DelSysConnect();
  node.SetConPriority(CONPRIORITY_UDP);
  ASSERT_TRUE(node.CreateLocalSrv());  // three UDP endpoints: three tests
  _ZYHOSTInfo address = Host("127.0.0.1", server.Port(), ZYHOST_UDP_CENTER);
  ASSERT_TRUE(node.AddRemoteHostInfo(address, 0, 1, 0, 0));
  ASSERT_TRUE(node.CommitRemoteHostInfo(0, false));

  // The first test connect is echoed; its endpoint connects.
  const std::optional<WireDatagram> test = server.WaitControl(RTS_SRVCMD, kWaitMs);
  ASSERT_TRUE(test);
  const uint16_t nodePort = test->fromPort;
  const ZyCmdPacket tested(reinterpret_cast<const char*>(test->ControlPayload().data()),
                           test->ControlPayload().size());
  EXPECT_EQ(tested.GetParam("MainCmd").GetInt(), 14);
  EXPECT_EQ(tested.GetParam("DATAID").GetUShort(), 1);
  server.SendControl(nodePort, RTS_SRVCMD, 0, 0, test->ControlPayload());
  const std::optional<WireDatagram> connect = server.WaitControl(RTS_CONNECT, kWaitMs, nodePort);
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->ControlId(), 0u);
  server.SendControl(nodePort, RTS_CONNECT_ACK, connect->ControlIndex(), kServer);
  ASSERT_TRUE(server.WaitControl(RTS_CONNECT_FIN, kWaitMs, nodePort));
  ASSERT_TRUE(WaitFor([&] { return host.Statuses() == Statuses{{0, 9}}; }, kWaitMs));
  ASSERT_TRUE(WaitFor([&] { return node.TakeSnapshot().sysZYID == kServer; }, kWaitMs));

  // The caller's registration request leaves as one stream datagram of one
  // chunk: seq 1, word (4 + 9 + 2 + text) << 4, head of class 3 without id,
  // 333, the text scrambled.
  const std::string request = "Name=cam\r\n";
  std::string payload = std::string("\x4D\x01", 2) + request;
  _ZYPacketInfo info;
  info.level = 0;
  info.type = RTS_OCMD;
  info.id = 0;
  info.sendLevel = 0;
  ASSERT_EQ(node.WritePipeData(info, payload.data(), static_cast<uint16_t>(payload.size())), 0);
  std::optional<WireFrame> sent = server.NextFrame(nodePort, kWaitMs);
  ASSERT_TRUE(sent);
  EXPECT_EQ(HexOf(sent->datagram), "01 00 90 01 32 00 00 15 00 00 00 00 00 4D 01 " + HexOf(Scrambled(BytesOf(request))));
  server.AckStream(nodePort, sent->seq, kServer);

  // The acceptance, written by hand: 334, the new id 0x00012345, a text
  // with an empty "ServerIP" and port 0.
  constexpr uint32_t kNewId = 0x00012345;
  const std::string stun = "ServerIP=\r\nServerPort=0\r\n";
  Bytes accepted = {0x45, 0x23, 0x01, 0x00};
  const Bytes stunBytes = BytesOf(stun);
  accepted.insert(accepted.end(), stunBytes.begin(), stunBytes.end());
  const Bytes frame334 = CommandFrame(kServer, 334, accepted);
  ASSERT_EQ(HexOf(Bytes(frame334.begin(), frame334.begin() + 15)), "32 00 00 28 00 05 00 00 00 4E 01 91 56 6A 98");
  server.SendStream(nodePort, 1, frame334);

  // The node's tables and what its host hears: the 334 at offset 9, then
  // the text.
  ASSERT_TRUE(WaitFor([&] { return node.GetSelfZYID() == kNewId; }, kWaitMs));
  ASSERT_TRUE(WaitFor([&] { return !host.Data().empty(); }, kWaitMs));
  // (The transport hands a command frame up with a NUL after it.)
  const std::string toHost = host.Data().at(0);
  ASSERT_EQ(toHost.size(), 9u + 2 + stun.size() + 1) << HexOf(BytesOf(toHost));
  EXPECT_EQ(HexOf(BytesOf(toHost.substr(9, 2))), "4E 01");
  EXPECT_EQ(toHost.substr(11), stun + '\0');
  const EPZembrot::Snapshot s = node.TakeSnapshot();
  EXPECT_EQ(s.selfZYID, kNewId);
  EXPECT_EQ(s.sysZYID, kServer);
  EXPECT_EQ(s.srvIP, "127.0.0.1");
  EXPECT_EQ(s.srvPort, server.Port());
  ASSERT_EQ(s.sysRouter.count(0), 1u);
  EXPECT_EQ(s.dstEP.at(0), s.sysRouter.at(0));

  // The two endpoints that are not the server connection take the
  // remembered server as their reflection server and ask it under the new
  // id.
  std::set<uint16_t> asking;
  while (asking.size() < 2) {
    const std::optional<WireDatagram> query = server.WaitControl(RTS_NATQUERY, kWaitMs);
    ASSERT_TRUE(query) << asking.size() << " endpoints asked";
    EXPECT_NE(query->fromPort, nodePort);
    EXPECT_EQ(query->ControlId(), kNewId);
    asking.insert(query->fromPort);
  }

  // The local-address report goes to the router under the new id: seq 2,
  // head id 0x00012345, 101, a text with MainCmd 16.
  std::optional<WireFrame> report = server.NextFrame(nodePort, kWaitMs);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->seq, 2);
  ASSERT_GE(report->bytes.size(), 11u);
  EXPECT_EQ(HexOf(Bytes(report->bytes.begin(), report->bytes.begin() + 3)), "32 00 00");
  EXPECT_EQ(HexOf(Bytes(report->bytes.begin() + 5, report->bytes.begin() + 11)), "45 23 01 00 65 00");
  const Bytes reportText = Scrambled(Bytes(report->bytes.begin() + 11, report->bytes.end()));
  const ZyCmdPacket reported(reinterpret_cast<const char*>(reportText.data()), reportText.size());
  EXPECT_EQ(reported.GetParam("MainCmd").GetInt(), 16);
  EXPECT_EQ(reported.GetParam("ZYID").GetUInt(), kNewId);
  EXPECT_EQ(reported.GetParam("LOCALCNT").GetInt(), 0);
  server.AckStream(nodePort, report->seq, kServer);

  // A router text written by hand: 101, "MAINID" the node, MainCmd 7: the
  // host hears status 13 for the pipe and nothing else.
  const Bytes run = BytesOf("MAINID=74565\r\nMainCmd=7\r\nPIPEID=4660\r\n");
  server.SendStream(nodePort, 2, CommandFrame(kServer, 101, run));
  ASSERT_TRUE(WaitFor([&] { return host.Statuses().size() == 2; }, kWaitMs));
  ASSERT_TRUE(Drain(node));
  EXPECT_EQ(host.Statuses(), (Statuses{{0, 9}, {0x1234, 13}}));
  EXPECT_EQ(host.Data().size(), 1u);
}

// A node with its own id whose first local endpoint a raw peer connects to;
// the peer then reads and writes the node's pipe frames.
class PipeOnTheWireTest : public WireBytesTest {
 protected:
  static constexpr uint32_t kNode = 0x00010001;
  static constexpr uint32_t kPeer = 0x00020002;

  void SetUp() override {
    WireBytesTest::SetUp();
    node = std::make_unique<EPZembrot>(&host, kNode, true);
    ASSERT_TRUE(node->CreateLocalSrv());
    const EPZembrot::Snapshot s = node->TakeSnapshot();
    ASSERT_FALSE(s.localPorts.empty());
    nodePort = s.localPorts[0].port;
    nodeEPID = s.localPorts[0].EPID;
    peer.SendControl(nodePort, RTS_CONNECT, 77, kPeer);
    const std::optional<WireDatagram> ack = peer.WaitControl(RTS_CONNECT_ACK, kWaitMs, nodePort);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->ControlIndex(), 77);
    EXPECT_EQ(ack->ControlId(), kNode);
    peer.SendControl(nodePort, RTS_CONNECT_FIN, 77, kPeer);
    ASSERT_TRUE(WaitFor([&] { return node->TakeSnapshot().dstEP.count(kPeer) == 1; }, kWaitMs));
  }
  void TearDown() override {
    node.reset();
    WireBytesTest::TearDown();
  }
  int Write(uint32_t pipe, uint16_t level, const std::string& text) {
    _ZYPacketInfo info;
    info.level = level;
    info.id = pipe;
    info.type = RTS_DATA;
    info.sendLevel = 0;
    std::string copy = text;
    return node->WritePipeData(info, copy.data(), static_cast<uint16_t>(copy.size()));
  }
  // The router's MainCmd 7 for `pipe`, and the host's status 13 for it.
  void Runs(uint32_t pipe) {
    HandRouterText(*node, PipeRunsText(kNode, pipe));
    ASSERT_TRUE(WaitFor([&] {
      for (const auto& [id, status] : host.Statuses()) {
        if (id == pipe && status == 13) return true;
      }
      return false;
    }, kWaitMs));
  }
  std::vector<uint8_t> Held(uint32_t pipe) {
    std::lock_guard<std::recursive_mutex> tables(node->TableLock());
    return node->Pipes().Stores().GetDataIDListFromNoLostDataBuf(pipe, kPeer);
  }

  RawWanPeer peer;
  RecordingHost host;
  std::unique_ptr<EPZembrot> node;
  uint16_t nodePort = 0;
  uint32_t nodeEPID = 0;
};

TEST_F(PipeOnTheWireTest, TheOriginsFramesAndThePeersAcknowledgement) {
  constexpr uint32_t kPipe = 0x01020304;
  // The pipe [peer, node] on route 1: the set-up step as the peer, its
  // destination, forwards it (handed up by the endpoint the peer reached),
  // then the router's 7.
  const char code[2] = {static_cast<char>(ZYCMD_ROUTER_TEXT), 0};
  Deliver(*node, nodeEPID, RTS_OCMD, std::string(code, 2) + SetUpStepText(kPipe, 1, {kPeer, kNode}, 1), kPeer);
  ASSERT_TRUE(WaitFor([&] { return SendsOnPipe(*node, kPipe); }, kWaitMs));
  Runs(kPipe);
  ASSERT_EQ(Write(kPipe, 1, "AB"), 0);
  ASSERT_EQ(Write(kPipe, 0, "Z"), 0);
  std::optional<WireFrame> first = peer.NextFrame(nodePort, kWaitMs);
  std::optional<WireFrame> second = peer.NextFrame(nodePort, kWaitMs);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->seq, 1);
  EXPECT_EQ(HexOf(Bytes(first->datagram.begin(), first->datagram.begin() + 2)), "01 00");
  // Class 5, level 1, version 2; sequence 1 on route 1 (0x3001); length
  // 11; the pipe id; the payload.
  EXPECT_EQ(HexOf(first->bytes), "56 01 30 0B 00 04 03 02 01 41 42");
  // Level 0: index 0x3000, length 18, data id 1, destination 0, the payload.
  EXPECT_EQ(HexOf(second->bytes), "52 00 30 12 00 04 03 02 01 01 00 00 00 00 00 00 00 5A");
  peer.AckStream(nodePort, peer.LastSeq(nodePort), kPeer);
  EXPECT_EQ(Held(kPipe), (std::vector<uint8_t>{1}));

  // The peer's acknowledgement, written by hand: route 1 without bit 12
  // (0x2000), length 17, data id 1, the acknowledging node.
  Bytes ack = {0x52, 0x00, 0x20, 0x11, 0x00, 0x04, 0x03, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00};
  PutU32(ack, kPeer);
  ASSERT_EQ(ack.size(), 17u);
  peer.SendStream(nodePort, 1, ack);
  EXPECT_TRUE(WaitFor([&] { return Held(kPipe).empty(); }, kWaitMs));
  ASSERT_TRUE(Drain(*node));
  EXPECT_TRUE(host.Data().empty());  // an acknowledgement is not delivered
}

TEST_F(PipeOnTheWireTest, LevelZeroDataFromThePeerIsDeliveredAndAcknowledgedOnTheWire) {
  constexpr uint32_t kPipe = 0x0A0B0C0D;
  // The pipe [node, peer] on route 1: the router hands the node, its
  // destination, the set-up step, which the node forwards to the peer on
  // its stream (the frame before the acknowledgements below); then the 7.
  HandRouterText(*node, SetUpStepText(kPipe, 1, {kNode, kPeer}));
  std::optional<WireFrame> step = peer.NextFrame(nodePort, kWaitMs);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->seq, 1);
  // Class 3, level 0, version 2, index 0; the pipe id; the code 101 (the
  // text after it travels scrambled).
  ASSERT_GE(step->bytes.size(), 11u);
  EXPECT_EQ(HexOf(Bytes(step->bytes.begin(), step->bytes.begin() + 3)), "32 00 00");
  EXPECT_EQ(HexOf(Bytes(step->bytes.begin() + 5, step->bytes.begin() + 11)), "0D 0C 0B 0A 65 00");
  peer.AckStream(nodePort, step->seq, kPeer);
  Runs(kPipe);
  // Data id 1, every destination, "Z"; then a repeat of it.
  const Bytes data = {0x52, 0x00, 0x30, 0x12, 0x00, 0x0D, 0x0C, 0x0B, 0x0A,
                      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5A};
  peer.SendStream(nodePort, 1, data);
  ASSERT_TRUE(WaitFor([&] { return host.Data().size() == 1; }, kWaitMs));
  EXPECT_EQ(host.Payloads().at(0), "Z");
  std::optional<WireFrame> ack = peer.NextFrame(nodePort, kWaitMs);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->seq, 2);  // after the forwarded step
  // The acknowledgement: route 1 (0x2000), length 17, data id 1, the node.
  EXPECT_EQ(HexOf(ack->bytes), "52 00 20 11 00 0D 0C 0B 0A 01 00 00 00 01 00 01 00");
  EXPECT_EQ(HexOf(ack->datagram), "02 00 50 01 " + HexOf(ack->bytes));

  // The repeat (a resend after a lost acknowledgement) is acknowledged
  // again and not delivered.
  peer.SendStream(nodePort, 2, data);
  std::optional<WireFrame> again = peer.NextFrame(nodePort, kWaitMs);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes, ack->bytes);
  ASSERT_TRUE(Drain(*node));
  EXPECT_EQ(host.Data().size(), 1u);
}

}  // namespace
