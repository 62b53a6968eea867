// Fuzz target: a received pipe message as relay and delivery see it. Byte 0
// is the send level it arrived with, the rest the message from its head on.
// Whatever is classified must fit the bytes received; bundles split within
// their length; the filters take any sequence and data id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "routing/pipes/DataBuf.h"
#include "routing/PacketInfo.h"
#include "routing/pipes/PipeFrame.h"
#include "routing/pipes/PipeSequence.h"
#include "routing/pipes/PipeTestBuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + _RTSHead::kSize || size - 1 > 0xFFFF) return 0;
  const uint16_t sendLevel = data[0] & 0x3;
  const char* frame = reinterpret_cast<const char*>(data + 1);
  const auto length = static_cast<uint16_t>(size - 1);
  const _RTSHead head = _RTSHead::FromBytes(frame);
  PipeMangerInfo pipe;
  switch (ClassifyPipeFrame(head, length, sendLevel)) {
    case PipeFrameKind::Invalid:
      break;
    case PipeFrameKind::Sequenced:
      AcceptSequenced(pipe, PipeIndexSeq(head.GetIndex()), PipeIndexRoute(head.GetIndex()), head.GetLevel(),
                      head.GetClass());
      break;
    case PipeFrameKind::Bundle:
      SplitBundle(frame + _RTSHead::kSize, length - _RTSHead::kSize,
                  [&](const _RTSHead& record, const char* bytes, uint16_t recordLength) {
                    if (bytes < frame || bytes + recordLength > frame + length) std::abort();
                    AcceptSequenced(pipe, PipeIndexSeq(record.GetIndex()), PipeIndexRoute(record.GetIndex()),
                                    record.GetLevel(), record.GetClass());
                  });
      break;
    case PipeFrameKind::Acknowledged:
    case PipeFrameKind::Ack: {
      const auto prefix = DecodeStoredPrefix(frame + _RTSHead::kSize, length - _RTSHead::kSize);
      if (!prefix) std::abort();
      AcceptAcknowledged(pipe, static_cast<uint8_t>(prefix->dataId));
      break;
    }
  }
  return 0;
}
