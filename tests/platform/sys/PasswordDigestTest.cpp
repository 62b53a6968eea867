/*
 * Tests password storage as Argon2id digests, next to plain stored passwords that must still be
 * accepted. MakePasswordDigest builds the stored text, and PasswordMatches takes that text first
 * and the entered password second. IsPasswordDigest tells the two kinds apart, which decides
 * whether an entry is verified against a digest or compared as it is.
 */
#include "platform/sys/PasswordDigest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace platform::sys {
namespace {

TEST(PasswordDigest, ADigestVerifiesItsPasswordOnly) {
  const std::optional<std::string> digest = MakePasswordDigest("s3cret");
  ASSERT_TRUE(digest.has_value());
  EXPECT_TRUE(digest->starts_with("$argon2id$")) << *digest;
  EXPECT_EQ(digest->find("s3cret"), std::string::npos);
  EXPECT_TRUE(IsPasswordDigest(*digest));

  EXPECT_TRUE(PasswordMatches(*digest, "s3cret"));
  // Near misses: other case, one character short, a trailing space, nothing at all, and the bare
  // digest prefix.
  for (const char* wrong : {"S3CRET", "s3cre", "s3cret ", "", "$argon2id$"}) {
    EXPECT_FALSE(PasswordMatches(*digest, wrong)) << wrong;
  }
  // The stored value itself is no password.
  EXPECT_FALSE(PasswordMatches(*digest, *digest));
}

TEST(PasswordDigest, EachDigestHasItsOwnSalt) {
  const std::optional<std::string> first = MakePasswordDigest("admin");
  const std::optional<std::string> second = MakePasswordDigest("admin");
  ASSERT_TRUE(first && second);
  // Equal passwords give different texts, so a password is checked with PasswordMatches and not by
  // making a second digest and comparing.
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(PasswordMatches(*first, "admin"));
  EXPECT_TRUE(PasswordMatches(*second, "admin"));
}

TEST(PasswordDigest, APlainStoredPasswordMatchesOnlyExactly) {
  EXPECT_FALSE(IsPasswordDigest("admin"));
  EXPECT_FALSE(IsPasswordDigest(""));
  EXPECT_TRUE(PasswordMatches("admin", "admin"));
  EXPECT_FALSE(PasswordMatches("admin", "Admin"));
  EXPECT_FALSE(PasswordMatches("admin", "admin2"));
  // A damaged digest matches nothing, not even its own text.
  const std::string broken = "$argon2id$v=19$m=65536,t=2,p=1$broken";
  // It must still count as a digest. Taken for a plain password, it would match its own text in
  // the next check.
  EXPECT_TRUE(IsPasswordDigest(broken));
  EXPECT_FALSE(PasswordMatches(broken, broken));
}

}  // namespace
}  // namespace platform::sys
