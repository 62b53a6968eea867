#pragma once
// The head word that begins every block of a media frame (PROTOCOL.md): the
// fragment mark in bits 0-1 (0 a whole frame, 3 the first piece, 2 a middle
// one, 1 the last), a key-frame flag in bits 2-3, the codec in bits 4-7, the
// channel in bits 8-12 and the stream in bits 14-15; two bytes, little-endian.
// The core carries blocks without reading them; senders build them here and
// receivers read them here.
#include <cstdint>
#include <vector>

#include "outside/corvale/Wire.h"

namespace corvale {

enum Fragment : std::uint16_t { kFragmentWhole = 0, kFragmentLast = 1, kFragmentMiddle = 2, kFragmentFirst = 3 };
enum BlockCodec : std::uint16_t { kBlockCodecJpeg = 1, kBlockCodecH264 = 2, kBlockCodecG711 = 3 };

struct BlockHead {
  std::uint16_t fragment = kFragmentWhole;
  std::uint16_t key = 0;      // 1: a key frame
  std::uint16_t codec = 0;
  std::uint16_t channel = 0;  // 0..31
  std::uint16_t stream = 0;   // 0 main, 1 sub
};

std::uint16_t EncodeHeadWord(const BlockHead& head);
BlockHead DecodeHeadWord(std::uint16_t word);

// Cuts a frame into blocks of at most `maxBlock` bytes, each its head word
// (with its fragment mark) and a piece of the frame.
std::vector<wire::Bytes> CutFrame(wire::ByteView frame, BlockHead head, std::size_t maxBlock = wire::kMaxPiece);

}  // namespace corvale
