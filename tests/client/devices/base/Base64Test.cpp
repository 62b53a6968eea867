/*
 * Pins down Base64 encoding and its two decoders, which differ in strictness. The text decoder
 * writes three bytes for each group of four and a terminator, turns padding into zeros and accepts
 * foreign characters. The exact decoder gives the true length of binary data and refuses malformed
 * input.
 */
#include "client/devices/base/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string DecodeText(const std::string& text) {
  // Room for three bytes per started group and a terminator: 4 characters give 3 * 1 + 1 = 4. The
  // filler is not zero, so a terminator that was not written would show.
  std::string buffer(3 * ((text.size() + 3) / 4) + 1, '\x7f');
  Base64Decode(text.data(), text.size(), buffer.data());
  // Reading up to the first zero drops the zeros that padding produced, which works for text but
  // not for binary values.
  return std::string(buffer.c_str());
}

TEST(Base64, EncodesWithPadding) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="}, {"管理员", "566h55CG5ZGY"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.plain, std::strlen(c.plain)), c.encoded) << c.plain;
    char buffer[64];
    EXPECT_EQ(Base64Encode(c.plain, std::strlen(c.plain), buffer), std::strlen(c.encoded));
    EXPECT_STREQ(buffer, c.encoded);
  }
}

TEST(Base64, TextDecodeTurnsPaddingIntoTrailingZeros) {
  EXPECT_EQ(DecodeText("YWI="), "ab");
  EXPECT_EQ(DecodeText("YWJj"), "abc");
  EXPECT_EQ(DecodeText(""), "");
  EXPECT_EQ(DecodeText("566h55CG5ZGY"), "管理员");

  // The padding's zero bits are really written: three bytes per group.
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(Base64Decode("YQ==", 4, buffer), 3u);
  EXPECT_EQ(buffer[0], 'a');
  EXPECT_EQ(buffer[1], '\0');
  EXPECT_EQ(buffer[2], '\0');
  EXPECT_EQ(buffer[3], '\0');
}

TEST(Base64, TextDecodeAcceptsCharactersOutsideTheAlphabet) {
  // Tolerated, read as zero bits: the stored texts of earlier files rely on it.
  EXPECT_EQ(DecodeText("YW*j"), DecodeText("YWAj"));
}

TEST(Base64, ExactDecodeGivesTheRealLengthOfBinaryValues) {
  const std::uint8_t binary[] = {0x00, 0xff, 0x10, 0x00, 0x00};
  // Lengths 0 to 5 cover no padding, one sign and two. The zeros at the end of the data must
  // survive, so the length has to come from the padding.
  for (std::size_t length = 0; length <= sizeof binary; ++length) {
    const std::string text = Base64Encode(binary, length);
    auto decoded = Base64DecodeExact(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(decoded->size(), length) << text;
    EXPECT_TRUE(std::equal(decoded->begin(), decoded->end(), binary)) << text;
  }
}

TEST(Base64, ExactDecodeRefusesMalformedTexts) {
  for (const char* bad : {"YWI", "YW=I", "Y===", "=WIx", "YW*j", "YQ==YQ==", "YWI=\n", "YWI= "}) {
    EXPECT_FALSE(Base64DecodeExact(bad)) << bad;
  }
}

}  // namespace
