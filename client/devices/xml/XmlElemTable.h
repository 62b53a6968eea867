#pragma once
// The element table of CXmlDoc: one record per element, addressed by a 32-bit
// index whose upper 16 bits select a segment of 65536 records and whose lower
// 16 bits the record in it. Growing moves at most one partly filled segment.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using XmlElemIndex = std::uint32_t;

// Bits of XmlElemRecord::flags above the depth.
inline constexpr std::uint32_t XML_ELEM_DEPTH_MASK = 0xFFFF;
inline constexpr std::uint32_t XML_ELEM_FIRST_CHILD = 0x80000;    // first child of its parent
inline constexpr std::uint32_t XML_ELEM_START_ONLY = 0x100000;    // not ended, or added open
inline constexpr std::uint32_t XML_ELEM_ERROR_INSIDE = 0x200000;  // an error lies inside it
inline constexpr std::uint32_t XML_DOC_PARSE_ERROR = 0x800000;    // on record 0: the parse found an error

struct XmlElemRecord {
  std::int32_t start = 0;        // offset of the '<' of the start tag
  std::int32_t length = 0;       // to the end of the end tag (the start tag alone when there is none)
  std::uint32_t tagLengths = 0;  // start-tag length in the low 22 bits, end-tag length in the upper 10
  std::uint32_t flags = 0;       // depth in the low 16 bits and the XML_ELEM_ bits
  XmlElemIndex parent = 0;       // 0 = top level
  XmlElemIndex firstChild = 0;
  XmlElemIndex nextSibling = 0;  // 0 = last
  XmlElemIndex prevSibling = 0;  // of the first child: the last child

  std::int64_t End() const { return std::int64_t{start} + length; }
  std::uint32_t StartTagLength() const { return tagLengths & 0x3FFFFF; }
  std::uint32_t EndTagLength() const { return tagLengths >> 22; }
  void SetTagLengths(std::uint32_t startTag, std::uint32_t endTag) {
    tagLengths = (startTag & 0x3FFFFF) | (endTag << 22);
  }
  std::uint32_t Depth() const { return flags & XML_ELEM_DEPTH_MASK; }
};

class XmlElemTable {
 public:
  static constexpr std::size_t kSegmentSize = 65536;

  // Discards every record.
  void Clear();

  // Room for at least `count` records when that stays within the next
  // segment; a larger request is cut to the end of that segment, so one call
  // adds at most one segment. Never shrinks.
  void Grow(std::size_t count);

  std::size_t Capacity() const;

  XmlElemRecord& operator[](XmlElemIndex index) { return segments_[index >> 16].records[index & 0xFFFF]; }
  const XmlElemRecord& operator[](XmlElemIndex index) const { return segments_[index >> 16].records[index & 0xFFFF]; }

 private:
  struct Segment {
    std::unique_ptr<XmlElemRecord[]> records;
    std::size_t size = 0;
  };
  std::vector<Segment> segments_;
};
