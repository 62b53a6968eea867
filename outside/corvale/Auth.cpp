/*
 * Draws random values, computes the sign-in proof and seals secrets for the key exchange, all
 * through libsodium. Each generator, ProofOf and the Exchange constructor first call EnsureSodium,
 * so callers need no start-up step of their own. For one sealed secret, both sides build an
 * Exchange and swap public keys; the client's SealForServer then yields bytes that the server's
 * OpenFromClient reads, and ProofOf covers those bytes too. Apart from the library's start, no
 * state is shared between calls.
 */
#include "outside/corvale/Auth.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <tuple>

namespace corvale::auth {
namespace {

constexpr char kProofLabel[] = "CRVL-login-1";

// sodium_init returns 0 on the first start and 1 when the library already runs, so both count as
// ready. The static is set once, even with several threads calling; after a failure every later
// call throws without trying again.
void EnsureSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium does not start");
}

}  // namespace

wire::Nonce RandomNonce() {
  EnsureSodium();
  wire::Nonce nonce;
  randombytes_buf(nonce.data(), nonce.size());
  return nonce;
}

std::uint32_t RandomU32() {
  EnsureSodium();
  return randombytes_random();
}

std::uint32_t RandomBelow(std::uint32_t bound) {
  EnsureSodium();
  // randombytes_uniform avoids the bias of a plain modulo. A bound of 0 gives 0, although the
  // range is then empty.
  return bound == 0 ? 0 : randombytes_uniform(bound);
}

std::string RandomUuid() {
  EnsureSodium();
  std::uint8_t b[16];
  randombytes_buf(b, sizeof b);
  // The top four bits of byte 6 become the version and the top two of byte 8 the variant: 0xFF
  // turns into 0x4F and 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

wire::Mac ProofOf(std::string_view password, wire::LoginMode mode, const wire::Nonce& serverNonce,
                  const wire::Nonce& clientNonce, std::string_view user, wire::ByteView sealed) {
  EnsureSodium();
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(password.data()), password.size());
  // The length leaves out the literal's closing NUL; the other side must hash the same 12 bytes or
  // the proofs differ.
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(kProofLabel), sizeof kProofLabel - 1);
  const unsigned char modeByte = static_cast<unsigned char>(mode);
  crypto_auth_hmacsha256_update(&state, &modeByte, 1);
  crypto_auth_hmacsha256_update(&state, serverNonce.data(), serverNonce.size());
  crypto_auth_hmacsha256_update(&state, clientNonce.data(), clientNonce.size());
  // The length byte marks where the user ends, so user "ab" with sealed "c" hashes differently
  // from "a" with "bc". A name over 255 bytes counts only with its first 255.
  const unsigned char userLength = static_cast<unsigned char>(std::min<std::size_t>(user.size(), 255));
  crypto_auth_hmacsha256_update(&state, &userLength, 1);
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(user.data()), userLength);
  crypto_auth_hmacsha256_update(&state, sealed.data(), sealed.size());
  wire::Mac mac;
  crypto_auth_hmacsha256_final(&state, mac.data());
  sodium_memzero(&state, sizeof state);
  return mac;
}

bool SameMac(const wire::Mac& a, const wire::Mac& b) { return sodium_memcmp(a.data(), b.data(), a.size()) == 0; }

Exchange::Exchange() {
  EnsureSodium();
  static_assert(sizeof(secret_) == crypto_kx_SECRETKEYBYTES);
  static_assert(std::tuple_size_v<wire::PublicKey> == crypto_kx_PUBLICKEYBYTES);
  crypto_kx_keypair(public_.data(), secret_);
}

Exchange::~Exchange() { sodium_memzero(secret_, sizeof secret_); }

std::optional<wire::Bytes> Exchange::SealForServer(const wire::PublicKey& server, std::string_view secret) const {
  unsigned char rx[crypto_kx_SESSIONKEYBYTES];
  unsigned char tx[crypto_kx_SESSIONKEYBYTES];
  if (crypto_kx_client_session_keys(rx, tx, public_.data(), secret_, server.data()) != 0) return std::nullopt;
  // The layout is nonce, then MAC, then ciphertext: 24 + 16 + n bytes, so an 8-byte secret gives
  // 48. The nonce is also read from the front of this buffer when encrypting.
  wire::Bytes sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size());
  randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), sealed.data(), tx);
  sodium_memzero(rx, sizeof rx);
  sodium_memzero(tx, sizeof tx);
  return sealed;
}

std::optional<std::string> Exchange::OpenFromClient(const wire::PublicKey& client, wire::ByteView sealed) const {
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  unsigned char rx[crypto_kx_SESSIONKEYBYTES];
  unsigned char tx[crypto_kx_SESSIONKEYBYTES];
  if (crypto_kx_server_session_keys(rx, tx, public_.data(), secret_, client.data()) != 0) return std::nullopt;
  std::string secret(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  // The server's rx key equals the client's tx key, which is why sealing uses tx and opening uses
  // rx.
  const bool opened =
      crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(secret.data()), sealed.data() + crypto_secretbox_NONCEBYTES,
                                 sealed.size() - crypto_secretbox_NONCEBYTES, sealed.data(), rx) == 0;
  sodium_memzero(rx, sizeof rx);
  sodium_memzero(tx, sizeof tx);
  // A secret with a NUL inside is refused even when its MAC is right.
  if (!opened || secret.find('\0') != std::string::npos) return std::nullopt;
  return secret;
}

}  // namespace corvale::auth
