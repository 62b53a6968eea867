/*
 * Converts bytes to Base64 text and back in groups of three bytes and four characters, each group
 * passing through one 24-bit integer. The encoder and both decoders share one alphabet, and the
 * decode table is built from it at compile time. The buffer versions trust the caller for the
 * space, while the string and vector versions size their own output. The two decoders differ in
 * what they do with bad input: one reads it as zero bits, the other refuses the whole text.
 */
#include "platform/sys/Base64.h"

#include <array>

namespace platform::sys {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 for characters outside the alphabet.
constexpr std::array<int, 256> MakeDecodeTable() {
  // The unsigned char cast keeps the index in 0..255 where plain char is signed.
  std::array<int, 256> table{};
  for (int& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<int, 256> kDecode = MakeDecodeTable();

}  // namespace

std::size_t Base64Encode(const void* data, std::size_t length, char* buffer) {
  const auto* in = static_cast<const std::uint8_t*>(data);
  std::size_t out = 0;
  // One byte 0x41 gives the group 0x410000, whose sextets 16 and 16 are written as "QQ", followed
  // by "==".
  for (std::size_t i = 0; i < length; i += 3) {
    const std::size_t left = length - i;
    const std::uint32_t b0 = in[i];
    const std::uint32_t b1 = left > 1 ? in[i + 1] : 0;
    const std::uint32_t b2 = left > 2 ? in[i + 2] : 0;
    const std::uint32_t group = (b0 << 16) | (b1 << 8) | b2;
    buffer[out++] = kAlphabet[(group >> 18) & 63];
    buffer[out++] = kAlphabet[(group >> 12) & 63];
    buffer[out++] = left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    buffer[out++] = left > 2 ? kAlphabet[group & 63] : '=';
  }
  buffer[out] = '\0';
  return out;
}

std::string Base64Encode(const void* data, std::size_t length) {
  // The extra byte takes the terminator that the buffer version writes; resize then cuts it off,
  // so empty input gives an empty string.
  std::string text(4 * ((length + 2) / 3) + 1, '\0');
  text.resize(Base64Encode(data, length, text.data()));
  return text;
}

std::size_t Base64Decode(const char* text, std::size_t length, void* buffer) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t written = 0;
  // A short last group is filled up with zero bits, so "QQ" and "QQ==" both give the bytes 0x41,
  // 0, 0 and a count of 3.
  for (std::size_t i = 0; i < length; i += 4) {
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int value = 0;
      if (i + k < length) {
        value = kDecode[static_cast<unsigned char>(text[i + k])];
        if (value < 0) value = 0;
      }
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    out[written++] = static_cast<std::uint8_t>(group >> 16);
    out[written++] = static_cast<std::uint8_t>(group >> 8);
    out[written++] = static_cast<std::uint8_t>(group);
  }
  out[written] = 0;
  return written;
}

std::optional<std::vector<std::uint8_t>> Base64DecodeExact(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Counts "=" in the last two places only; the loop refuses one found anywhere else. "QQ==" has
  // padding 2 and yields one byte.
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool lastGroup = i + 4 == text.size();
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      int value;
      if (c == '=') {
        // Only the last one or two characters of the last group may be fill.
        if (!lastGroup || k < 4 - padding) return std::nullopt;
        value = 0;
      } else {
        value = kDecode[static_cast<unsigned char>(c)];
        if (value < 0) return std::nullopt;
      }
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (!(lastGroup && padding == 2)) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (!(lastGroup && padding >= 1)) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

}  // namespace platform::sys
