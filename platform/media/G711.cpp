/*
 * Converts between 16-bit linear samples and one-byte codes that hold a sign, a 3-bit exponent and
 * a 4-bit mantissa. The span overloads run the single-sample functions over a buffer, one output
 * per input, so an empty span gives an empty vector. Nothing is kept between calls.
 */
#include "platform/media/G711.h"

namespace platform::media::g711 {
namespace {
constexpr int kBias = 0x84;
// 32635 + 132 is 32767, so the biased value stays within bit 14, the highest bit the exponent
// search tests.
constexpr int kClip = 32635;
}  // namespace

std::uint8_t EncodeUlaw(std::int16_t sample) {
  int value = sample;
  const int sign = value < 0 ? 0x80 : 0;
  if (value < 0) value = -value;
  if (value > kClip) value = kClip;
  value += kBias;
  int exponent = 7;
  // Finds the highest set bit, from 14 (exponent 7) down to 7 (exponent 0). Sample 1000 becomes
  // 1132: exponent 3, mantissa 1, code 0xCE, which decodes to 988.
  for (int mask = 0x4000; (value & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = (value >> (exponent + 3)) & 0x0F;
  return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

std::int16_t DecodeUlaw(std::uint8_t code) {
  const int u = ~code & 0xFF;
  const int exponent = (u >> 4) & 0x07;
  const int mantissa = u & 0x0F;
  const int magnitude = (((mantissa << 3) + kBias) << exponent) - kBias;
  return static_cast<std::int16_t>((u & 0x80) ? -magnitude : magnitude);
}

std::vector<std::uint8_t> EncodeUlaw(std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> out;
  out.reserve(samples.size());
  for (std::int16_t s : samples) out.push_back(EncodeUlaw(s));
  return out;
}

std::vector<std::int16_t> DecodeUlaw(std::span<const std::uint8_t> codes) {
  std::vector<std::int16_t> out;
  out.reserve(codes.size());
  for (std::uint8_t c : codes) out.push_back(DecodeUlaw(c));
  return out;
}

std::int16_t DecodeAlaw(std::uint8_t code) {
  const int a = code ^ 0x55;
  const int exponent = (a >> 4) & 0x07;
  const int mantissa = a & 0x0F;
  int magnitude = (mantissa << 4) + 8;
  // Exponent 1 starts at 264, one step of 16 above the 248 where exponent 0 ends.
  if (exponent != 0) magnitude = (magnitude + 0x100) << (exponent - 1);
  return static_cast<std::int16_t>((a & 0x80) ? magnitude : -magnitude);
}

std::vector<std::int16_t> DecodeAlaw(std::span<const std::uint8_t> codes) {
  std::vector<std::int16_t> out;
  out.reserve(codes.size());
  for (std::uint8_t c : codes) out.push_back(DecodeAlaw(c));
  return out;
}

}  // namespace platform::media::g711
