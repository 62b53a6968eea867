/*
 * Checks the two MD5 entry points against known digests: Md5Hex, which returns the hex text, and
 * MakeMD5Int64, which writes it into the caller's buffer and returns a length or -1. Both must
 * agree on "abc" and on empty input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "outside/tamsel/Md5.h"

namespace {

TEST(Md5, Rfc1321TestSuite) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, digest] : vectors) EXPECT_EQ(Md5Hex(input.data(), input.size()), digest) << input;
}

TEST(Md5, LengthsAroundTheBlockPadding) {
  // 55, 56 and 64 bytes take one or two padding blocks.
  EXPECT_EQ(Md5Hex(std::string(55, 'a').data(), 55), "ef1772b6dff9a122358552954ad0df65");
  // The padding is one marker byte and an 8-byte length: 55 + 9 = 64 fits one block, 56 + 9 = 65
  // spills into a second.
  EXPECT_EQ(Md5Hex(std::string(56, 'a').data(), 56), "3b0c8ac703f828b04c6c197006d17218");
  EXPECT_EQ(Md5Hex(std::string(64, 'a').data(), 64), "014842d480b571495a4a0363793f7367");
}

TEST(Md5, MakeMD5Int64WritesTheDigestText) {
  char output[128] = {};
  EXPECT_EQ(MakeMD5Int64("abc", 3, output), 32);
  EXPECT_STREQ(output, "900150983cd24fb0d6963f7d28e17f72");
  // Null with length 0 counts as empty input, while a negative length or a null output gives -1.
  EXPECT_EQ(MakeMD5Int64(nullptr, 0, output), 32);
  EXPECT_STREQ(output, "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(MakeMD5Int64("abc", -1, output), -1);
  EXPECT_EQ(MakeMD5Int64("abc", 3, nullptr), -1);
}

}  // namespace
