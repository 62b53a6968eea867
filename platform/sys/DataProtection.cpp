#include "platform/sys/DataProtection.h"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/sys/AppRoot.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/Base64.h"
#include "platform/sys/Log.h"
#include "platform/sys/SystemPath.h"

namespace platform::sys {

namespace {

// Version 1: crypto_secretbox (XSalsa20-Poly1305), text = prefix + Base64(nonce || box).
constexpr std::string_view kPrefix = "vp1:";

// Serialises finding and making key files, so that two threads of the process
// never make two different keys for one scope. Held only around file work.
std::mutex g_keyMutex;

// A key that is wiped when it goes out of scope.
class Key {
 public:
  Key() = default;
  ~Key() { sodium_memzero(bytes_.data(), bytes_.size()); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return crypto_secretbox_KEYBYTES; }

 private:
  std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes_{};
};

bool SodiumReadyElseWarn() {
  if (sodium_init() >= 0) return true;
  LogWarning("the cryptography library cannot start; secrets cannot be protected or read");
  return false;
}

enum class KeyRead { Found, Missing, Unusable };

constexpr std::size_t kKeyFileMaxBytes = 4096;

KeyRead ReadKey(const std::filesystem::path& file, Key& key) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec) return KeyRead::Missing;
  std::string error;
  // A key file is a few bytes; whatever stands in its place (a FIFO, a
  // device) is refused at once rather than waited for or read without end.
  std::optional<std::string> bytes = ReadRegularFile(file, kKeyFileMaxBytes, &error);
  if (!bytes) {
    LogWarning("key file unreadable: " + error);
    return KeyRead::Unusable;
  }
  const bool fits = bytes->size() == Key::size();
  if (fits) std::copy(bytes->begin(), bytes->end(), key.data());
  sodium_memzero(bytes->data(), bytes->size());
  if (!fits) {
    LogWarning("key file " + file.string() + " does not hold a key of this program; it is left as it is");
    return KeyRead::Unusable;
  }
  return KeyRead::Found;
}

bool MakeFolder(const std::filesystem::path& folder, bool privateFolder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return true;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    LogWarning("cannot create the key folder " + folder.string() + ": " + ec.message());
    return false;
  }
  if (privateFolder) ::chmod(folder.c_str(), 0700);
  return true;
}

bool MakeKey(const std::filesystem::path& file, ProtectionScope scope, Key& key) {
  if (!MakeFolder(file.parent_path(), scope == ProtectionScope::User)) return false;
  Key fresh;
  randombytes_buf(fresh.data(), fresh.size());
  std::string error;
  const std::string_view bytes(reinterpret_cast<const char*>(fresh.data()), fresh.size());
  if (!WriteFileAtomically(file, bytes, FileMode::Private, &error)) {
    LogWarning("cannot create the key file: " + error);
    return false;
  }
  // Read back what is on disk: should another process have made its key at
  // the same moment, both go on with the one that stayed.
  return ReadKey(file, key) == KeyRead::Found;
}

bool LoadKey(ProtectionScope scope, bool create, Key& key) {
  const std::filesystem::path file = ProtectionKeyFile(scope);
  std::lock_guard<std::mutex> lock(g_keyMutex);
  switch (ReadKey(file, key)) {
    case KeyRead::Found:
      return true;
    case KeyRead::Unusable:
      return false;
    case KeyRead::Missing:
      if (!create) {
        LogWarning("a protected value cannot be read: the key file " + file.string() + " is missing");
        return false;
      }
      return MakeKey(file, scope, key);
  }
  return false;
}

}  // namespace

std::filesystem::path ProtectionKeyFile(ProtectionScope scope) {
  if (scope == ProtectionScope::Machine) return AppPath("config\\machine.key");
  return UserConfigFolder() / "user.key";
}

std::optional<std::string> ProtectText(std::string_view plain, ProtectionScope scope) {
  if (!SodiumReadyElseWarn()) return std::nullopt;
  Key key;
  if (!LoadKey(scope, true, key)) return std::nullopt;

  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  unsigned char* nonce = sealed.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, key.data());
  return std::string(kPrefix) + Base64Encode(sealed.data(), sealed.size());
}

namespace {

// The sealed bytes of a value in the protected form.
std::optional<std::vector<std::uint8_t>> SealedBytes(std::string_view stored) {
  if (!stored.starts_with(kPrefix)) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> sealed = Base64DecodeExact(stored.substr(kPrefix.size()));
  if (!sealed || sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return std::nullopt;  // the prefix is a coincidence: a plain value
  }
  return sealed;
}

}  // namespace

bool IsProtectedText(std::string_view stored) { return SealedBytes(stored).has_value(); }

std::optional<std::string> TryUnprotectText(std::string_view stored, ProtectionScope scope) {
  const std::optional<std::vector<std::uint8_t>> sealed = SealedBytes(stored);
  if (!sealed || !SodiumReadyElseWarn()) return std::nullopt;
  Key key;
  if (!LoadKey(scope, false, key)) return std::nullopt;

  const unsigned char* nonce = sealed->data();
  const unsigned char* box = nonce + crypto_secretbox_NONCEBYTES;
  const std::size_t boxSize = sealed->size() - crypto_secretbox_NONCEBYTES;
  std::string plain(boxSize - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box, boxSize, nonce, key.data()) !=
      0) {
    LogWarning("a protected value does not open with the key " + ProtectionKeyFile(scope).string());
    return std::nullopt;
  }
  return plain;
}

std::string UnprotectText(std::string_view stored, ProtectionScope scope) {
  if (std::optional<std::string> plain = TryUnprotectText(stored, scope)) return std::move(*plain);
  return std::string(stored);
}

}  // namespace platform::sys
