#include "client/devices/xml/XmlElemTable.h"

#include <algorithm>

void XmlElemTable::Clear() { segments_.clear(); }

std::size_t XmlElemTable::Capacity() const {
  return segments_.empty() ? 0 : (segments_.size() - 1) * kSegmentSize + segments_.back().size;
}

void XmlElemTable::Grow(std::size_t count) {
  if (count <= Capacity()) return;
  const std::size_t full = segments_.size();  // the segment after the last one
  count = std::min(count, (full + 1) * kSegmentSize);
  if (segments_.capacity() < full + 1) segments_.reserve(2 * full + 4);

  // The partly filled last segment becomes full when a new one follows, or
  // takes the requested count when it stays the last.
  if (!segments_.empty() && segments_.back().size < kSegmentSize) {
    Segment& last = segments_.back();
    const std::size_t size = std::min(kSegmentSize, count - (full - 1) * kSegmentSize);
    auto records = std::make_unique<XmlElemRecord[]>(size);
    std::copy(last.records.get(), last.records.get() + last.size, records.get());
    last.records = std::move(records);
    last.size = size;
  }
  if (count > full * kSegmentSize) {
    const std::size_t size = count - full * kSegmentSize;
    segments_.push_back(Segment{std::make_unique<XmlElemRecord[]>(size), size});
  }
}
