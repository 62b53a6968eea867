#include "platform/sys/Encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::sys {
namespace {

// The window title in Chinese, a 4-byte character and an emoji: every length
// of UTF-8 sequence and both kinds of UTF-16 unit.
const std::string kChinese = "网络视频监控管理平台 V1.0 𠀀😀";
const std::u16string kChinese16 = u"网络视频监控管理平台 V1.0 𠀀😀";

TEST(Encoding, ChineseTextRoundTripsThroughUtf16) {
  EXPECT_EQ(Utf16FromUtf8(kChinese), kChinese16);
  EXPECT_EQ(Utf8FromUtf16(kChinese16), kChinese);
  EXPECT_EQ(Utf16FromUtf8(""), u"");
}

TEST(Encoding, ChineseTextRoundTripsThroughGb18030) {
  // Two-byte and four-byte GB18030 forms, checked against known bytes.
  const auto gb = Gb18030FromUtf8("中文😀𠀀前门");
  ASSERT_TRUE(gb.has_value());
  EXPECT_EQ(*gb, "\xd6\xd0\xce\xc4\x94\x39\xfc\x36\x95\x32\x82\x36\xc7\xb0\xc3\xc5");
  EXPECT_EQ(Utf8FromGb18030(*gb), "中文😀𠀀前门");

  const auto whole = Gb18030FromUtf8(kChinese);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(Utf8FromGb18030(*whole), kChinese);
  EXPECT_EQ(Utf8FromGb18030(""), "");
}

TEST(Encoding, InvalidGb18030AndUtf8AreRefused) {
  EXPECT_EQ(Utf8FromGb18030("ab\xd6"), std::nullopt);       // cut inside a character
  EXPECT_EQ(Utf8FromGb18030("\xff\x30"), std::nullopt);      // no such lead byte
  EXPECT_EQ(Gb18030FromUtf8("a\xed\xa0\x80"), std::nullopt);  // UTF-8 surrogate
  EXPECT_EQ(Gb18030FromUtf8("\xc0\xaf"), std::nullopt);      // overlong "/"
}

TEST(Encoding, OutsideTextBecomesUtf8) {
  const struct {
    const char* what;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"UTF-8 stays", "前门 camera", "前门 camera"},
      {"UTF-8 cut inside its last character", std::string("前门").substr(0, 5), "前"},
      {"GB18030", "\xc7\xb0\xc3\xc5 IPC", "前门 IPC"},
      {"neither", "a\xff\xfe", "a\uFFFD\uFFFD"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8FromOutsideText(c.bytes), c.text) << c.what;
}

TEST(Encoding, ConvertEncodingRefusesUnknownCharsetsAndUnmappableText) {
  EXPECT_EQ(ConvertEncoding("abc", "NO-SUCH-CHARSET", "UTF-8"), std::nullopt);
  EXPECT_EQ(ConvertEncoding("abc", "UTF-8", nullptr), std::nullopt);
  EXPECT_EQ(ConvertEncoding("中", "UTF-8", "ISO-8859-1"), std::nullopt);
  EXPECT_EQ(ConvertEncoding("\xe9t\xe9", "ISO-8859-1", "UTF-8"), "été");
}

TEST(Encoding, ConvertEncodingHandlesOutputLargerThanItsFirstGuess) {
  // Every byte grows to three in UTF-8.
  const std::string latin(5000, '\xe9');
  const auto utf8 = ConvertEncoding(latin, "ISO-8859-1", "UTF-8");
  ASSERT_TRUE(utf8.has_value());
  ASSERT_EQ(utf8->size(), 10000u);
  EXPECT_EQ(utf8->substr(0, 4), "éé");
}

TEST(Encoding, IsValidUtf8IsStrict) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain ascii", true},
      {"中文 é 😀", true},
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF, the highest
      {"\xef\xbf\xbd", true},       // U+FFFD itself
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xc0\x80", false},          // overlong NUL
      {"\xe0\x80\xaf", false},      // overlong "/"
      {"\xf0\x80\x80\xaf", false},  // overlong "/"
      {"\xed\xa0\x80", false},      // high surrogate
      {"\xed\xbf\xbf", false},      // low surrogate
      {"\x80", false},              // lone continuation byte
      {"\xe4\xb8", false},          // cut character
      {"a\xe4\xb8z", false},        // cut character before ASCII
      {"\xf5\x80\x80\x80", false},  // no such lead byte
      {"\xff", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(Encoding, InvalidUtf8BecomesOneReplacementPerIllFormedPart) {
  struct Case {
    std::string text;
    std::u16string expected;
  };
  const std::vector<Case> cases = {
      {"a\xff" "b", u"a\uFFFDb"},
      {"\xe4\xb8" "A", u"\uFFFDA"},            // a cut character is one part
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},  // a surrogate is three
      {"\xc0\xaf", u"\uFFFD\uFFFD"},
      {"\xf0\x9f\x98", u"\uFFFD"},              // an emoji cut at the end
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16FromUtf8(c.text), c.expected) << testing::PrintToString(c.text);
}

TEST(Encoding, LoneSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(Utf8FromUtf16(std::u16string{char16_t(0xD800), u'a'}), "\uFFFD" "a");
  EXPECT_EQ(Utf8FromUtf16(std::u16string{u'a', char16_t(0xDC00)}), "a\uFFFD");
  EXPECT_EQ(Utf8FromUtf16(std::u16string{char16_t(0xDC00), char16_t(0xD800)}), "\uFFFD\uFFFD");
  EXPECT_EQ(Utf8FromUtf16(std::u16string{char16_t(0xD83D), char16_t(0xDE00)}), "😀");
}

}  // namespace
}  // namespace platform::sys
