/*
 * Packs one command text into a control datagram, filling prefix, head and body in place in a
 * zeroed vector. Only the body is scrambled, so a receiver can read prefix and head first.
 */
#include "stream/StreamControl.h"

#include <cstring>

#include "outside/tamsel/Scramble.h"
#include "quorix/DatagramPrefix.h"
#include "quorix/RTSHead.h"

std::vector<char> BuildControlDatagram(const std::string& text, uint32_t idInHeads, uint16_t peerVersion) {
  const std::size_t n = text.size();
  const std::size_t total = n + 14;
  if (total > kMaxControlMessage) return {};
  std::vector<char> datagram(total, 0);

  DatagramPrefix prefix;
  prefix.SetSeq(0);
  prefix.SetWord(ControlWord(static_cast<uint16_t>(total)));
  prefix.ToBytes(datagram.data());

  _RTSHead head;
  head.SetKind(RTS_EVENT, RTS_LEVEL_NORMAL, kRTSProtocolVersion);
  head.SetIndex(0);
  // Counts head, text and NUL but not the prefix: 20 characters give 30 here and 34 in `total`.
  head.SetLength(static_cast<uint16_t>(n + 10));
  head.SetID(idInHeads);
  head.ToBytes(datagram.data() + DatagramPrefix::kSize);

  char* body = datagram.data() + DatagramPrefix::kSize + _RTSHead::kSize;
  std::memcpy(body, text.data(), n);
  body[n] = '\0';
  EncodeBuf(body, static_cast<int>(n + 1), kStreamScrambleKey, peerVersion);
  return datagram;
}
