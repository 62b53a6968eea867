#include "platform/sys/PasswordDigest.h"

#include <sodium.h>

namespace platform::sys {

namespace {

// The argon2 digest forms the library writes ("$argon2id$") and can still
// verify ("$argon2i$").
constexpr std::string_view kArgon2idPrefix = "$argon2id$";
constexpr std::string_view kArgon2iPrefix = "$argon2i$";

// sodium_init may be called from several threads and more than once; it
// answers -1 only when the library cannot run at all.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::optional<std::string> MakePasswordDigest(std::string_view password) {
  if (!SodiumReady()) return std::nullopt;
  char digest[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(digest, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return std::nullopt;
  }
  return std::string(digest);
}

bool IsPasswordDigest(std::string_view stored) {
  return stored.starts_with(kArgon2idPrefix) || stored.starts_with(kArgon2iPrefix);
}

bool PasswordMatches(std::string_view stored, std::string_view password) {
  if (!IsPasswordDigest(stored)) return stored == password;
  if (!SodiumReady() || stored.size() >= crypto_pwhash_STRBYTES) return false;
  const std::string digest(stored);  // the library reads it up to its terminator
  return crypto_pwhash_str_verify(digest.c_str(), password.data(), password.size()) == 0;
}

}  // namespace platform::sys
