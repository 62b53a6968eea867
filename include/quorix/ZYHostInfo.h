// The address record of every transport: host text, port, type (which
// transport an endpoint makes, and the TCP client's connect mode), a word
// nothing reads, the decimal node id and a second text (read only in the
// link API's server record, where it names the server's fallback). A
// byte-exact 772-byte record copied by value; the texts are always
// NUL-terminated within their fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Values of `_ZYHOSTInfo::type`.
enum : uint16_t {
  ZYHOST_BROADCAST = 1,
  ZYHOST_TCP_DIRECT = 3,         // TCP client, direct connect
  ZYHOST_TCP_HTTP_PROXY = 4,     // TCP client through an HTTP proxy
  ZYHOST_TCP_TUNNEL = 5,         // TCP client through the local tunnel port
  ZYHOST_TCP_CLIENT = 6,         // makes a TCP client; not a connect mode
  ZYHOST_TCP_SOCKS5 = 7,         // TCP client through a SOCKS5 proxy
  ZYHOST_TCP_SERVER = 9,
  ZYHOST_TCP_TUNNEL_SERVER = 11,  // a TCP server's tunnel form (no endpoint makes one)
  ZYHOST_UDP_CENTER = 14,        // the default
  ZYHOST_MULTICAST = 15,
  ZYHOST_UDP_LAN = 16,
};

struct _ZYHOSTInfo {
  static constexpr std::size_t kHostSize = 256;
  static constexpr std::size_t kTextSize = 255;

  char host[kHostSize];
  uint16_t port;
  uint16_t type;
  uint16_t word;
  char idText[kTextSize];
  char secondText[kTextSize];

  _ZYHOSTInfo() : port(0), type(ZYHOST_UDP_CENTER), word(0) {
    host[0] = '\0';
    idText[0] = '\0';
    secondText[0] = '\0';
  }
  _ZYHOSTInfo(const _ZYHOSTInfo& other) : port(other.port), type(other.type), word(other.word) {
    CopyText(host, kHostSize, other.host);
    CopyText(idText, kTextSize, other.idText);
    CopyText(secondText, kTextSize, other.secondText);
  }
  _ZYHOSTInfo& operator=(const _ZYHOSTInfo& other) {
    if (this == &other) return *this;
    port = other.port;
    type = other.type;
    word = other.word;
    CopyText(host, kHostSize, other.host);
    CopyText(idText, kTextSize, other.idText);
    CopyText(secondText, kTextSize, other.secondText);
    return *this;
  }

  void SetHost(std::string_view text) { CopyText(host, kHostSize, text); }
  void SetIdText(std::string_view text) { CopyText(idText, kTextSize, text); }
  void SetSecondText(std::string_view text) { CopyText(secondText, kTextSize, text); }

 private:
  // Copies a text cut to the field, always terminated.
  static void CopyText(char* field, std::size_t size, std::string_view text) {
    const std::size_t n = text.size() < size ? text.size() : size - 1;
    std::memmove(field, text.data(), n);
    field[n] = '\0';
  }
  static void CopyText(char* field, std::size_t size, const char* text) {
    CopyText(field, size, std::string_view(text, ::strnlen(text, size)));
  }
};

static_assert(sizeof(_ZYHOSTInfo) == 772, "_ZYHOSTInfo is a 772-byte record");
static_assert(offsetof(_ZYHOSTInfo, port) == 256 && offsetof(_ZYHOSTInfo, type) == 258 &&
              offsetof(_ZYHOSTInfo, word) == 260 && offsetof(_ZYHOSTInfo, idText) == 262 &&
              offsetof(_ZYHOSTInfo, secondText) == 517);
