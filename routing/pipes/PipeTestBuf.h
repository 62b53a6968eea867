// Test buffers of sequenced pipe data sent with send level 1: each message
// leaves the origin bundled with the one or two before it, so that a loss on
// the way is covered by the next bundle.
//
// A record is one message as sent: its 9-byte head (length included) and its
// payload. A bundle is records of one pipe back to back, oldest first, sent as
// the payload of one message under the newest message's head.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "quorix/RTSHead.h"

// A bundle travels under one head (u16 length = 9 + bundle) and must fit one
// TCP frame of 65533 bytes.
constexpr std::size_t kMaxBundleSize = 65533 - _RTSHead::kSize;
constexpr std::size_t kMaxBundleRecords = 3;

class PipeTestBufList {
 public:
  // Stores a copy of head + payload at the end; the number of records stored.
  std::size_t Add(const _RTSHead& head, const char* payload, uint16_t length);
  // The newest records, at most `count` and at most three, joined oldest first;
  // older records are left out while the bundle would not fit its head and
  // frame. Empty when not even the newest record fits.
  std::vector<char> Bundle(std::size_t count) const;
  // Drops the oldest record.
  void DropFront();
  std::size_t Size() const { return m_records.size(); }

 private:
  std::deque<std::vector<char>> m_records;
};

// Calls `record` for each record of a received bundle in order, with its own
// head, bytes and length; stops at a record shorter than its head or running
// past the bundle. The number of records handed on.
std::size_t SplitBundle(const char* bundle, std::size_t length,
                        const std::function<void(const _RTSHead& head, const char* record, uint16_t length)>& record);
