#pragma once
// The secrets of sign-in (PROTOCOL.md): random nonces and ids, the proof of a
// password by HMAC-SHA256 over both nonces, and the sealing of a new password
// under the key of an ephemeral key exchange (libsodium's crypto_kx with
// crypto_secretbox), so that no password ever crosses the wire in the clear.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "outside/corvale/Wire.h"

namespace corvale::auth {

wire::Nonce RandomNonce();
std::uint32_t RandomU32();         // any value, 0 included
std::uint32_t RandomBelow(std::uint32_t bound);  // 0 .. bound - 1
std::string RandomUuid();          // 36 characters, version 4 form

// The proof of `password` for one sign-in: HMAC-SHA256 keyed with the
// password over the label, the mode, both nonces, the user and the sealed
// bytes (empty when signing in).
wire::Mac ProofOf(std::string_view password, wire::LoginMode mode, const wire::Nonce& serverNonce,
                  const wire::Nonce& clientNonce, std::string_view user, wire::ByteView sealed);
bool SameMac(const wire::Mac& a, const wire::Mac& b);  // in constant time

// One side of an ephemeral key exchange.
class Exchange {
 public:
  Exchange();
  ~Exchange();  // wipes the secret key
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  const wire::PublicKey& PublicKey() const { return public_; }

  // The client seals a secret for the server (nothing when the server's key
  // is unusable); the server opens what a client sealed (nothing when it does
  // not open).
  std::optional<wire::Bytes> SealForServer(const wire::PublicKey& server, std::string_view secret) const;
  std::optional<std::string> OpenFromClient(const wire::PublicKey& client, wire::ByteView sealed) const;

 private:
  wire::PublicKey public_{};
  std::uint8_t secret_[32] = {};
};

}  // namespace corvale::auth
