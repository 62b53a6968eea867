#include "platform/sys/TextLimit.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/sys/Encoding.h"

namespace platform::sys {
namespace {

TEST(TextLimit, CutAtEveryByteOfAMixedTextNeverSplitsACharacter) {
  // Characters of one, two, three and four bytes.
  const std::string text = "a中é😀b网络z𠀀";
  // Start offsets of the characters, and the end.
  const std::array<std::size_t, 10> boundaries = {0, 1, 4, 6, 10, 11, 14, 17, 18, 22};
  ASSERT_EQ(text.size(), boundaries.back());
  for (std::size_t max = 0; max <= text.size() + 2; ++max) {
    const std::string_view cut = CutUtf8(text, max);
    // The longest boundary that fits.
    std::size_t expected = 0;
    for (std::size_t b : boundaries) {
      if (b <= max) expected = b;
    }
    EXPECT_EQ(cut.size(), expected) << "max " << max;
    EXPECT_EQ(cut.data(), text.data());
    EXPECT_TRUE(IsValidUtf8(cut)) << "max " << max;
  }
}

TEST(TextLimit, InvalidTextIsCutAtTheLimitButNotInsideAWellFormedCharacter) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const Case cases[] = {
      {"ab\xff" "cd", 3, "ab\xff"},
      {"\xe4\xb8" "AB", 1, "\xe4"},                // an ill-formed part may be cut
      {"\xe4\xb8" "AB", 2, "\xe4\xb8"},
      {"\x80\x80\x80\x80", 2, "\x80\x80"},         // stray continuation bytes
      {"\xff\xe4\xb8\xad", 2, "\xff"},             // a real character after junk
      {"\xff\xe4\xb8\xad", 3, "\xff"},
      {"\xff\xe4\xb8\xad", 4, "\xff\xe4\xb8\xad"},
      {"\xed\xa0\x80" "x", 2, "\xed\xa0"},         // a surrogate is not a character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutUtf8(c.text, c.max), c.expected) << testing::PrintToString(c.text) << " max " << c.max;
  }
}

TEST(TextLimit, CopyToFieldCutsTerminatesAndZeroFills) {
  std::array<char, 10> field;
  field.fill('#');
  CopyToField(field.data(), 8, "中文字");  // 9 bytes: only two characters fit in 7
  EXPECT_EQ(std::string(field.data(), 8), std::string("中文\0\0", 8));
  EXPECT_EQ(field[8], '#');  // nothing written past the field

  field.fill('#');
  CopyToField(field.data(), 4, "abc");
  EXPECT_EQ(std::string(field.data(), 5), std::string("abc\0#", 5));

  field.fill('#');
  CopyToField(field.data(), 1, "abc");
  EXPECT_EQ(field[0], '\0');
  EXPECT_EQ(field[1], '#');

  field.fill('#');
  CopyToField(field.data(), 0, "abc");
  EXPECT_EQ(field[0], '#');
}

TEST(TextLimit, FieldTextStopsAtTheFirstNulOrTheFieldEnd) {
  const char terminated[8] = {'a', 'b', '\0', 'c', 'd', '\0', '\0', '\0'};
  EXPECT_EQ(FieldText(terminated, sizeof terminated), "ab");
  // A field from the wire without a terminator: the whole field and no more.
  const char full[4] = {'w', 'x', 'y', 'z'};
  EXPECT_EQ(FieldText(full, sizeof full), "wxyz");
  EXPECT_EQ(FieldText(full, 0), "");
}

}  // namespace
}  // namespace platform::sys
