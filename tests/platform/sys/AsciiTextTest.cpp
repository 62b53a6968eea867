#include "platform/sys/AsciiText.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace platform::sys {
namespace {

TEST(AsciiText, TrimTakesOnlySpacesAndTabsFromTheEnds) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", ""},
      {" \t ", ""},
      {"  key = value\t", "key = value"},
      {"a", "a"},
      // Line ends are the caller's to split off; an ideographic space is no blank.
      {"\r\nline\r\n", "\r\nline\r\n"},
      {"\xE3\x80\x80wide\xE3\x80\x80", "\xE3\x80\x80wide\xE3\x80\x80"},
  };
  for (const Case& c : cases) {
    const std::string_view trimmed = TrimBlanks(c.text);
    EXPECT_EQ(trimmed, c.expected) << "text \"" << c.text << "\"";
  }
}

TEST(AsciiText, TrimOfSpaceTakesEveryAsciiWhiteSpaceFromTheEnds) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\r\n map 1\t\r\n", "map 1"},
      {"a \n b", "a \n b"},
      // Neither the controls beside them nor an ideographic space are white space here.
      {"\x08name\x0E", "\x08name\x0E"},
      {"\xE3\x80\x80wide\xE3\x80\x80", "\xE3\x80\x80wide\xE3\x80\x80"},
  };
  for (const Case& c : cases) {
    const std::string_view trimmed = TrimAsciiSpace(c.text);
    EXPECT_EQ(trimmed, c.expected) << "text \"" << c.text << "\"";
  }
}

TEST(AsciiText, CaseFoldsOnlyTheAsciiLetters) {
  EXPECT_EQ(AsciiLower("Content-LENGTH: 12"), "content-length: 12");
  // UTF-8 bytes and the signs beside 'A' and 'Z' ('@', '[') stay as they are.
  EXPECT_EQ(AsciiLower("@AZ[`az{ \xC3\x84\xC3\xA4 中"), "@az[`az{ \xC3\x84\xC3\xA4 中");

  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"UTF-8", "utf-8", true},
      {"GB2312", "gb2312", true},
      {"", "", true},
      {"gbk", "gbk ", false},
      {"gbk", "gb", false},
      // Ä and ä are not ASCII, so not folded; '@' and '`' differ in the bit
      // that sets 'A' and 'a' apart, but are no letters.
      {"\xC3\x84", "\xC3\xA4", false},
      {"@", "`", false},
      {"[", "{", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace platform::sys
