// ZyTCPClient to ZyTCPServer on loopback: the handshake, stream sessions on
// both ends, registration (333/334/335), the server's options and tables,
// raw mode, and what happens when a peer goes away or misbehaves.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "transport/ControlMessage.h"
#include "quorix/NetOptions.h"
#include "quorix/NetStatus.h"
#include "quorix/WireBytes.h"
#include "transport/tcp/TCPHandshake.h"
#include "transport/tcp/ZyTCPClient.h"
#include "transport/tcp/ZyTCPServer.h"
#include "transport/tcp/ZyTCPSession.h"
#include "tests/transport/TransportTestSupport.h"

using namespace transport_test;

namespace {

// The two ids differ from each other and from 0, so a report or frame filed under the wrong end
// cannot match by accident, and 0 stays free for an end that has no id yet.
constexpr uint32_t kServerId = 0x20002;
constexpr uint32_t kClientId = 0x10001;
constexpr uint32_t kEndpoint = 77;

// An id of 0 leaves the record's id text as it was constructed; another id goes in as decimal
// text, so 0x20002 would become "131074".
_ZYHOSTInfo Record(const char* host, uint16_t port, uint16_t type, uint32_t id = 0) {
  _ZYHOSTInfo record;
  record.SetHost(host);
  record.port = port;
  record.type = type;
  if (id != 0) record.SetIdText(std::to_string(id));
  return record;
}

class ServerClientTest : public ::testing::Test {
 protected:
  // With port 0 the server picks a port itself, and it must come from 5000 to 9999. Raw mode is
  // switched on before Run, so it is in force before a first connection can arrive. The function
  // returns void because the ASSERT macros leave it with a plain return.
  void StartServer(bool raw = false, uint16_t port = 0) {
    server = std::make_unique<ZyTCPServer>(&serverUp, kServerId, kEndpoint);
    if (raw) server->EnableSegAB();
    _ZYHOSTInfo local = Record("127.0.0.1", port, ZYHOST_TCP_SERVER);
    ASSERT_TRUE(server->Run(local));
    serverPort = server->GetListenPort();
    // A port asked for must be the very one bound. It may lie outside the server's own range, so
    // the range check below applies to port 0 alone.
    if (port != 0) {
      ASSERT_EQ(serverPort, port);
      return;
    }
    ASSERT_GE(serverPort, 5000);
    ASSERT_LE(serverPort, 9999);
  }
  // Returns as soon as the request is made, so callers wait for a status or a state before they
  // rely on the connection. The client keeps a pointer to `up`; the tests declare the recorder
  // before the client so that it is destroyed after it.
  std::unique_ptr<ZyTCPClient> Connect(ClientRecorder& up, uint32_t ownId, bool raw = false) {
    auto client = std::make_unique<ZyTCPClient>(&up, ownId, kEndpoint, kServerId);
    if (raw) client->EnableSegAB();
    _ZYHOSTInfo remote = Record("127.0.0.1", serverPort, ZYHOST_TCP_DIRECT);
    // A return of 1 does not mean connected: RequestsOutOfTurnAndUnknownTypes gets 1 for a request
    // that then fails and for one that is ignored. EXPECT is used here because ASSERT cannot stand
    // in a function that returns a value.
    EXPECT_EQ(client->ZyConnect(remote, kServerId), 1);
    return client;
  }
  // Sends `count` numbered frames and waits until `to` has them all.
  template <typename Sender>
  void SendNumbered(Sender&& send, Recorder& to, int count, std::size_t size) {
    // `to` must hold no RTS_DATA frames beforehand, since the checks below count from the
    // recorder's first one. The index goes into the payload, which lets the receiving side tell a
    // lost, doubled or swapped frame apart.
    for (int i = 0; i < count; ++i) {
      std::vector<char> payload = NumberedPayload(static_cast<uint32_t>(i), size);
      _RTSHead head = DataHead(payload.size());
      ASSERT_EQ(send(head, payload), 0) << i;
    }
    // Waiting for at least `count` rather than exactly `count` lets a surplus frame end the wait
    // and fail the equality check below, instead of using up the whole 20 seconds.
    ASSERT_TRUE(WaitFor([&] { return static_cast<int>(to.OfClass(RTS_DATA).size()) >= count; }, 20000));
    const auto frames = to.OfClass(RTS_DATA);
    ASSERT_EQ(static_cast<int>(frames.size()), count);  // each exactly once
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(FrameNumber(frames[i]), static_cast<uint32_t>(i));  // in order
      const std::vector<char> expected = NumberedPayload(static_cast<uint32_t>(i), size);
      // The recorded data still has its head in front, so the payload is compared from kSize
      // onwards.
      ASSERT_EQ(std::memcmp(frames[i].data.data() + _RTSHead::kSize, expected.data(), expected.size()), 0);
    }
  }

  // Declared before `server` because members are destroyed in reverse order: the server, which
  // holds a pointer to this recorder, goes first.
  ServerRecorder serverUp;
  std::unique_ptr<ZyTCPServer> server;
  uint16_t serverPort = 0;
};

TEST_F(ServerClientTest, BothIdsGiveStreamSessionsAndFramesFlowBothWays) {
  StartServer();
  ClientRecorder clientUp;
  auto client = Connect(clientUp, kClientId);
  ASSERT_TRUE(WaitFor([&] { return clientUp.CountStatus(kServerId, kSuccess) == 1; }));
  EXPECT_EQ(client->GetState(), ZyTCPClient::kConnected);
  EXPECT_EQ(client->GetDstID(), kServerId);
  // The client's success does not mean the server's end of the stream exists; that starts
  // separately, so it is awaited on its own before frames are sent.
  ASSERT_TRUE(WaitFor([&] { return server->HasStreamSession(kClientId); }));
  EXPECT_TRUE(client->GetSession()->HasRTSSession());
  // The server adds the connection before it reports it.
  EXPECT_TRUE(WaitFor([&] { return serverUp.CountStatus(kClientId, NETSTATUS_SUCCESS) == 1; }));

  // The local class-9 notice names the peer and the host.
  ASSERT_TRUE(WaitFor([&] { return clientUp.OfClass(RTS_CONNECT_ACK).size() == 1; }));
  const auto notices = clientUp.OfClass(RTS_CONNECT_ACK);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].head.GetID(), kServerId);
  // The cast makes the comparison independent of whether `kind` is signed: 0x92 has its top bit
  // set and would read as negative in a signed byte.
  EXPECT_EQ(static_cast<uint8_t>(notices[0].head.kind), 0x92);
  // The notice's text follows nine bytes of head, hence the 9 taken off both the start and the
  // length.
  const ZyCmdPacket text(notices[0].data.data() + 9, notices[0].data.size() - 9);
  EXPECT_EQ(text.GetParam("Ip").GetString(), "127.0.0.1");

  SendNumbered([&](_RTSHead& h, std::vector<char>& p) {
    return client->SendNetData(kServerId, 0, h, p.data(), static_cast<uint16_t>(p.size()), true);
  }, serverUp, 200, 1500);
  SendNumbered([&](_RTSHead& h, std::vector<char>& p) {
    return server->SendNetData(kClientId, 0, h, p.data(), static_cast<uint16_t>(p.size()), true);
  }, clientUp, 200, 1500);
  // An id that no connection holds is refused with -1. That differs from a frame dropped by pipe
  // policy, for which SendNetData returns 0.
  _RTSHead nobody;
  EXPECT_EQ(server->SendNetData(12345, 0, nobody, nullptr, 0, true), -1);
}

TEST_F(ServerClientTest, AnIdZeroClientRegistersAndGetsItsId) {
  StartServer();
  ClientRecorder clientUp;
  // With an own id of 0 the handshake still yields a session, but neither end starts a stream
  // until the server has handed out an id.
  auto client = Connect(clientUp, 0);
  ASSERT_TRUE(WaitFor([&] { return clientUp.CountStatus(kServerId, kSuccess) == 1; }));
  ASSERT_TRUE(WaitFor([&] { return server->GetSessionCount() == 1; }));
  EXPECT_FALSE(client->GetSession()->HasRTSSession());
  EXPECT_EQ(serverUp.Statuses().size(), 0u);  // no status 10 for id 0
  // Session ids start at 1, so a result of 0 means "no session". An unregistered connection cannot
  // be looked up by node id 0.
  EXPECT_EQ(server->GetSessionOfNode(0), 0u);

  // 333 goes up with "EPID" and "Prot" added.
  ZyCmdPacket request;
  request.SetParam("MainCmd", "Reg");
  const std::string text = request.PacketToString();
  // A command body is a two-byte code, low byte first, followed by the parameter text. For 333,
  // which is 0x014D, the bytes are 0x4D and then 0x01.
  std::vector<char> payload(2 + text.size());
  payload[0] = static_cast<char>(ZYCMD_SYS_REG & 0xFF);
  payload[1] = static_cast<char>(ZYCMD_SYS_REG >> 8);
  std::memcpy(payload.data() + 2, text.data(), text.size());
  _RTSHead head = MakeControlHead(RTS_OCMD, 0, 0, payload.size());
  ASSERT_EQ(client->SendNetData(kServerId, 0, head, payload.data(), static_cast<uint16_t>(payload.size()), false), 0);
  ASSERT_TRUE(WaitFor([&] { return serverUp.OfClass(RTS_OCMD).size() == 1; }));
  const Received reg = serverUp.OfClass(RTS_OCMD)[0];
  // The head was built with zeros for its ids, yet it reaches the server's endpoint carrying the
  // server's id.
  EXPECT_EQ(reg.head.GetID(), kServerId);
  // Eleven bytes are skipped here: nine of head and the two of the command code.
  const ZyCmdPacket up(reg.data.data() + 11, reg.data.size() - 11);
  EXPECT_EQ(up.GetParam("MainCmd").GetString(), "Reg");
  EXPECT_EQ(up.GetParam("EPID").GetUInt(), kEndpoint);
  // "Prot" carries the session id, the one handle the endpoint has on a connection without a node
  // id. It is handed back in the option below to say which connection gets the new id.
  const uint32_t sessionId = up.GetParam("Prot").GetUInt();
  EXPECT_EQ(sessionId, 1u);

  // Another code from an id-0 sender is dropped.
  payload[0] = 101;
  payload[1] = 0;
  // The send succeeds because the drop happens at the server. Whether the frame was really dropped
  // is checked further down, once later traffic has passed over the same connection.
  ASSERT_EQ(client->SendNetData(kServerId, 0, head, payload.data(), static_cast<uint16_t>(payload.size()), false), 0);

  // The endpoint gives the connection its id and answers 334.
  constexpr uint32_t kNewId = 0x30003;
  ZyCmdPacket option;
  option.SetParam("ZYID", kNewId);
  option.SetParam("Prot", sessionId);
  // This must come before the 334 is sent, since SendNetData finds the connection by kNewId. The
  // binding holds as soon as the call returns, which is why the next line checks it without
  // waiting.
  server->SetNetBaseOption(NETOPT_UPDATE_ZYID, option);
  EXPECT_EQ(server->GetSessionOfNode(kNewId), sessionId);
  // Two bytes of code and four of id: 334 is 0x014E, so the body starts with 0x4E and 0x01, and
  // the id follows at offset 2.
  char accepted[6] = {static_cast<char>(ZYCMD_SYS_REG_OK & 0xFF), static_cast<char>(ZYCMD_SYS_REG_OK >> 8)};
  PutU32(accepted + 2, kNewId);
  _RTSHead answer = MakeControlHead(RTS_OCMD, 0, kServerId, sizeof accepted);
  ASSERT_EQ(server->SendNetData(kNewId, 0, answer, accepted, sizeof accepted, false), 0);
  // The client takes its new id from the body of the 334; the test never sets it on the client
  // directly.
  ASSERT_TRUE(WaitFor([&] { return client->GetSession()->GetOwnID() == kNewId; }));
  EXPECT_TRUE(WaitFor([&] { return client->GetSession()->HasRTSSession(); }));
  // Its class-9 answer starts the server's end of the stream.
  ASSERT_TRUE(WaitFor([&] { return server->HasStreamSession(kNewId); }));
  // The class-9 frame followed the 101 over the same connection, and the server has already acted
  // on it. A count of one therefore shows a drop and not a mere delay.
  EXPECT_EQ(serverUp.OfClass(RTS_OCMD).size(), 1u);  // the 101 of id 0 never went up

  SendNumbered([&](_RTSHead& h, std::vector<char>& p) {
    return server->SendNetData(kNewId, 0, h, p.data(), static_cast<uint16_t>(p.size()), true);
  }, clientUp, 50, 700);

  // Option 10 naming the session that owns the id keeps it.
  server->SetNetBaseOption(NETOPT_UPDATE_ZYID, option);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server->GetSessionCount(), 1u);
  EXPECT_EQ(clientUp.CountStatus(kServerId, kDisconnect), 0);
  // Option 10 naming no session changes nothing.
  option.SetParam("Prot", 99);
  // The one session here has id 1, so 99 matches none, and the new id must not be bound to
  // anything.
  option.SetParam("ZYID", 0x40004);
  server->SetNetBaseOption(NETOPT_UPDATE_ZYID, option);
  EXPECT_EQ(server->GetSessionOfNode(0x40004), 0u);
}

TEST_F(ServerClientTest, RefusalBySessionIdReachesThePeerAndRemovesTheConnection) {
  StartServer();
  ClientRecorder clientUp;
  auto client = Connect(clientUp, 0);
  ASSERT_TRUE(WaitFor([&] { return server->GetSessionCount() == 1; }));
  ZyCmdPacket option;
  // With a node id of 0, "Prot" is what picks the connection to refuse.
  option.SetParam("ZYID", 0);
  option.SetParam("Prot", server->GetSessionIds().at(0));
  option.SetParam("Why", "full");
  server->SetNetBaseOption(NETOPT_SYS_FAIL, option);
  // The session has left the table by the time the option call returns, so no wait is needed. The
  // refusal must still go out before the socket closes, which the client's side confirms next.
  EXPECT_EQ(server->GetSessionCount(), 0u);
  ASSERT_TRUE(WaitFor([&] {
    for (const Received& r : clientUp.OfClass(RTS_OCMD)) {
      if (CommandCode(r.data.data(), r.data.size()) == ZYCMD_SYS_REG_FAIL) return true;
    }
    return false;
  }));
  EXPECT_TRUE(WaitFor([&] { return clientUp.CountStatus(kServerId, kDisconnect) == 1; }));
  EXPECT_EQ(client->GetState(), ZyTCPClient::kDisconnected);
}

TEST_F(ServerClientTest, RefusalByNodeIdClearsTheConnectionsIds) {
  StartServer();
  ClientRecorder clientUp;
  auto client = Connect(clientUp, kClientId);
  // The refusal is sent through the stream, so the server's end of it has to exist first.
  ASSERT_TRUE(WaitFor([&] { return server->HasStreamSession(kClientId); }));
  ZyCmdPacket option;
  option.SetParam("ZYID", kClientId);
  server->SetNetBaseOption(NETOPT_SYS_FAIL, option);
  // The refusal travels inside the stream (class 3) and reaches the client's
  // endpoint; the connection stays.
  ASSERT_TRUE(WaitFor([&] {
    for (const Received& r : clientUp.OfClass(RTS_OCMD)) {
      if (CommandCode(r.data.data(), r.data.size()) == ZYCMD_SYS_REG_FAIL) return true;
    }
    return false;
  }));
  // Refusing by session id in the test above takes this count to 0; refusing by node id leaves it
  // at 1.
  EXPECT_EQ(server->GetSessionCount(), 1u);
}

TEST_F(ServerClientTest, TwoPeersWithOneIdLeaveTheSecond) {
  StartServer();
  ClientRecorder firstUp;
  ClientRecorder secondUp;
  auto first = Connect(firstUp, kClientId);
  // Session ids count up from 1, so the number tells which connection owns the id: 1 is the first
  // client's, 2 the second's.
  ASSERT_TRUE(WaitFor([&] { return server->GetSessionOfNode(kClientId) == 1; }));
  auto second = Connect(secondUp, kClientId);
  ASSERT_TRUE(WaitFor([&] { return server->GetSessionOfNode(kClientId) == 2; }));
  EXPECT_TRUE(WaitFor([&] { return firstUp.CountStatus(kServerId, kDisconnect) == 1; }));
  EXPECT_TRUE(WaitFor([&] { return server->GetSessionCount() == 1; }));
  // The first connection's end clears nothing of the second's.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // An OUT here would tell the endpoint that the node has gone although its second connection
  // still serves it.
  EXPECT_EQ(serverUp.CountStatus(kClientId, NETSTATUS_OUT), 0);
  EXPECT_EQ(second->GetState(), ZyTCPClient::kConnected);
}

TEST_F(ServerClientTest, PipeOptionsFilterFramesByPipe) {
  StartServer();
  ClientRecorder clientUp;
  auto client = Connect(clientUp, kClientId);
  ASSERT_TRUE(WaitFor([&] { return server->HasStreamSession(kClientId); }));
  std::vector<char> payload = NumberedPayload(1, 64);
  // Frames built with DataHead's default pipe cross without such an option in the other tests;
  // naming pipe 555 is what brings the filter into play.
  _RTSHead head = DataHead(payload.size(), RTS_LEVEL_NORMAL, 555);
  // Pipe 555 is not carried yet: the frame is dropped by policy.
  ASSERT_EQ(server->SendNetData(kClientId, 0, head, payload.data(), 64, true), 0);
  ZyCmdPacket pipe;
  pipe.SetParam("ZYID", kClientId);
  pipe.SetParam("PIPEID", 555);
  server->SetNetBaseOption(NETOPT_ADD_PIPE, pipe);
  payload = NumberedPayload(2, 64);
  ASSERT_EQ(server->SendNetData(kClientId, 0, head, payload.data(), 64, true), 0);
  ASSERT_TRUE(WaitFor([&] { return clientUp.OfClass(RTS_DATA).size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(clientUp.OfClass(RTS_DATA).size(), 1u);
  // The number identifies the frame: 2 was sent after the pipe was added. A 1 would mean the
  // earlier frame had been held back and released instead of dropped.
  EXPECT_EQ(FrameNumber(clientUp.OfClass(RTS_DATA)[0]), 2u);
}

// The router may open a pipe through a registering node's connection before
// the node's class 9 has started the server's end of the stream (a lost
// segment delays it): the stream session that starts then carries it, and
// one closed again meanwhile stays closed.
TEST_F(ServerClientTest, PipesOpenedBeforeTheStreamStartsAreCarriedByIt) {
  StartServer();
  ClientRecorder clientUp;
  auto client = Connect(clientUp, 0);
  ASSERT_TRUE(WaitFor([&] { return server->GetSessionCount() == 1; }));
  constexpr uint32_t kNewId = 0x30003;
  ZyCmdPacket option;
  option.SetParam("ZYID", kNewId);
  option.SetParam("Prot", server->GetSessionIds().at(0));
  server->SetNetBaseOption(NETOPT_UPDATE_ZYID, option);
  // The three steps leave 555 open and 556 closed. Both outcomes must survive until the stream
  // starts, so an add that is remembered has to be undone by a later remove.
  for (const auto& [code, pipe] : {std::pair{NETOPT_ADD_PIPE, 555}, std::pair{NETOPT_ADD_PIPE, 556},
                                   std::pair{NETOPT_REM_PIPE, 556}}) {
    ZyCmdPacket args;
    args.SetParam("ZYID", kNewId);
    args.SetParam("PIPEID", pipe);
    server->SetNetBaseOption(code, args);
  }
  // This does not depend on timing: the client sends its class 9 in answer to the 334, which goes
  // out further down. If a stream already existed, the test would not be exercising the early
  // case.
  ASSERT_FALSE(server->HasStreamSession(kNewId));

  char accepted[6] = {static_cast<char>(ZYCMD_SYS_REG_OK & 0xFF), static_cast<char>(ZYCMD_SYS_REG_OK >> 8)};
  PutU32(accepted + 2, kNewId);
  _RTSHead answer = MakeControlHead(RTS_OCMD, 0, kServerId, sizeof accepted);
  ASSERT_EQ(server->SendNetData(kNewId, 0, answer, accepted, sizeof accepted, false), 0);
  ASSERT_TRUE(WaitFor([&] { return server->HasStreamSession(kNewId); }));

  // The frame for the closed pipe goes first. Were 556 carried, frame 1 would have its chance to
  // arrive before frame 2 ends the wait below.
  for (const auto& [pipe, number] : {std::pair{556u, 1u}, std::pair{555u, 2u}}) {
    std::vector<char> payload = NumberedPayload(number, 64);
    _RTSHead head = DataHead(payload.size(), RTS_LEVEL_NORMAL, pipe);
    ASSERT_EQ(server->SendNetData(kNewId, 0, head, payload.data(), 64, true), 0);
  }
  ASSERT_TRUE(WaitFor([&] { return clientUp.OfClass(RTS_DATA).size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(clientUp.OfClass(RTS_DATA).size(), 1u);
  EXPECT_EQ(FrameNumber(clientUp.OfClass(RTS_DATA)[0]), 2u);
}

TEST_F(ServerClientTest, SessionIdsCountUpFromOne) {
  StartServer();
  // Holds the far ends open until the ids have been compared, so that no session ends early
  // because its peer closed.
  std::vector<int> far;
  for (int i = 0; i < 3; ++i) {
    int fds[2];
    // A socket pair stands in for accepted connections and needs no handshake. The near end,
    // fds[0], is handed to the server and the test does not close it.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    far.push_back(fds[1]);
    ASSERT_TRUE(server->AddTCPSession(0, static_cast<uint32_t>(fds[0])));
  }
  EXPECT_EQ(server->GetSessionIds(), (std::vector<uint32_t>{1, 2, 3}));
  for (int fd : far) ::close(fd);
}

TEST_F(ServerClientTest, RawModeCarriesFramesUntouched) {
  StartServer(true);
  ClientRecorder clientUp;
  auto client = Connect(clientUp, kClientId, true);
  // Raw mode still exchanges ids when connecting, so the server can find this session by the
  // client's node id; what is absent is the stream session.
  ASSERT_TRUE(WaitFor([&] { return server->GetSessionOfNode(kClientId) != 0; }));
  ASSERT_TRUE(WaitFor([&] { return client->GetState() == ZyTCPClient::kConnected; }));
  EXPECT_FALSE(client->GetSession()->HasRTSSession());
  char bytes[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(client->SendData(bytes, sizeof bytes), 0);
  ASSERT_TRUE(WaitFor([&] { return serverUp.MessageCount() == 1; }));
  EXPECT_TRUE(serverUp.Messages()[0].raw);
  // The five bytes arrive without a head in front, unlike the framed messages in the other tests,
  // where the payload starts after kSize bytes.
  EXPECT_EQ(serverUp.Messages()[0].data, std::vector<char>(bytes, bytes + 5));
  ASSERT_EQ(server->SendCmdData(kClientId, bytes, 3), 0);
  // Looks for a message flagged raw and passes over others, since the client's recorder takes in
  // more than raw data.
  ASSERT_TRUE(WaitFor([&] {
    for (const Received& r : clientUp.Messages()) {
      if (r.raw) return true;
    }
    return false;
  }));
  EXPECT_EQ(server->SendCmdData(999, bytes, 3), -1);
}

TEST_F(ServerClientTest, PeerVanishingMidStreamIsClearedOnce) {
  StartServer();
  ClientRecorder clientUp;
  auto client = Connect(clientUp, kClientId);
  ASSERT_TRUE(WaitFor([&] { return server->HasStreamSession(kClientId); }));
  // Atomic because the test's thread clears it while the sender thread reads it.
  std::atomic<bool> sending{true};
  std::thread sender([&] {
    for (uint32_t i = 0; sending.load(); ++i) {
      std::vector<char> payload = NumberedPayload(i, 800);
      _RTSHead head = DataHead(payload.size());
      // Once the connection has left the server's tables the id is unknown and the send returns
      // non-zero, which may end the loop before the flag is cleared.
      if (server->SendNetData(kClientId, 0, head, payload.data(), 800, false) != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  client.reset();  // gone mid-stream: its connection resets
  ASSERT_TRUE(WaitFor([&] { return serverUp.CountStatus(kClientId, NETSTATUS_OUT) == 1; }));
  EXPECT_TRUE(WaitFor([&] { return server->GetSessionCount() == 0; }));
  sending.store(false);
  sender.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Counted again after the sender has stopped: sends that raced with the loss must not have
  // caused a second report.
  EXPECT_EQ(serverUp.CountStatus(kClientId, NETSTATUS_OUT), 1);
}

TEST_F(ServerClientTest, ServerRestartAndReconnect) {
  // A port of our own: one scanned from the server's range could be taken by
  // a test running beside this one while the server is down.
  const uint16_t port = FreePort();
  StartServer(false, port);
  ClientRecorder clientUp;
  auto client = Connect(clientUp, kClientId);
  ASSERT_TRUE(WaitFor([&] { return clientUp.CountStatus(kServerId, kSuccess) == 1; }));
  // Destroying the server closes its connections, which the client must notice by itself.
  server.reset();
  ASSERT_TRUE(WaitFor([&] { return clientUp.CountStatus(kServerId, kDisconnect) == 1; }));
  EXPECT_EQ(client->GetState(), ZyTCPClient::kDisconnected);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The count stays at 1 after the pause: one loss gives one report, however long the client
  // remains disconnected.
  EXPECT_EQ(clientUp.CountStatus(kServerId, kDisconnect), 1);

  // The same port is needed because ZyReConnect is given an id and no address; the client goes
  // back to the record from its earlier ZyConnect.
  StartServer(false, port);
  client->ZyReConnect(kServerId);
  // The recorder adds up over both connections, so the second success shows as 2.
  ASSERT_TRUE(WaitFor([&] { return clientUp.CountStatus(kServerId, kSuccess) == 2; }));
  ASSERT_TRUE(WaitFor([&] { return server->HasStreamSession(kClientId); }));
  // `serverUp` outlives the first server, but no data frames were sent to that one, so the count
  // inside SendNumbered still starts from zero.
  SendNumbered([&](_RTSHead& h, std::vector<char>& p) {
    return client->SendNetData(kServerId, 0, h, p.data(), static_cast<uint16_t>(p.size()), true);
  }, serverUp, 20, 100);
}

TEST_F(ServerClientTest, RequestsOutOfTurnAndUnknownTypes) {
  StartServer();
  ClientRecorder clientUp;
  ZyTCPClient client(&clientUp, kClientId, kEndpoint, kServerId);
  _ZYHOSTInfo wrong = Record("127.0.0.1", serverPort, ZYHOST_TCP_CLIENT);  // type 6: no connect mode
  EXPECT_EQ(client.ZyConnect(wrong, kServerId), 1);
  ASSERT_TRUE(WaitFor([&] { return clientUp.CountStatus(kServerId, kFail) == 1; }));
  EXPECT_EQ(client.GetState(), ZyTCPClient::kFailed);

  _ZYHOSTInfo remote = Record("127.0.0.1", serverPort, ZYHOST_TCP_DIRECT);
  // A failed attempt is not final: a new request from the kFailed state goes ahead.
  client.ZyConnect(remote, kServerId);
  ASSERT_TRUE(WaitFor([&] { return client.GetState() == ZyTCPClient::kConnected; }));
  // While connected a request changes nothing.
  _ZYHOSTInfo elsewhere = Record("127.0.0.1", 1, ZYHOST_TCP_DIRECT);
  // Port 1 and id 5 are chosen to leave a trace: had the request been acted on, the state or the
  // destination id checked below would have changed.
  EXPECT_EQ(client.ZyConnect(elsewhere, 5), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(client.GetState(), ZyTCPClient::kConnected);
  EXPECT_EQ(client.GetDstID(), kServerId);
  client.ZyDisConnect(kServerId);
  // Read without waiting, so the disconnected state must be set before ZyDisConnect returns. A
  // send from that state is refused with -1.
  EXPECT_EQ(client.GetState(), ZyTCPClient::kDisconnected);
  EXPECT_EQ(client.SendData(nullptr, 0), -1);
}

TEST_F(ServerClientTest, APeerAnsweringIdZeroGetsASessionWithoutStream) {
  ServerRecorder up;
  // The fixture's server has a real id, so this test runs one of its own that answers the
  // handshake with 0.
  ZyTCPServer zeroServer(&up, 0, kEndpoint);
  _ZYHOSTInfo local = Record("127.0.0.1", 0, ZYHOST_TCP_SERVER);
  ASSERT_TRUE(zeroServer.Run(local));
  ClientRecorder clientUp;
  ZyTCPClient client(&clientUp, kClientId, kEndpoint, kServerId);
  _ZYHOSTInfo remote = Record("127.0.0.1", zeroServer.GetListenPort(), ZYHOST_TCP_DIRECT);
  client.ZyConnect(remote, kServerId);
  // The status is filed under the id the caller asked for, although the peer answered 0 and
  // GetDstID below reports that 0.
  ASSERT_TRUE(WaitFor([&] { return clientUp.CountStatus(kServerId, kSuccess) == 1; }));
  // The notice still goes up (after the success).
  ASSERT_TRUE(WaitFor([&] { return clientUp.OfClass(RTS_CONNECT_ACK).size() == 1; }));
  EXPECT_FALSE(client.GetSession()->HasRTSSession());
  EXPECT_EQ(client.GetDstID(), 0u);
}

// ---- peers that misbehave ----------------------------------------------------

TEST_F(ServerClientTest, AListenerThatNeverAnswersFailsWithinTheLimit) {
  uint16_t port = 0;
  // The kernel completes the TCP connection from the listen backlog without an accept, so
  // connecting succeeds and what runs out is the 300 ms limit on the answer.
  const int listener = ListenLoopback(port);
  ClientRecorder clientUp;
  ZyTCPClient client(&clientUp, kClientId, kEndpoint, kServerId);
  ZyTCPConnectSettings settings;
  settings.answerTimeoutMs = 300;
  client.SetConnectSettings(settings);
  _ZYHOSTInfo remote = Record("127.0.0.1", port, ZYHOST_TCP_DIRECT);
  const auto start = std::chrono::steady_clock::now();
  client.ZyConnect(remote, kServerId);
  ASSERT_TRUE(WaitFor([&] { return clientUp.CountStatus(kServerId, kFail) == 1; }, 3000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  // The socket of the failed handshake was closed at once: the listener's
  // accepted connection sees its end.
  const int accepted = ::accept(listener, nullptr, nullptr);
  char byte[8];
  // The id has to be read off first; otherwise the recv below would return its bytes instead of
  // the connection's end.
  EXPECT_TRUE(ReadExact(accepted, byte, 4));  // the id it sent
  timeval limit{2, 0};
  ::setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  EXPECT_LE(::recv(accepted, byte, 1, 0), 0);
  ::close(accepted);
  ::close(listener);
}

TEST_F(ServerClientTest, AnAnswerWithAWrongMarkerFails) {
  uint16_t port = 0;
  const int listener = ListenLoopback(port);
  std::thread peer([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    char id[4];
    ReadExact(fd, id, 4);
    // The answer has the right length, four bytes of marker and four of id, so the marker alone is
    // wrong. The length is passed explicitly because the literal contains zero bytes.
    WriteAll(fd, "XXXX\1\0\0\0", 8);
    // Keeping the socket open a while makes the failure come from the marker and not from the
    // peer's closing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::close(fd);
  });
  ClientRecorder clientUp;
  ZyTCPClient client(&clientUp, kClientId, kEndpoint, kServerId);
  _ZYHOSTInfo remote = Record("127.0.0.1", port, ZYHOST_TCP_DIRECT);
  client.ZyConnect(remote, kServerId);
  EXPECT_TRUE(WaitFor([&] { return clientUp.CountStatus(kServerId, kFail) == 1; }));
  peer.join();
  ::close(listener);
}

// A server's side of the handshake on an accepted connection: reads the
// client's id and gives the answer, the marker and the server's id.
std::array<char, 8> ReadIdAndAnswer(int fd) {
  // The answer is returned and not written, so each test decides how it goes out: in one piece
  // before closing, or byte by byte.
  char id[4];
  ReadExact(fd, id, 4);
  // Bytes 0 to 3 hold the marker and bytes 4 to 7 the server's id.
  std::array<char, 8> answer{};
  std::memcpy(answer.data(), kTCPAnswerMarker, 4);
  PutU32(answer.data() + 4, kServerId);
  return answer;
}

// A peer that answers and closes at once: its connection may be lost while
// the connect thread still reports it. The report of the connection comes
// first, then the loss, and the client ends disconnected (so that a
// reconnect goes ahead).
TEST_F(ServerClientTest, AConnectionLostAsItIsReportedIsReportedConnectedThenLost) {
  uint16_t port = 0;
  const int listener = ListenLoopback(port);
  std::thread peer([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    const std::array<char, 8> answer = ReadIdAndAnswer(fd);
    WriteAll(fd, answer.data(), answer.size());
    ::close(fd);
  });
  // Holds the connect report until the loss has been seen (and its report,
  // had it not waited for this one, made).
  struct HoldingRecorder : ClientRecorder {
    ZyTCPClient* client = nullptr;
    void OnTCPConnectSuccess(uint32_t dstId) override {
      // Blocks the reporting thread until the client itself counts as disconnected, which forces
      // the overlap under test. The 10-second cap keeps a failing run from hanging.
      WaitFor([&] { return client->GetState() == ZyTCPClient::kDisconnected; }, 10000);
      // This wait is expected to run out: the loss report must hold back until this callback
      // returns. Were it made early, it would be recorded within these 300 ms, ahead of the
      // success, and the order check would fail.
      WaitFor([&] { return CountStatus(kServerId, kDisconnect) == 1; }, 300);
      ClientRecorder::OnTCPConnectSuccess(dstId);
    }
  } clientUp;
  ZyTCPClient client(&clientUp, kClientId, kEndpoint, kServerId);
  // The recorder must exist before the client, so the pointer is filled in afterwards, but before
  // ZyConnect starts the thread whose callback uses it.
  clientUp.client = &client;
  _ZYHOSTInfo remote = Record("127.0.0.1", port, ZYHOST_TCP_DIRECT);
  client.ZyConnect(remote, kServerId);
  // The limit is above the 10.3 seconds the callback may take at most, so a slow run fails on the
  // reports and not on this wait.
  ASSERT_TRUE(WaitFor([&] { return clientUp.Statuses().size() == 2; }, 20000));
  const std::vector<std::pair<uint32_t, uint16_t>> reports{{kServerId, kSuccess}, {kServerId, kDisconnect}};
  EXPECT_EQ(clientUp.Statuses(), reports);
  EXPECT_EQ(client.GetState(), ZyTCPClient::kDisconnected);
  peer.join();
  ::close(listener);
}

TEST_F(ServerClientTest, AnswersWrittenOneByteAtATimeStillSucceed) {
  // The client against a peer that answers byte by byte.
  uint16_t port = 0;
  const int listener = ListenLoopback(port);
  std::thread peer([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    for (char byte : ReadIdAndAnswer(fd)) {
      // The pauses make it likely that the client's reads return part of the answer, so it has to
      // gather all eight bytes across several reads.
      WriteAll(fd, &byte, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    char rest[64];
    // Reading the client's first frame before closing keeps the connection up until its end of the
    // stream is running.
    ReadExact(fd, rest, 15);  // the class-9 frame of the new stream
    ::close(fd);
  });
  ClientRecorder clientUp;
  ZyTCPClient client(&clientUp, kClientId, kEndpoint, kServerId);
  _ZYHOSTInfo remote = Record("127.0.0.1", port, ZYHOST_TCP_DIRECT);
  client.ZyConnect(remote, kServerId);
  EXPECT_TRUE(WaitFor([&] { return clientUp.CountStatus(kServerId, kSuccess) == 1; }));
  peer.join();
  ::close(listener);

  // The server against a peer that presents its id byte by byte.
  StartServer();
  // Here the roles turn round: a plain socket plays the client, so the test controls how the four
  // id bytes are split.
  const int fd = ConnectLoopback(serverPort);
  char id[4];
  PutU32(id, kClientId);
  for (char byte : id) {
    WriteAll(fd, &byte, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  char answer[8];
  ASSERT_TRUE(ReadExact(fd, answer, 8));
  EXPECT_EQ(std::memcmp(answer, kTCPAnswerMarker, 4), 0);
  EXPECT_EQ(GetU32(answer + 4), kServerId);
  EXPECT_TRUE(WaitFor([&] { return serverUp.CountStatus(kClientId, NETSTATUS_SUCCESS) == 1; }));
  ::close(fd);
}

TEST_F(ServerClientTest, APeerThatNeverPresentsItsIdIsClosedInTime) {
  // Set before the server starts, so the 200 ms limit already applies to the first connection it
  // accepts.
  ScopedSettings quick([](ZyQuorixSettings& s) { s.handshakeTimeoutMs = 200; });
  StartServer();
  const int silent = ConnectLoopback(serverPort);
  const int closing = ConnectLoopback(serverPort);
  // Two of the four id bytes, then a close: the server must give this connection up as well,
  // without making a session of it.
  WriteAll(closing, "\1\0", 2);  // half an id, then gone
  ::close(closing);
  char byte;
  timeval limit{3, 0};
  ::setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_LE(::recv(silent, &byte, 1, 0), 0);  // closed by the server
  // The receive limit is 3 seconds, so a recv that merely timed out would break this 2.5-second
  // bound; together the two checks show that the server closed the socket.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_EQ(server->GetSessionCount(), 0u);
  ::close(silent);
}

TEST_F(ServerClientTest, TunnelFormAnswersOnlyTheExactRequest) {
  // StartServer runs the plain form, so the tunnel form is set up by hand with its own host type.
  server = std::make_unique<ZyTCPServer>(&serverUp, kServerId, kEndpoint);
  _ZYHOSTInfo local = Record("127.0.0.1", 0, ZYHOST_TCP_TUNNEL_SERVER);
  ASSERT_TRUE(server->Run(local));
  const uint16_t port = server->GetListenPort();

  const int good = ConnectLoopback(port);
  ASSERT_TRUE(WriteAll(good, kTunnelRequest.data(), kTunnelRequest.size()));
  std::vector<char> answer(kTunnelAnswer.size());
  ASSERT_TRUE(ReadExact(good, answer.data(), answer.size()));
  EXPECT_EQ(std::string(answer.begin(), answer.end()), kTunnelAnswer);
  char id[4];
  PutU32(id, kClientId);
  // Once the tunnel answer has been read, the handshake goes on with the client's id as in the
  // plain form, but the reply carries the tunnel's own marker.
  ASSERT_TRUE(WriteAll(good, id, 4));
  char marker[4];
  ASSERT_TRUE(ReadExact(good, marker, 4));
  EXPECT_EQ(std::memcmp(marker, kTCPTunnelMarker, 4), 0);
  EXPECT_TRUE(WaitFor([&] { return server->GetSessionOfNode(kClientId) != 0; }));

  const int bad = ConnectLoopback(port);
  // This has the shape of a proper CONNECT request but is not the expected text, so it must get no
  // answer.
  const std::string other = "CONNECT 127.0.0.1:10545 HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(WriteAll(bad, other.data(), other.size()));
  char byte;
  timeval limit{3, 0};
  ::setsockopt(bad, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  EXPECT_LE(::recv(bad, &byte, 1, 0), 0);  // no answer, closed
  // The one session is the good peer's: the rejected connection neither added one nor disturbed
  // it.
  EXPECT_EQ(server->GetSessionCount(), 1u);
  ::close(good);
  ::close(bad);
}

}  // namespace
