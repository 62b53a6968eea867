#include "routing/pipes/PipeSequence.h"

#include "routing/PacketInfo.h"

uint16_t NextPipeSendSeq(PipeMangerInfo& pipe) {
  pipe.sendSeq = static_cast<uint16_t>(pipe.sendSeq >= kMaxPipeSeq ? 1 : pipe.sendSeq + 1);
  return pipe.sendSeq;
}

uint32_t TakeSendingRoute(PipeRunRountInfo& run, uint16_t level, uint16_t msgClass) {
  if (run.wait == 0) return run.route;
  if (level == 3) return 0;
  if (!(level == 1 && msgClass == 5)) run.wait = 0;
  return run.route;
}

bool AcceptSequenced(PipeMangerInfo& pipe, uint16_t seq, uint16_t route, uint16_t level, uint16_t msgClass) {
  if (seq == 0 || seq > kMaxPipeSeq) return false;
  if (pipe.lastReceived == 0) {
    pipe.lastReceived = seq;
    pipe.lastRoute = route;
    pipe.gap = 0;
    return true;
  }
  const int ahead = (static_cast<int>(seq) - pipe.lastReceived + kMaxPipeSeq) % kMaxPipeSeq - 1;
  if (ahead >= 0 && ahead <= 1498) {
    pipe.lastReceived = seq;
    pipe.lastRoute = route;
    if (ahead == 0) {
      if (level == 1 || pipe.gap == 0) return true;
      if (level == 2) {
        pipe.gap = 0;
        return true;
      }
      return false;
    }
    switch (level) {
      case 1:
        pipe.gap = 1;
        return true;
      case 2:
        pipe.gap = 0;
        return true;
      case 3:
        pipe.gap = 1;
        return false;
      default:
        return false;
    }
  }
  // A repeat, an old message or one too far ahead.
  if (msgClass == 5 && level == 1) return true;
  if (level == 2 && route == pipe.lastRoute) {
    pipe.lastReceived = seq;
    pipe.gap = 0;
    return true;
  }
  return false;
}

AckedReceive AcceptAcknowledged(PipeMangerInfo& pipe, uint8_t dataId) {
  if (dataId == 0) return AckedReceive::Ahead;
  if (pipe.lastDataId == 0) {
    pipe.lastDataId = dataId;
    return AckedReceive::Deliver;
  }
  // Data ids run 1..255: the distance forward from the last delivered one.
  const int forward = (static_cast<int>(dataId) - pipe.lastDataId + 255) % 255;
  if (forward == 1) {
    pipe.lastDataId = dataId;
    return AckedReceive::Deliver;
  }
  // The sender holds few messages at a time: ids up to half the range behind
  // were delivered already, ids ahead wait for the missing one.
  return forward == 0 || forward > 127 ? AckedReceive::Repeat : AckedReceive::Ahead;
}
