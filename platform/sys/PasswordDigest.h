// Operator password digests: salted one-way digests (Argon2id with a random
// salt per digest, at the library's interactive limits) in the self-describing
// text form "$argon2id$v=19$m=...,t=...,p=...$salt$digest", about a hundred
// ASCII characters, stored as they are in a text column.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::sys {

// A new digest of the password; nothing when the hashing library cannot run
// (it could not start, or the memory it needs is not there).
std::optional<std::string> MakePasswordDigest(std::string_view password);

// True when the stored value is in the digest form, as opposed to a password
// stored plain (as in earlier database files).
bool IsPasswordDigest(std::string_view stored);

// Whether a typed password matches a stored value: a digest matches when the
// password hashes to it under its own salt and limits; a plain stored value
// matches when it equals the password exactly (case counts).
bool PasswordMatches(std::string_view stored, std::string_view password);

}  // namespace platform::sys
