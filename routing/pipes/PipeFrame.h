// What a received pipe message (head and bytes from the head on) is, checked
// against the bytes received before anything reads its fields.
#pragma once

#include <cstdint>

#include "quorix/RTSHead.h"

enum class PipeFrameKind {
  Invalid,       // too short, wrong class or sequence; dropped
  Sequenced,     // level 1-3 data with a sequence of 1..4000
  Bundle,        // level 1-3 data sent with send level 1: test-buffer records
  Acknowledged,  // level-0 data: 8-byte prefix of data id and destination
  Ack,           // acknowledgement of level-0 data: data id and acknowledging node
};

// Level-0 data and acknowledgements carry the 8-byte prefix after the head.
constexpr uint16_t kAckedFrameMin = 17;

PipeFrameKind ClassifyPipeFrame(const _RTSHead& head, uint16_t length, uint16_t sendLevel);
