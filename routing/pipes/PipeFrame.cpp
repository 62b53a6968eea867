/*
 * Sorts a received pipe message by its class, then its index, then its level, before its payload
 * is used.
 */
#include "routing/pipes/PipeFrame.h"

#include "routing/PacketInfo.h"

PipeFrameKind ClassifyPipeFrame(const _RTSHead& head, uint16_t length, uint16_t sendLevel) {
  const uint8_t msgClass = head.GetClass();
  if (length < _RTSHead::kSize || (msgClass != RTS_MEDIA && msgClass != RTS_DATA)) return PipeFrameKind::Invalid;
  const uint16_t index = head.GetIndex();
  const uint8_t level = head.GetLevel();
  if (!PipeIndexIsData(index)) {
    // Only acknowledged delivery is acknowledged.
    return level == 0 && length >= kAckedFrameMin ? PipeFrameKind::Ack : PipeFrameKind::Invalid;
  }
  // With a 9-byte head and the 8-byte prefix, 16 bytes are Invalid and 17 pass, even with no
  // payload after them.
  if (level == 0) return length >= kAckedFrameMin ? PipeFrameKind::Acknowledged : PipeFrameKind::Invalid;
  const uint16_t seq = PipeIndexSeq(index);
  if (seq == 0 || seq > kMaxPipeSeq) return PipeFrameKind::Invalid;
  return sendLevel == 1 ? PipeFrameKind::Bundle : PipeFrameKind::Sequenced;
}
