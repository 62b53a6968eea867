/*
 * Keeps sent messages as byte records and joins the newest into a bundle; SplitBundle takes a
 * bundle apart again by the length in each record's head. Add stores the head as given, so its
 * length must already count head and payload.
 */
#include "routing/pipes/PipeTestBuf.h"

#include <algorithm>
#include <cstring>

std::size_t PipeTestBufList::Add(const _RTSHead& head, const char* payload, uint16_t length) {
  std::vector<char> record(_RTSHead::kSize + length);
  head.ToBytes(record.data());
  if (length != 0) std::memcpy(record.data() + _RTSHead::kSize, payload, length);
  m_records.push_back(std::move(record));
  return m_records.size();
}

std::vector<char> PipeTestBufList::Bundle(std::size_t count) const {
  count = std::min({count, kMaxBundleRecords, m_records.size()});
  // Take from the newest backwards while the bundle still fits.
  std::size_t taken = 0;
  std::size_t size = 0;
  while (taken < count) {
    const std::size_t next = m_records[m_records.size() - 1 - taken].size();
    // Stops at the first record that does not fit instead of skipping it, so no gap arises. With
    // 40000 bytes before a newest record of 30000, the sum passes 65524 and only the newest goes.
    if (size + next > kMaxBundleSize) break;
    size += next;
    ++taken;
  }
  std::vector<char> bundle;
  bundle.reserve(size);
  for (std::size_t i = m_records.size() - taken; i < m_records.size(); ++i) {
    bundle.insert(bundle.end(), m_records[i].begin(), m_records[i].end());
  }
  return bundle;
}

void PipeTestBufList::DropFront() {
  if (!m_records.empty()) m_records.pop_front();
}

std::size_t SplitBundle(const char* bundle, std::size_t length,
                        const std::function<void(const _RTSHead& head, const char* record, uint16_t length)>& record) {
  std::size_t at = 0;
  std::size_t count = 0;
  while (bundle != nullptr && length - at >= _RTSHead::kSize) {
    const _RTSHead head = _RTSHead::FromBytes(bundle + at);
    const uint16_t recordLength = head.GetLength();
    // A length of 0 would never advance `at`; the second test keeps `length - at` from wrapping.
    if (recordLength < _RTSHead::kSize || recordLength > length - at) break;
    record(head, bundle + at, recordLength);
    at += recordLength;
    ++count;
  }
  return count;
}
