/*
 * Exercises the dictionary's C-style functions: values are set, looked up, deleted, encoded to a
 * caller's buffer and parsed back, also by ZyCmdPacket. A dictionary from DictCreate belongs to
 * the caller, so the tests end each one with DictDestroy. Failure shows as a null pointer, -1 or
 * 0, depending on the function.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "outside/tamsel/Dict.h"
#include "outside/tamsel/ZyCmdPacket.h"

namespace {

TEST(Dict, SetGetDeleteAndEncodeRoundTrip) {
  TamselDict* dict = DictCreate(nullptr, 0);
  ASSERT_NE(dict, nullptr);
  EXPECT_TRUE(DictIsEmpty(dict));
  DictSetInt(dict, "MainCmd", 142);
  DictSetStr(dict, "To", "dev;1=x%");
  // A null value is stored as an empty string, so the key exists; a missing key gives null
  // instead.
  DictSetStr(dict, "empty", nullptr);
  EXPECT_FALSE(DictIsEmpty(dict));
  EXPECT_EQ(DictGetInt(dict, "MainCmd"), 142);
  EXPECT_STREQ(DictGetStr(dict, "To"), "dev;1=x%");
  EXPECT_STREQ(DictGetStr(dict, "empty"), "");
  EXPECT_EQ(DictGetStr(dict, "missing"), nullptr);
  EXPECT_EQ(DictGetInt(dict, "missing"), 0);

  // Two looked-up values stay valid together, and one may be copied onto a key
  // of the same dictionary.
  const char* to = DictGetStr(dict, "To");
  const char* cmd = DictGetStr(dict, "MainCmd");
  EXPECT_STREQ(to, "dev;1=x%");
  EXPECT_STREQ(cmd, "142");
  // The source text belongs to the dictionary being changed, so adding the key must not spoil it
  // before it is copied.
  DictSetStr(dict, "Copy", DictGetStr(dict, "To"));
  EXPECT_STREQ(DictGetStr(dict, "Copy"), "dev;1=x%");

  EXPECT_EQ(DictDeleteKey(dict, "Copy"), 0);
  EXPECT_EQ(DictDeleteKey(dict, "Copy"), -1);

  for (auto encode : {DictEncode, DictEncodeOld}) {
    char buffer[256] = {};
    int n = encode(buffer, sizeof buffer, dict);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::strlen(buffer), static_cast<size_t>(n));
    TamselDict* back = DictCreate(buffer, n);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(DictGetInt(back, "MainCmd"), 142);
    EXPECT_STREQ(DictGetStr(back, "To"), "dev;1=x%");
    DictDestroy(back);
    // The same text is what ZyCmdPacket reads on the other side.
    ZyCmdPacket packet(buffer, static_cast<size_t>(n) + 2);
    // The length takes in the closing NUL and one more zero byte of the cleared buffer; the parser
    // has to stop at the NUL.
    EXPECT_EQ(packet.GetParam("To").GetString(), "dev;1=x%");
  }
  DictDestroy(dict);
}

TEST(Dict, EncodeIntoTooSmallBufferFails) {
  TamselDict* dict = DictCreate(nullptr, 0);
  DictSetStr(dict, "key", "value");  // "key=value" is 9 bytes
  char buffer[10];
  std::memset(buffer, 'x', sizeof buffer);
  // The 9 characters fit but their NUL does not, so the call fails and leaves an empty string; 10
  // bytes are just enough.
  EXPECT_EQ(DictEncodeOld(buffer, 9, dict), -1);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(DictEncodeOld(buffer, 10, dict), 9);
  EXPECT_STREQ(buffer, "key=value");
  EXPECT_EQ(DictEncode(nullptr, 10, dict), -1);
  DictDestroy(dict);
}

TEST(Dict, BadArgumentsAndTextsAreRefused) {
  EXPECT_EQ(DictCreate("novalue", 7), nullptr);
  EXPECT_EQ(DictCreate(nullptr, 5), nullptr);
  EXPECT_EQ(DictCreate("a=1", -1), nullptr);
  // Length 0 is valid and gives an empty dictionary, whatever the text holds.
  TamselDict* empty = DictCreate("a=1", 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(DictIsEmpty(empty));
  DictDestroy(empty);
  // A null dictionary is tolerated throughout: setting fails, lookups find nothing, and destroying
  // it does nothing.
  EXPECT_EQ(DictSetStr(nullptr, "a", "b"), -1);
  EXPECT_EQ(DictGetStr(nullptr, "a"), nullptr);
  EXPECT_EQ(DictGetInt(nullptr, "a"), 0);
  EXPECT_TRUE(DictIsEmpty(nullptr));
  DictDestroy(nullptr);
}

}  // namespace
