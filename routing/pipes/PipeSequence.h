// The per-pipe sequence state and the decisions made on it: the next send
// sequence, the sending route with its key-frame wait, the receive filter of
// sequenced data and the in-order check of acknowledged data. The manager
// keeps these records in its pipe tables and calls these under its table lock.
#pragma once

#include <cstdint>

// Sequence state of one pipe (all zero when created).
struct PipeMangerInfo {
  uint16_t sendSeq = 0;
  uint16_t lastReceived = 0;  // sequenced data
  uint16_t lastRoute = 0;     // route of the last accepted sequenced message
  uint8_t gap = 0;            // a sequenced message was lost since the last I-frame
  // Acknowledged data keeps its last delivered data id apart: sharing one
  // field with the sequenced filter let a media sequence pass for a data id.
  uint8_t lastDataId = 0;
};

// The route on which this node, as origin, sends a pipe.
struct PipeRunRountInfo {
  uint32_t route = 0;
  uint8_t wait = 0;  // set: P-frames are not sent until another message clears it
};

// 1, 2, ..., 4000, then 1 again; stored in the record.
uint16_t NextPipeSendSeq(PipeMangerInfo& pipe);

// The route a message of this level and class is sent on; 0 when a P-frame
// must wait for a key frame. A level-1 class-5 message leaves the wait in
// place; any other message clears it.
uint32_t TakeSendingRoute(PipeRunRountInfo& run, uint16_t level, uint16_t msgClass);

// Whether a received sequenced message goes to the host. After a loss no
// P-frame passes until the next I-frame; sequence numbers outside 1..4000
// never pass.
bool AcceptSequenced(PipeMangerInfo& pipe, uint16_t seq, uint16_t route, uint16_t level, uint16_t msgClass);

// What becomes of a received acknowledged message.
enum class AckedReceive {
  Deliver,  // the next data id: handed to the host and acknowledged
  Repeat,   // delivered before: acknowledged again, not delivered
  Ahead,    // an earlier message is missing: neither; the sender keeps it
            // and sends it again on its resend pass
};
AckedReceive AcceptAcknowledged(PipeMangerInfo& pipe, uint8_t dataId);
