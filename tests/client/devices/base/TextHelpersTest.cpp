/*
 * Pins down the text helpers with fixed inputs and exact results, mostly as tables that print the
 * failing input. Where a helper fills an output argument, one variable is reused across calls,
 * which shows whether old contents are replaced or kept.
 */
#include "client/devices/base/TextHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// In these cases -2 goes with a wrong number of parts or a part above 255, -3 with four parts of
// which one is empty, and -1 with 255.255.255.255. Letters are not refused, so 0 does not mean
// that every part is a number.
TEST(CheckIPv4Text, ClassifiesTexts) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {"192.168.1.10", 0},     {"0.0.0.0", 0},         {"192.168.1.300", -2},  {"300.1.1.1", -2},
      {"192.168.1.", -3},      {"192.168.1", -2},      {"1.2.3.4.5", -2},      {"255.255.255.255", -1},
      {"255.255.255.254", 0},  {"a.b.c.d", 0},         {"", -2},               {"1.2.3.99999999999", -2},
      {"10.0.0.1x", 0},        {"...", -3},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckIPv4Text(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ReplaceAll, GoesOnAfterEachReplacement) {
  const struct {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* expected;
  } cases[] = {
      {"a%equal%b%equal%c", "%equal%", "=", "a=b=c"},
      {"aaa", "a", "aa", "aaaaaa"},  // the replacement holds the pattern: no endless loop
      {"abab", "ab", "", ""},
      {"x;y", "%comma%", ";", "x;y"},
      {"abc", "", "z", "abc"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    ReplaceAll(text, c.pattern, c.replacement);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

TEST(SplitString, KeepsOnlyNonEmptyPiecesUpToTheMaximum) {
  // The old entry shows that SplitString empties the vector before filling it.
  std::vector<std::string> pieces{"stale"};
  EXPECT_EQ(SplitString(";a;;b;", pieces, ";"), 2);
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b"}));
  // Each character of ",;" separates on its own. The maximum of 3 drops "d" instead of leaving
  // "c,d" as the last piece.
  EXPECT_EQ(SplitString("a,b;c,d", pieces, ",;", 3), 3);
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(SplitString("", pieces, ";"), 0);
  EXPECT_TRUE(pieces.empty());
}

TEST(GetTextAfterKey, GivesTheRestAfterTheFirstSeparatorAtOrAfterTheKey) {
  std::string value = "unchanged";
  EXPECT_TRUE(GetTextAfterKey("alias=Front door", "=", "alias", value));
  EXPECT_EQ(value, "Front door");
  // The search for '=' starts at "devid", so the one after "x" is passed over, and the later '='
  // stays in the value.
  EXPECT_TRUE(GetTextAfterKey("x=1;devid=AB=CD", "=", "devid", value));
  EXPECT_EQ(value, "AB=CD");
  // Set back so that the two failing calls can be seen to leave the value alone.
  value = "unchanged";
  EXPECT_FALSE(GetTextAfterKey("alias", "=", "alias", value));
  EXPECT_FALSE(GetTextAfterKey("a=b", "=", "status", value));
  EXPECT_EQ(value, "unchanged");
}

TEST(ColorFromHexText, ReversesTheBytePairs) {
  EXPECT_EQ(ColorFromHexText("#FF0000"), 0x0000FFu);
  EXPECT_EQ(ColorFromHexText("#00FF00"), 0x00FF00u);
  // Red ends up in the lowest byte: 12, 34, 56 becomes 0x563412. A text of the wrong length gives
  // 0, which is also the value of black.
  EXPECT_EQ(ColorFromHexText("#123456"), 0x563412u);
  EXPECT_EQ(ColorFromHexText("#1234567"), 0u);
  EXPECT_EQ(ColorFromHexText(""), 0u);
}

TEST(IPStringToDWord, ReadsEachPartAsTheAddDeviceDialogsAlgorithmDoes) {
  struct Case {
    const char* text;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"192.168.1.10", 0xC0A8010Au},
      {"10.0.0.2", 0x0A000002u},
      {"256.1.x.1", 0x00010001u},   // low 8 bits; not a number is 0
      {"300.2.3.4", 0x2C020304u},   // 300 keeps 44
      {"1.-1.3.4", 0x01FF0304u},    // -1 keeps 255
      {" 7. +8.9x.10", 0x0708090Au},  // atoi: white space, a sign, digits up to the first other character
      {"1.2.3.4.5", 0x01020304u},   // part 4 reads the rest "4.5" as 4
      {"10.0.1", 0x0A00000Au},      // no third dot: part 4 reads the whole text
      {"10.5", 0x0A000A05u},        // no second dot: part 3 is the text before the first dot again
      {"7", 0x00000007u},
      {"", 0u},
      {"99999999999.1.1.1", 0xFF010101u},  // beyond int: held at INT_MAX, whose low byte is 255
  };
  for (const Case& c : cases) EXPECT_EQ(IPStringToDWord(c.text), c.value) << c.text;
  // Ordering by the number sorts addresses numerically, not as text.
  EXPECT_LT(IPStringToDWord("192.168.1.9"), IPStringToDWord("192.168.1.10"));
}

TEST(FormatHttpPath, RefusesATextThatDoesNotFit) {
  char buffer[kHttpPathBufferSize];
  EXPECT_EQ(FormatHttpPath(buffer, "/vb.htm?ircutmode=%d", 2), 19);
  EXPECT_STREQ(buffer, "/vb.htm?ircutmode=2");
  // 511 characters and the terminating zero take 512 bytes; one character more is refused.
  const std::string exact(511, 'a');
  EXPECT_EQ(FormatHttpPath(buffer, "%s", exact.c_str()), 511);
  const std::string tooLong(512, 'a');
  EXPECT_EQ(FormatHttpPath(buffer, "%s", tooLong.c_str()), -1);
  // A refused text leaves an empty string, not a cut path.
  EXPECT_STREQ(buffer, "");
}

TEST(DateFolderToInt, ReadsOnlyFullDayFolderNames) {
  // The digits are read as year, month and day: 2014 * 10000 + 7 * 100 + 5. The names below have 8
  // and 11 characters instead of 10 and give 0.
  EXPECT_EQ(DateFolderToInt("2014_07_05"), 20140705);
  EXPECT_EQ(DateFolderToInt("2014_7_5"), 0);
  EXPECT_EQ(DateFolderToInt("2014_07_055"), 0);
}

}  // namespace
