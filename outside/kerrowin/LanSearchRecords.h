#pragma once
// The two records of LAN camera discovery on UDP port 6789, byte-exact: the
// 256-byte request a client sends and the 208-byte reply a camera answers
// with. Every member is a byte or an array of bytes, so the structs have no
// padding and are the datagrams themselves; the asserts below pin every
// offset. Multi-byte numbers are big-endian, read and written through the
// helpers. Header-only (texts through platform/sys): the simulated camera
// includes it too.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/sys/Encoding.h"
#include "platform/sys/TextLimit.h"

inline constexpr std::uint16_t kLanSearchPort = 6789;
inline constexpr char kLanSearchMulticastGroup[] = "224.111.111.1";
inline constexpr char kLanSearchMagic[] = "quendarion.";  // 11 letters and the NUL: 12 bytes
inline constexpr std::uint8_t kLanSearchCommandSearch = 2;
inline constexpr std::uint8_t kLanSearchCommandSetNetwork = 3;
inline constexpr std::uint8_t kLanSearchReplyType = 1;

namespace lan_search_detail {

inline void PutText(char* field, std::size_t width, std::string_view text) {
  platform::sys::CopyToField(field, width, text);
}

inline std::string GetText(const char* field, std::size_t width) {
  return std::string(platform::sys::FieldText(field, width));
}

inline bool HasMagic(const char (&magic)[12]) { return std::memcmp(magic, kLanSearchMagic, 12) == 0; }

}  // namespace lan_search_detail

struct LanSearchRequest {
  char magic[12];         // "quendarion." and its NUL
  std::uint8_t command;   // 2 search, 3 set network
  char text1[48];         // 2: the sender's local address; 3: the camera's present address
  char text2[48];         // 3: the new address
  char text3[48];         // 3: the subnet mask
  char text4[48];         // 3: the gateway
  std::uint8_t zero1[48];
  std::uint8_t flag;      // 3: flag byte given by the caller
  std::uint8_t zero2[2];

  // A zero-filled request with the magic and the command.
  static LanSearchRequest Make(std::uint8_t command) {
    LanSearchRequest r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.magic, kLanSearchMagic, sizeof r.magic);
    r.command = command;
    return r;
  }
  void SetText(char (&field)[48], std::string_view text) { lan_search_detail::PutText(field, sizeof field, text); }
  static std::string Text(const char (&field)[48]) { return lan_search_detail::GetText(field, sizeof field); }

  std::array<std::uint8_t, 256> Encode() const {
    std::array<std::uint8_t, 256> bytes{};
    std::memcpy(bytes.data(), this, sizeof *this);
    return bytes;
  }
  // Exactly 256 bytes that start with the magic; nothing otherwise.
  static std::optional<LanSearchRequest> Decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != sizeof(LanSearchRequest)) return std::nullopt;
    LanSearchRequest r;
    std::memcpy(&r, bytes.data(), sizeof r);
    if (!lan_search_detail::HasMagic(r.magic)) return std::nullopt;
    return r;
  }
};

static_assert(sizeof(LanSearchRequest) == 256);
static_assert(offsetof(LanSearchRequest, command) == 12);
static_assert(offsetof(LanSearchRequest, text1) == 13);
static_assert(offsetof(LanSearchRequest, text2) == 61);
static_assert(offsetof(LanSearchRequest, text3) == 109);
static_assert(offsetof(LanSearchRequest, text4) == 157);
static_assert(offsetof(LanSearchRequest, zero1) == 205);
static_assert(offsetof(LanSearchRequest, flag) == 253);
static_assert(offsetof(LanSearchRequest, zero2) == 254);

struct LanSearchReply {
  char magic[12];             // "quendarion." with the NUL at 11
  std::uint8_t type;          // 1 (reply)
  char deviceKind[47];        // a camera's contains "IPCAMERA"
  char address[30];           // IPv4 address text
  char name[66];              // device name
  std::uint8_t httpPort[4];   // 32-bit big-endian
  std::uint8_t devicePort[4]; // 32-bit big-endian
  std::uint8_t channelCount;  // 0 is read as 1
  std::uint8_t rest[43];      // not read by clients; zero

  static LanSearchReply Make() {
    LanSearchReply r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.magic, kLanSearchMagic, sizeof r.magic);
    r.type = kLanSearchReplyType;
    return r;
  }
  static void PutBigEndian(std::uint8_t (&field)[4], std::uint32_t value) {
    for (int i = 0; i < 4; ++i) field[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  }
  static std::uint32_t GetBigEndian(const std::uint8_t (&field)[4]) {
    return (std::uint32_t{field[0]} << 24) | (std::uint32_t{field[1]} << 16) | (std::uint32_t{field[2]} << 8) |
           std::uint32_t{field[3]};
  }
  void SetDeviceKind(std::string_view text) { lan_search_detail::PutText(deviceKind, sizeof deviceKind, text); }
  void SetAddress(std::string_view text) { lan_search_detail::PutText(address, sizeof address, text); }
  void SetName(std::string_view text) { lan_search_detail::PutText(name, sizeof name, text); }
  // The camera's texts as UTF-8: cameras send their own code page
  // (platform::sys::Utf8FromOutsideText).
  std::string DeviceKind() const {
    return platform::sys::Utf8FromOutsideText(lan_search_detail::GetText(deviceKind, sizeof deviceKind));
  }
  std::string Address() const { return lan_search_detail::GetText(address, sizeof address); }
  std::string Name() const { return platform::sys::Utf8FromOutsideText(lan_search_detail::GetText(name, sizeof name)); }
  int Channels() const { return channelCount == 0 ? 1 : channelCount; }

  std::array<std::uint8_t, 208> Encode() const {
    std::array<std::uint8_t, 208> bytes{};
    std::memcpy(bytes.data(), this, sizeof *this);
    return bytes;
  }
  // A datagram of up to 208 bytes (a short one is zero-filled) that starts
  // with the magic and has type 1; nothing otherwise.
  static std::optional<LanSearchReply> Decode(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > sizeof(LanSearchReply)) return std::nullopt;
    LanSearchReply r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(&r, bytes.data(), bytes.size());
    if (!lan_search_detail::HasMagic(r.magic) || r.type != kLanSearchReplyType) return std::nullopt;
    return r;
  }
};

static_assert(sizeof(LanSearchReply) == 208);
static_assert(offsetof(LanSearchReply, type) == 12);
static_assert(offsetof(LanSearchReply, deviceKind) == 13);
static_assert(offsetof(LanSearchReply, address) == 60);
static_assert(offsetof(LanSearchReply, name) == 90);
static_assert(offsetof(LanSearchReply, httpPort) == 156);
static_assert(offsetof(LanSearchReply, devicePort) == 160);
static_assert(offsetof(LanSearchReply, channelCount) == 164);
static_assert(offsetof(LanSearchReply, rest) == 165);
