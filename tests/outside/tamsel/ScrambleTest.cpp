/*
 * Encodes and decodes text in place with a numeric key, and checks that the same arguments restore
 * it and that another key gives other bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "outside/tamsel/Scramble.h"

namespace {

TEST(Scramble, RoundTripChangesBytesAndKeepsLength) {
  const std::string original = "ICMD=1;SEQ=5;Flag=1";
  std::string data = original;
  EncodeBuf(data.data(), static_cast<int>(data.size()), 0x5A, 2);
  EXPECT_EQ(data.size(), original.size());
  EXPECT_NE(data, original);
  DecodeBuf(data.data(), static_cast<int>(data.size()), 0x5A, 2);
  EXPECT_EQ(data, original);
}

// Seven bytes are encoded but eight decoded. The first seven must still come out right, so
// decoding a byte may not depend on the total length; the eighth is not checked.
TEST(Scramble, DecodingALongerBufferLeavesTheFirstBytesRight) {
  std::string text = std::string("SEQ=29") + '\0';
  EncodeBuf(text.data(), static_cast<int>(text.size()), 0x5A, 2);
  std::string received = text + '\0';  // the receive path adds a NUL
  DecodeBuf(received.data(), static_cast<int>(received.size()), 0x5A, 2);
  EXPECT_EQ(received.substr(0, 7), std::string("SEQ=29") + '\0');
}

TEST(Scramble, KeyMattersAndNullIsHarmless) {
  std::string a = "same text", b = a;
  EncodeBuf(a.data(), static_cast<int>(a.size()), 1, 2);
  EncodeBuf(b.data(), static_cast<int>(b.size()), 2, 2);
  EXPECT_NE(a, b);
  // Null data and a zero length give nothing to compare; these calls only have to return.
  EncodeBuf(nullptr, 10, 1, 2);
  DecodeBuf(a.data(), 0, 1, 2);
}

}  // namespace
