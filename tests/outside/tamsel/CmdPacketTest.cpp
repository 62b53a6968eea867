/*
 * Checks that command packets survive being written as text and parsed again, in both the line
 * form and the compact form. Pairs go in through SetParam, come out of either encoder as one
 * string, and are parsed into a second packet whose values are compared with the originals. The
 * remaining tests fix the order of keys, where parsing stops, which texts are refused, and how a
 * value's text is read as a number.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outside/tamsel/ZyCmdPacket.h"

namespace {

using namespace std::string_literals;

// Values that collide with the text forms' own characters.
const std::vector<std::string> kHostileValues = {
    "",       "plain",  "a;b",      "a=b",   "100%",     "%41",      "line\r\nbreak", "\n",
    "nul\0in"s, "\0"s,   ";;==%%\r\n", "tail%", "key=value;next=1", "\xff\xfe bytes",
};

// Puts each value between two other pairs, so that a separator leaking out of it would disturb a
// neighbour or change the count.
TEST(ZyCmdPacket, HostileValuesSurviveBothForms) {
  for (const std::string& value : kHostileValues) {
    ZyCmdPacket packet;
    packet.SetParam("first", 1);
    packet.SetParam("v", std::string_view(value));
    packet.SetParam(std::string_view("odd;key=%\n"), std::string_view("x"));
    for (const std::string& text : {packet.PacketToString(), packet.PacketToCompactString()}) {
      EXPECT_EQ(text.find('\0'), std::string::npos) << "a NUL would cut the text";
      ZyCmdPacket back(text.data(), text.size());
      ASSERT_EQ(back.GetParamCount(), 3u) << text;
      // "%41" must come back as those three characters, so the percent sign itself has to be
      // escaped.
      EXPECT_EQ(back.GetParam("v").GetString(), value) << text;
      EXPECT_EQ(back.GetParam("odd;key=%\n").GetString(), "x");
      EXPECT_EQ(back.GetParam("first").GetInt(), 1);
    }
  }
}

// Setting SEQ again changes its value in place, while removing it first sends it to the end.
TEST(ZyCmdPacket, KeysKeepInsertionOrderAndReSetKeepsPlace) {
  ZyCmdPacket packet;
  packet.SetParam("ICMD", 1);
  packet.SetParam("SEQ", 10u);
  packet.SetParam("Flag", 1);
  packet.SetParam("SEQ", 11u);
  EXPECT_EQ(packet.PacketToCompactString(), "ICMD=1;SEQ=11;Flag=1");
  // The line form ends the last pair with a line break too; the compact form puts separators only
  // between pairs.
  EXPECT_EQ(packet.PacketToString(), "ICMD=1\r\nSEQ=11\r\nFlag=1\r\n");
  EXPECT_TRUE(packet.RemoveParam("SEQ"));
  packet.SetParam("SEQ", 12u);
  EXPECT_EQ(packet.PacketToCompactString(), "ICMD=1;Flag=1;SEQ=12");
}

TEST(ZyCmdPacket, ParserStopsAtFirstNulWithinGivenLength) {
  // Receive paths hand the parser the text, its NUL and scrambled spare bytes.
  const std::string wire = "ICMD=29;SEQ=7\0\x93garbage=1"s;
  ZyCmdPacket packet(wire.data(), wire.size());
  EXPECT_EQ(packet.GetParamCount(), 2u);
  EXPECT_EQ(packet.GetParam("SEQ").GetUShort(), 7);
  // A length shorter than the text cuts it.
  ZyCmdPacket cut(wire.data(), 6);
  // The first 6 bytes are "ICMD=2", so the value loses its 9.
  EXPECT_EQ(cut.GetParam("ICMD").GetInt(), 2);
}

// One bad piece rejects the whole text: "a=1;junk" does not even keep a=1. The others have no "=",
// an empty key, or an escape that is cut short or not hexadecimal.
TEST(ZyCmdPacket, TextsThatDoNotParseGiveAnEmptyPacket) {
  for (const std::string& text : {"novalue"s, "=x"s, "a=1;junk"s, "a=%4"s, "a=%zz"s, "a=1;b=%"s}) {
    ZyCmdPacket packet;
    EXPECT_FALSE(packet.ParseFrom(text.data(), text.size())) << text;
    EXPECT_TRUE(packet.IsEmpty()) << text;
  }
  ZyCmdPacket empty(nullptr, 0);
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(ZyCmdPacket, BothFormsAndMixedSeparatorsParse) {
  ZyCmdPacket packet(std::string_view("a=1\r\nb=2;c=3\n;;d=4"));
  // Runs of separators, as in "\n;;", produce no empty pairs.
  EXPECT_EQ(packet.PacketToCompactString(), "a=1;b=2;c=3;d=4");
  ZyCmdPacket repeated(std::string_view("a=1;b=2;a=3"));
  // A repeated key takes the last value but keeps its first place.
  EXPECT_EQ(repeated.PacketToCompactString(), "a=3;b=2");
}

TEST(ZyChameleon, NumericReads) {
  struct Case {
    const char* text;
    int asInt;
    unsigned asUInt;
    uint16_t asUShort;
  };
  // Narrower reads keep the low bits: 65536 gives 0 as 16 bits, and -1 gives 65535. Text that is
  // not wholly a number, or is far too long, reads as 0, so "12abc" is not 12.
  const Case cases[] = {
      {"0", 0, 0u, 0},         {"65500", 65500, 65500u, 65500},       {"65536", 65536, 65536u, 0},
      {"-1", -1, 4294967295u, 65535}, {"+7", 7, 7u, 7},               {"4294967295", -1, 4294967295u, 65535},
      {"12abc", 0, 0u, 0},     {"", 0, 0u, 0},                         {"-", 0, 0u, 0},
      {"99999999999999999999999", 0, 0u, 0},
  };
  for (const Case& c : cases) {
    ZyCmdPacket packet;
    packet.SetParam("k", c.text);
    ZyChameleon value = packet.GetParam("k");
    // Present even when the text is empty, which is what tells it from the absent key below.
    EXPECT_TRUE(value.IsPresent());
    EXPECT_EQ(value.GetInt(), c.asInt) << c.text;
    EXPECT_EQ(value.GetUInt(), c.asUInt) << c.text;
    EXPECT_EQ(value.GetUShort(), c.asUShort) << c.text;
  }
  ZyCmdPacket packet;
  ZyChameleon missing = packet.GetParam("absent");
  EXPECT_FALSE(missing.IsPresent());
  EXPECT_EQ(missing.GetString(), "");
  EXPECT_EQ(missing.GetUShort(), 0);
}

}  // namespace
