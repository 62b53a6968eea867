// Reversible protection of stored secrets: camera passwords in the database
// and remembered passwords in configuration files. A secret is sealed with
// libsodium's crypto_secretbox under a key of its scope and stored as text:
// a version prefix and the Base64 of nonce and box.
//
// Keys are 32 random bytes in a file of mode 0600, made on the first protect:
// the machine key is "config\machine.key" in the app root, the user key is
// "user.key" in the user's configuration folder (made with mode 0700 when
// missing). Whoever can read a key file can read the secrets of its scope; the
// protection keeps them out of database copies, backups and screen shares of
// the files, as the operating system's data protection did.
//
// Nothing here logs or shows a secret; failures are logged by file name only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::sys {

enum class ProtectionScope {
  Machine,  // every user of this installation: camera passwords (DevMng.LoginPsw)
  User,     // the signed-in system user: remembered sign-in and cloud passwords
};

// The key file of a scope: AppPath("config\machine.key") or
// UserConfigFolder() / "user.key".
std::filesystem::path ProtectionKeyFile(ProtectionScope scope);

// The protected text of `plain` ("vp1:" and Base64). The scope's key is made
// when it does not exist yet. nullopt (and a warning) when there is no usable
// key: the key file cannot be made, or holds something other than a key. The
// caller then stores nothing rather than the plain secret.
std::optional<std::string> ProtectText(std::string_view plain, ProtectionScope scope);

// Whether a stored value is in the protected form (the version prefix and a
// sealed box), as opposed to a value of older files kept another way.
bool IsProtectedText(std::string_view stored);

// The plain text of a value in the protected form; nullopt when it is not in
// that form or does not open (a lost or replaced key, a damaged value: logged).
// Never makes a key.
std::optional<std::string> TryUnprotectText(std::string_view stored, ProtectionScope scope);

// The plain text of a protected text. A value that does not unprotect is
// taken as the plain secret itself and returned as it stands: values of older
// files and databases are plain. A value in the protected form that fails (a
// lost or replaced key, a damaged value) is logged. Never makes a key.
std::string UnprotectText(std::string_view stored, ProtectionScope scope);

}  // namespace platform::sys
