/*
 * Packs a block's fields into a 16-bit word and cuts frames into blocks that each start with that
 * word. CutFrame sets the fragment mark itself, overriding the caller's, and copies the other
 * fields into every block.
 */
#include "outside/corvale/BlockHead.h"

#include <algorithm>

namespace corvale {

// Values too wide for their field are masked, not refused: channel 33 is written as 1.
std::uint16_t EncodeHeadWord(const BlockHead& head) {
  return static_cast<std::uint16_t>((head.fragment & 0x3) | ((head.key & 0x3) << 2) | ((head.codec & 0xF) << 4) |
                                    ((head.channel & 0x1F) << 8) | ((head.stream & 0x3) << 14));
}

BlockHead DecodeHeadWord(std::uint16_t word) {
  BlockHead head;
  head.fragment = word & 0x3;
  head.key = (word >> 2) & 0x3;
  head.codec = (word >> 4) & 0xF;
  head.channel = (word >> 8) & 0x1F;
  head.stream = (word >> 14) & 0x3;
  return head;
}

std::vector<wire::Bytes> CutFrame(wire::ByteView frame, BlockHead head, std::size_t maxBlock) {
  std::vector<wire::Bytes> blocks;
  // Two bytes go to the head word, so 3 is the smallest block that still carries data.
  if (frame.empty() || maxBlock < 3) return blocks;
  const std::size_t piece = maxBlock - 2;
  const std::size_t count = (frame.size() + piece - 1) / piece;
  for (std::size_t i = 0; i < count; ++i) {
    // With maxBlock 1002, a 2500-byte frame gives pieces of 1000, 1000 and 500 bytes, marked 3, 2
    // and 1.
    head.fragment = count == 1 ? kFragmentWhole : i == 0 ? kFragmentFirst : i + 1 == count ? kFragmentLast : kFragmentMiddle;
    const std::uint16_t word = EncodeHeadWord(head);
    const auto part = frame.subspan(i * piece, std::min(piece, frame.size() - i * piece));
    wire::Bytes block;
    block.reserve(2 + part.size());
    block.push_back(static_cast<std::uint8_t>(word));
    block.push_back(static_cast<std::uint8_t>(word >> 8));
    block.insert(block.end(), part.begin(), part.end());
    blocks.push_back(std::move(block));
  }
  return blocks;
}

}  // namespace corvale
