/*
 * Checks and unpacks a control datagram, the reverse of `BuildControlDatagram`. Lengths are
 * checked before the text is copied, and `out` is written only once every check has passed.
 */
#include "stream/testing/ControlRouting.h"

#include "outside/tamsel/Scramble.h"
#include "outside/tamsel/ZyCmdPacket.h"
#include "quorix/DatagramPrefix.h"
#include "quorix/RTSHead.h"
#include "stream/StreamControl.h"

bool ReadStreamControl(const char* datagram, std::size_t length, unsigned peerVersion, StreamControlText& out) {
  if (datagram == nullptr || length < DatagramPrefix::kSize + _RTSHead::kSize) return false;
  const DatagramPrefix prefix = DatagramPrefix::FromBytes(datagram);
  if (prefix.GetSeq() != 0 || prefix.GetWord() < kMinControlWord || prefix.GetLength() > length) return false;
  const _RTSHead head = _RTSHead::FromBytes(datagram + DatagramPrefix::kSize);
  // The lower bound keeps the unsigned subtraction for `n` from wrapping; the upper one keeps the
  // copy inside the datagram.
  if (head.GetClass() != RTS_EVENT || head.GetLength() < _RTSHead::kSize ||
      head.GetLength() > length - DatagramPrefix::kSize) {
    return false;
  }
  const char* text = datagram + DatagramPrefix::kSize + _RTSHead::kSize;
  // Includes the sender's NUL: a head length of 30 gives 21 bytes, and 22 are descrambled after
  // the extra NUL.
  const std::size_t n = head.GetLength() - _RTSHead::kSize;
  out.text.assign(text, text + n);
  out.text.push_back('\0');
  DecodeBuf(out.text.data(), static_cast<int>(out.text.size()), kStreamScrambleKey,
            static_cast<uint16_t>(peerVersion));
  out.icmd = ZyCmdPacket(out.text.data(), out.text.size()).GetParam("ICMD").GetInt();
  return true;
}
