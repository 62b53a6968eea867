#pragma once
// G.711 mu-law, the audio of the device protocol: 8 kHz, one byte a sample.
#include <cstdint>
#include <span>
#include <vector>

namespace kerrowin::g711 {

std::uint8_t EncodeUlaw(std::int16_t sample);
std::int16_t DecodeUlaw(std::uint8_t code);

std::vector<std::uint8_t> EncodeUlaw(std::span<const std::int16_t> samples);
std::vector<std::int16_t> DecodeUlaw(std::span<const std::uint8_t> codes);

}  // namespace kerrowin::g711
