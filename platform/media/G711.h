#pragma once
// G.711, one byte a sample: mu-law (the audio of the device protocol, 8 kHz)
// and A-law (found in recorded files).
#include <cstdint>
#include <span>
#include <vector>

namespace platform::media::g711 {

std::uint8_t EncodeUlaw(std::int16_t sample);
std::int16_t DecodeUlaw(std::uint8_t code);

std::vector<std::uint8_t> EncodeUlaw(std::span<const std::int16_t> samples);
std::vector<std::int16_t> DecodeUlaw(std::span<const std::uint8_t> codes);

std::int16_t DecodeAlaw(std::uint8_t code);
std::vector<std::int16_t> DecodeAlaw(std::span<const std::uint8_t> codes);

}  // namespace platform::media::g711
