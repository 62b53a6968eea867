// The shared wire records: golden bytes of control messages and frames, the
// one classification of received prefixes, and the address record.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "transport/ControlMessage.h"
#include "transport/tcp/TCPHandshake.h"
#include "quorix/WireBytes.h"
#include "quorix/ZYHostInfo.h"

namespace {

// Pins the wire format by building messages and comparing them byte for byte with written-out
// lists, then reading values back through the matching accessors. Received prefixes run through
// one table of cases for the classifier that separates control messages from stream data, and the
// last test covers the bounded text fields of the address record. The builders return plain char,
// so Bytes converts to unsigned first; otherwise a 0xD0 in a message would not equal 0xD0 in the
// expected list where char is signed.
std::vector<unsigned char> Bytes(const std::vector<char>& v) { return {v.begin(), v.end()}; }

TEST(WireRecords, ClassNineOfNodeFiveIsThirteenGoldenBytes) {
  const std::vector<char> message = BuildControlMessage(RTS_CONNECT_ACK, 0, 5, nullptr, 0);
  // After two zero sequence bytes comes the word 13 << 4 = 208 = 0xD0. The byte 0x92 holds class 9
  // in its high half and version 2 in its low half; index 0, head length 9 and node id 5 follow,
  // each low byte first.
  const std::vector<unsigned char> expected = {0x00, 0x00, 0xD0, 0x00, 0x92, 0x00, 0x00,
                                               0x09, 0x00, 0x05, 0x00, 0x00, 0x00};
  EXPECT_EQ(Bytes(message), expected);
}

TEST(WireRecords, CommandsCountTheirCodeAndText) {
  // 334 carrying the new node id 0x00010203 as its text bytes.
  const char id[4] = {0x03, 0x02, 0x01, 0x00};
  // The view is given its length explicitly because the last byte of the id is zero: counting up
  // to a terminator would yield three bytes instead of four.
  const std::vector<char> message = BuildCommandMessage(RTS_OCMD, ZYCMD_SYS_REG_OK, 0, 7, std::string_view(id, 4));
  const std::vector<unsigned char> expected = {0x00, 0x00, 0x30, 0x01,  // word (15 + 4) << 4
                                               0x32, 0x00, 0x00,        // class 3, version 2, index 0
                                               0x0F, 0x00,              // head length 11 + 4
                                               0x07, 0x00, 0x00, 0x00,  // sender 7
                                               0x4E, 0x01,              // code 334
                                               0x03, 0x02, 0x01, 0x00};
  EXPECT_EQ(Bytes(message), expected);
  // CommandCode expects the message from its head on, hence the step over the four prefix bytes.
  EXPECT_EQ(CommandCode(message.data() + 4, message.size() - 4), 334);
}

TEST(WireRecords, MessagesAboveTheTwelveBitLengthAreRefused) {
  const std::vector<char> big(kMaxControlPayload + 1, 'x');
  // A refusal is an empty vector, not a shortened message. The next line shows that a payload of
  // exactly the maximum still passes.
  EXPECT_TRUE(BuildControlMessage(RTS_SRVCMD, 0, 1, big.data(), big.size()).empty());
  EXPECT_EQ(BuildControlMessage(RTS_SRVCMD, 0, 1, big.data(), kMaxControlPayload).size(), kMaxControlMessage);
  // The code takes two bytes of the payload, so a text of kMaxControlPayload - 1 ends one byte
  // over the limit although the text alone would fit.
  EXPECT_TRUE(BuildCommandMessage(RTS_OCMD, 101, 0, 1, std::string(kMaxControlPayload - 1, 'x')).empty());
}

TEST(WireRecords, HandshakeAnswerIsMarkerAndId) {
  char answer[8];
  std::memcpy(answer, kTCPAnswerMarker, 4);
  PutU32(answer + 4, 0x01020304);
  const std::vector<unsigned char> expected = {'Q', 'R', 'X', 'A', 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(std::vector<unsigned char>(answer, answer + 8), expected);
  EXPECT_EQ(GetU32(answer + 4), 0x01020304u);
}

// Bytes with the high bit set are where a reader that widens a signed char
// goes wrong.
TEST(WireRecords, WordsAreLittleEndianWhateverTheirHighBits) {
  struct Word16 {
    uint16_t value;
    std::vector<unsigned char> bytes;
  };
  for (const Word16& w : {Word16{0x0102, {0x02, 0x01}}, Word16{0x80FF, {0xFF, 0x80}}}) {
    char out[2];
    PutU16(out, w.value);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 2), w.bytes) << w.value;
    EXPECT_EQ(GetU16(out), w.value);
  }
  struct Word32 {
    uint32_t value;
    std::vector<unsigned char> bytes;
  };
  // If 0x81 were widened as a signed char it would become 0xFFFFFF81 and set all the bits above
  // it, so 0x80FFFF81 would come back as 0xFFFFFF81.
  for (const Word32& w : {Word32{0x01020304, {0x04, 0x03, 0x02, 0x01}}, Word32{0x80FFFF81, {0x81, 0xFF, 0xFF, 0x80}}}) {
    char out[4];
    PutU32(out, w.value);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4), w.bytes) << w.value;
    EXPECT_EQ(GetU32(out), w.value);
  }
}

// One received prefix and the verdict it must get. received counts the bytes that arrived and may
// be fewer than word claims; testSubstream turns on the rejection of substreams 5 to 7 and of
// words below 16.
struct PrefixCase {
  const char* name;
  uint16_t seq;
  uint16_t word;
  std::size_t received;
  bool testSubstream;
  ZyPrefixKind kind;
};

class Classification : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(Classification, OneRuleForEveryReceivePath) {
  const PrefixCase& c = GetParam();
  // The buffer has at least four bytes so that the writes below stay inside it, while the
  // classifier is still told the smaller count, as in the three-byte case.
  std::vector<char> bytes(c.received < 4 ? 4 : c.received, 0);
  bytes[0] = static_cast<char>(c.seq & 0xFF);
  bytes[1] = static_cast<char>(c.seq >> 8);
  bytes[2] = static_cast<char>(c.word & 0xFF);
  bytes[3] = static_cast<char>(c.word >> 8);
  const ZyPrefixInfo info = ClassifyPrefix(bytes.data(), c.received, c.testSubstream);
  EXPECT_EQ(info.kind, c.kind) << c.name;
}

// The upper twelve bits of word are the length: 208 >> 4 = 13 is the smallest control message,
// while 207 >> 4 = 12 is too short for one and counts as data. The low four bits do not turn a
// control message into data, as the case with 0xE shows. The two truncated cases are each one byte
// short, 39 of 40 and 899 of 900.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, Classification,
    ::testing::Values(
        PrefixCase{"word 208, 13 bytes: control", 0, 208, 13, true, ZyPrefixKind::Control},
        PrefixCase{"word 208 over TCP", 0, 208, 13, false, ZyPrefixKind::Control},
        PrefixCase{"word 200 is data", 0, 200, 13, true, ZyPrefixKind::StreamData},
        PrefixCase{"word 207 over TCP is data", 0, 207, 13, false, ZyPrefixKind::StreamData},
        PrefixCase{"word below 16 dropped on the WAN", 0, 15, 4, true, ZyPrefixKind::WrongData},
        PrefixCase{"word below 16 over TCP goes to the stream", 0, 15, 4, false, ZyPrefixKind::StreamData},
        PrefixCase{"substream 5", 9, RedBodyWord(100, 5, false), 100, true, ZyPrefixKind::WrongData},
        PrefixCase{"substream 6", 9, RedBodyWord(100, 6, false), 100, true, ZyPrefixKind::WrongData},
        PrefixCase{"substream 7", 9, RedBodyWord(100, 7, true), 100, true, ZyPrefixKind::WrongData},
        PrefixCase{"substream 4 passes", 9, RedBodyWord(100, 4, false), 100, true, ZyPrefixKind::StreamData},
        PrefixCase{"control claiming more than arrived", 0, ControlWord(40), 39, true, ZyPrefixKind::Truncated},
        PrefixCase{"data claiming more than arrived", 3, RedBodyWord(900, 0, false), 899, false,
                   ZyPrefixKind::Truncated},
        PrefixCase{"control with substream bits is control", 0, ControlWord(30) | 0xE, 30, true,
                   ZyPrefixKind::Control},
        PrefixCase{"three bytes", 0, 208, 3, true, ZyPrefixKind::TooShort}),
    [](const ::testing::TestParamInfo<PrefixCase>& info) {
      // GoogleTest accepts only letters, digits and underscores here and needs unique names, so
      // two cases must differ in more than punctuation. The cast matters because isalnum is
      // undefined for negative values.
      std::string name;
      for (const char* c = info.param.name; *c != '\0'; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

TEST(HostInfo, DefaultsAndCopies) {
  _ZYHOSTInfo info;
  EXPECT_EQ(info.type, 14);
  EXPECT_EQ(info.port, 0);
  EXPECT_EQ(info.word, 0);
  EXPECT_STREQ(info.host, "");
  EXPECT_STREQ(info.idText, "");
  EXPECT_STREQ(info.secondText, "");

  info.SetHost("10.0.0.7");
  info.port = 7076;
  info.type = 3;
  info.SetIdText("65537");
  info.SetSecondText("x");
  _ZYHOSTInfo& same = info;
  info = same;  // self-assignment changes nothing
  EXPECT_STREQ(info.host, "10.0.0.7");
  EXPECT_STREQ(info.idText, "65537");

  const _ZYHOSTInfo copy(info);
  EXPECT_STREQ(copy.host, "10.0.0.7");
  EXPECT_EQ(copy.port, 7076);
  EXPECT_EQ(copy.type, 3);
  EXPECT_STREQ(copy.secondText, "x");

  // Texts are cut to their fields and stay terminated.
  info.SetHost(std::string(400, 'h'));
  // 400 characters are cut to 255 and, below, 300 to 254; strlen can only give these figures if a
  // terminator follows the cut text.
  EXPECT_EQ(std::strlen(info.host), 255u);
  info.SetIdText(std::string(300, '9'));
  EXPECT_EQ(std::strlen(info.idText), 254u);
}

}  // namespace
