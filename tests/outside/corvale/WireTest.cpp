// The datagram records: what goes out reads back, and what breaks a rule does not read.
#include <gtest/gtest.h>

#include "outside/corvale/Auth.h"
#include "outside/corvale/Wire.h"

namespace corvale::wire {
namespace {

// The default token and address differ, so a mix-up of the two would show when the head is read
// back.
Bytes Datagram(Type type, const Bytes& payload, std::uint32_t token = 7, std::uint32_t to = 9) {
  return EncodeDatagram(Head{type, token, to}, payload);
}

TEST(CorvaleWire, HeadReadsBackAndRefusesWhatIsNotOurs) {
  const Bytes payload = EncodePayload(KeepAlive{42});
  Bytes bytes = Datagram(Type::kKeepAlive, payload);
  ASSERT_EQ(bytes.size(), kHeadSize + 4);
  const auto d = DecodeDatagram(bytes);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->head.type, Type::kKeepAlive);
  EXPECT_EQ(d->head.token, 7u);
  EXPECT_EQ(d->head.to, 9u);
  EXPECT_EQ(DecodeKeepAlive(d->payload)->sequence, 42u);

  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  } cases[] = {{"magic", 0, 'X'}, {"version", 2, 2}, {"type 0", 3, 0}, {"type 12", 3, 12}, {"length", 12, 5}};
  // Each case overwrites one byte of a fresh copy, so a refusal comes from that byte alone. The
  // last makes the head claim 5 payload bytes where 4 follow.
  for (const Case& c : cases) {
    Bytes broken = bytes;
    broken[c.at] = c.value;
    EXPECT_FALSE(DecodeDatagram(broken)) << c.what;
  }
  // One byte short of the claimed length; then, at ten bytes, cut off inside the head, before the
  // length at byte 12.
  Bytes shorter(bytes.begin(), bytes.end() - 1);
  EXPECT_FALSE(DecodeDatagram(shorter));
  EXPECT_FALSE(DecodeDatagram(Bytes(bytes.begin(), bytes.begin() + 10)));
  // A payload of kMaxDatagram bytes leaves no room for the head, which the encoder reports as an
  // empty result.
  EXPECT_TRUE(EncodeDatagram(Head{}, Bytes(kMaxDatagram, 0)).empty());
}

TEST(CorvaleWire, SignInRecordsReadBack) {
  Hello hello;
  hello.mode = LoginMode::kRegister;
  hello.clientNonce = auth::RandomNonce();
  hello.exchangeKey.fill(3);
  hello.user = "abc123$someone";
  const auto h = DecodeHello(EncodePayload(hello));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->mode, LoginMode::kRegister);
  EXPECT_EQ(h->clientNonce, hello.clientNonce);
  EXPECT_EQ(h->exchangeKey, hello.exchangeKey);
  EXPECT_EQ(h->user, hello.user);

  Proof proof;
  proof.mac.fill(9);
  proof.sealed = {1, 2, 3};
  proof.options = "vertype=2\r\nemail=a@b\r\n";
  const auto p = DecodeProof(EncodePayload(proof));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->mac, proof.mac);
  EXPECT_EQ(p->sealed, proof.sealed);
  EXPECT_EQ(p->options, proof.options);

  const auto r = DecodeLoginResult(EncodePayload(LoginResult{9, 1234, 2000}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 9);
  EXPECT_EQ(r->token, 1234u);

  // A user text with a NUL, an empty user, an unknown mode, trailing bytes.
  Bytes withNul = EncodePayload(Hello{LoginMode::kSignIn, {}, {}, "ab"});
  // The user text ends the payload, so this turns "ab" into an 'a' and a NUL.
  withNul.back() = 0;
  EXPECT_FALSE(DecodeHello(withNul));
  EXPECT_FALSE(DecodeHello(EncodePayload(Hello{LoginMode::kSignIn, {}, {}, ""})));
  Bytes badMode = EncodePayload(hello);
  // The mode is the first byte; the rest of this hello read back above, so only the mode can be
  // refused.
  badMode[0] = 3;
  EXPECT_FALSE(DecodeHello(badMode));
  Bytes trailing = EncodePayload(LoginResult{});
  // A record must use its payload up exactly; one byte over refuses it.
  trailing.push_back(0);
  EXPECT_FALSE(DecodeLoginResult(trailing));
}

TEST(CorvaleWire, LinkRecordsRefuseImpossibleCounts) {
  const Bytes piece(10, 'x');
  // Message 5, index 1 of 2 parts: indexes start at 0, so 1 is the last and 2, on the next line,
  // is one too far.
  EXPECT_TRUE(DecodePart(EncodePayload(Part{5, 1, 2, piece})));
  EXPECT_FALSE(DecodePart(EncodePayload(Part{5, 2, 2, piece})));                      // index past count
  EXPECT_FALSE(DecodePart(EncodePayload(Part{5, 0, 0, piece})));                      // no parts
  EXPECT_FALSE(DecodePart(EncodePayload(Part{5, 0, kMaxMessageParts + 1, piece})));  // longer than 64 KiB
  EXPECT_FALSE(DecodePart(EncodePayload(Part{5, 0, 1, {}})));                         // empty piece
  EXPECT_TRUE(DecodeMedia(EncodePayload(Media{1, 2, 0, 3, piece})));
  // Block 3 of 3 is past the end, as blocks count from 0. The two lines after it go one over a
  // limit each, in blocks per frame and in bytes per piece.
  EXPECT_FALSE(DecodeMedia(EncodePayload(Media{1, 2, 3, 3, piece})));
  EXPECT_FALSE(DecodeMedia(EncodePayload(Media{1, 2, 0, kMaxFrameBlocks + 1, piece})));
  EXPECT_FALSE(DecodeMedia(EncodePayload(Media{1, 2, 0, 1, Bytes(kMaxPiece + 1, 0)})));
  EXPECT_FALSE(DecodeBye(Bytes{7}));
  EXPECT_FALSE(DecodeLan(EncodePayload(Lan{337, 0, {}})));
}

TEST(CorvaleWire, BodiesReadBackByKindOnly) {
  MediaOpen open;
  open.call = 77;
  open.direction = Direction::kFromReceiver;
  open.flags = kMediaChunked;
  open.device = "ZYPCAudioSayPlay.ZYPCAudioSayPlay";
  open.args = "abc";
  open.dial = "12345";
  const Bytes body = EncodeBody(open);
  EXPECT_EQ(BodyKind(body), Kind::kMediaOpen);
  const auto o = DecodeMediaOpen(body);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->call, 77u);
  EXPECT_EQ(o->direction, Direction::kFromReceiver);
  EXPECT_EQ(o->device, open.device);
  EXPECT_EQ(o->args, "abc");
  EXPECT_EQ(o->dial, "12345");
  EXPECT_FALSE(DecodeMediaClose(body));  // another kind
  EXPECT_FALSE(DecodeMediaOpen(EncodeBody(MediaOpen{0, Direction::kToReceiver, 0, "x", "", ""})));  // call 0

  const std::string text = "MainCmd=104\r\n";
  const Bytes appBody =
      EncodeBody(AppMessage{337, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())});
  // appBody needs a name: a temporary would be gone before app->text is read below.
  const auto app = DecodeAppMessage(appBody);  // points into appBody
  ASSERT_TRUE(app);
  EXPECT_EQ(app->app, 337);
  EXPECT_EQ(std::string(app->text.begin(), app->text.end()), text);

  EXPECT_FALSE(BodyKind(Bytes{}));
  EXPECT_FALSE(BodyKind(Bytes{0}));
  EXPECT_FALSE(BodyKind(Bytes{7}));
  EXPECT_EQ(DecodeDial(EncodeBody(Dial{"99", "id=5\r\n"}))->text, "id=5\r\n");
  EXPECT_FALSE(DecodeDial(EncodeBody(Dial{"", "x"})));
  EXPECT_EQ(DecodeHangup(EncodeBody(Hangup{"99"}))->sid, "99");
}

TEST(CorvaleAuth, ProofsDependOnEverySecretAndSealingOpensOnlyForTheServer) {
  const Nonce server = auth::RandomNonce();
  const Nonce client = auth::RandomNonce();
  // Each refusal below changes one thing against this proof: a letter of the secret, the mode, the
  // order of the nonces, or the user. The same inputs must give an equal code, so ProofOf may draw
  // nothing at random.
  const Mac mac = auth::ProofOf("secret", LoginMode::kSignIn, server, client, "u", {});
  EXPECT_TRUE(auth::SameMac(mac, auth::ProofOf("secret", LoginMode::kSignIn, server, client, "u", {})));
  EXPECT_FALSE(auth::SameMac(mac, auth::ProofOf("secreT", LoginMode::kSignIn, server, client, "u", {})));
  EXPECT_FALSE(auth::SameMac(mac, auth::ProofOf("secret", LoginMode::kRegister, server, client, "u", {})));
  EXPECT_FALSE(auth::SameMac(mac, auth::ProofOf("secret", LoginMode::kSignIn, client, server, "u", {})));
  EXPECT_FALSE(auth::SameMac(mac, auth::ProofOf("secret", LoginMode::kSignIn, server, client, "v", {})));

  auth::Exchange clientSide;
  auth::Exchange serverSide;
  auth::Exchange stranger;
  // The sealer uses its own keys and the server's public key, the opener its own keys and the
  // client's public key. The stranger gets the same public key and bytes, and fails for lack of
  // the server's private key.
  const auto sealed = clientSide.SealForServer(serverSide.PublicKey(), "new password");
  ASSERT_TRUE(sealed);
  const std::string bytes(sealed->begin(), sealed->end());
  EXPECT_EQ(bytes.find("new password"), std::string::npos);
  EXPECT_EQ(serverSide.OpenFromClient(clientSide.PublicKey(), *sealed), "new password");
  EXPECT_FALSE(stranger.OpenFromClient(clientSide.PublicKey(), *sealed));
  Bytes tampered = *sealed;
  // XOR changes the byte whatever its value; writing a fixed value could match it by chance.
  tampered.back() ^= 1;
  EXPECT_FALSE(serverSide.OpenFromClient(clientSide.PublicKey(), tampered));

  // 32 hex digits and 4 hyphens.
  EXPECT_EQ(auth::RandomUuid().size(), 36u);
  EXPECT_NE(auth::RandomUuid(), auth::RandomUuid());
}

}  // namespace
}  // namespace corvale::wire
