#pragma once
// Little-endian byte writing and bounds-checked reading, for the wire records
// of the device and cloud protocols. A reader that runs out of bytes, or finds
// a text that breaks its rules, turns not-ok and from then on reads zeros.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sys {

class LeWriter {
 public:
  LeWriter() = default;
  explicit LeWriter(std::size_t reserve) { bytes_.reserve(reserve); }

  void U8(std::uint8_t v) { bytes_.push_back(v); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v));
    U8(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v));
    U16(static_cast<std::uint16_t>(v >> 16));
  }
  void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
  void I64(std::int64_t v) {
    U32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
    U32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
  }
  void Raw(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  void Raw(std::string_view data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  // A text with a one-byte (Text8) or two-byte (Text16) length in front, cut
  // at maxBytes (and at the length field's range).
  void Text8(std::string_view text, std::size_t maxBytes) {
    const std::size_t n = std::min({text.size(), maxBytes, std::size_t{0xFF}});
    U8(static_cast<std::uint8_t>(n));
    Raw(text.substr(0, n));
  }
  void Text16(std::string_view text, std::size_t maxBytes) {
    const std::size_t n = std::min({text.size(), maxBytes, std::size_t{0xFFFF}});
    U16(static_cast<std::uint16_t>(n));
    Raw(text.substr(0, n));
  }
  // Overwrites a 32-bit value written earlier at `offset`.
  void PatchU32(std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void PatchU16(std::size_t offset, std::uint16_t v) {
    bytes_[offset] = static_cast<std::uint8_t>(v);
    bytes_[offset + 1] = static_cast<std::uint8_t>(v >> 8);
  }

  std::size_t size() const { return bytes_.size(); }
  std::vector<std::uint8_t>& bytes() { return bytes_; }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

class LeReader {
 public:
  explicit LeReader(std::span<const std::uint8_t> data) : data_(data) {}

  bool ok() const { return ok_; }
  std::size_t left() const { return ok_ ? data_.size() - pos_ : 0; }
  bool Need(std::size_t n) {
    if (!ok_ || data_.size() - pos_ < n) ok_ = false;
    return ok_;
  }
  void Fail() { ok_ = false; }

  std::uint8_t U8() {
    if (!Need(1)) return 0;
    return data_[pos_++];
  }
  std::uint16_t U16() {
    const std::uint16_t lo = U8();
    const std::uint16_t hi = U8();
    return static_cast<std::uint16_t>(lo | (hi << 8));
  }
  std::uint32_t U32() {
    const std::uint32_t lo = U16();
    const std::uint32_t hi = U16();
    return lo | (hi << 16);
  }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::int64_t I64() {
    const std::uint64_t lo = U32();
    const std::uint64_t hi = U32();
    return static_cast<std::int64_t>(lo | (hi << 32));
  }
  template <std::size_t N>
  void Array(std::array<std::uint8_t, N>& out) {
    if (!Need(N)) return;
    std::memcpy(out.data(), data_.data() + pos_, N);
    pos_ += N;
  }
  std::span<const std::uint8_t> Bytes(std::size_t n) {
    if (!Need(n)) return {};
    const auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  // A text with a one-byte or two-byte length in front; longer than maxBytes,
  // cut off, or holding a NUL: not ok.
  std::string Text8(std::size_t maxBytes) { return TextOf(U8(), maxBytes); }
  std::string Text16(std::size_t maxBytes) { return TextOf(U16(), maxBytes); }
  std::span<const std::uint8_t> Rest() {
    if (!ok_) return {};
    const auto rest = data_.subspan(pos_);
    pos_ = data_.size();
    return rest;
  }

 private:
  std::string TextOf(std::size_t n, std::size_t maxBytes) {
    if (!ok_ || n > maxBytes || !Need(n)) {
      ok_ = false;
      return {};
    }
    std::string text(reinterpret_cast<const char*>(data_.data() + pos_), n);
    pos_ += n;
    if (text.find('\0') != std::string::npos) ok_ = false;
    return text;
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace platform::sys
