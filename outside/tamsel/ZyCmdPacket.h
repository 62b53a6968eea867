// A key/value command packet and its two text forms (FORMATS.md): the normal
// form "key=value" CR LF per pair, and the compact form "key=value;key=value".
// Keys keep their insertion order; setting a present key replaces its value in
// place. Parsing reads either form; a text that does not parse leaves the
// packet empty. A packet is a plain value with no lock: one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "outside/tamsel/CmdText.h"
#include "outside/tamsel/ZyChameleon.h"

class ZyCmdPacket {
 public:
  ZyCmdPacket() = default;
  // Parses at most `length` bytes, stopping at the first NUL.
  ZyCmdPacket(const char* text, std::size_t length) { ParseFrom(text, length); }
  explicit ZyCmdPacket(std::string_view text) { ParseFrom(text.data(), text.size()); }
  virtual ~ZyCmdPacket() = default;

  // Replaces the contents with the parsed text; false (and empty) when the text
  // does not parse.
  bool ParseFrom(const char* text, std::size_t length);

  void SetParam(std::string_view key, std::string_view value);
  void SetParam(std::string_view key, const char* value) { SetParam(key, std::string_view(value ? value : "")); }
  void SetParam(std::string_view key, const std::string& value) { SetParam(key, std::string_view(value)); }
  void SetParam(std::string_view key, int value) { SetParam(key, std::string_view(std::to_string(value))); }
  void SetParam(std::string_view key, unsigned value) { SetParam(key, std::string_view(std::to_string(value))); }

  ZyChameleon GetParam(std::string_view key) const;
  // The stored value, or null; valid until the packet is next changed.
  const std::string* FindParam(std::string_view key) const;
  bool HasParam(std::string_view key) const { return m_index.count(std::string(key)) != 0; }
  bool RemoveParam(std::string_view key);
  bool IsEmpty() const { return m_pairs.empty(); }
  std::size_t GetParamCount() const { return m_pairs.size(); }
  void Clear();
  const tamsel::CmdPairs& GetParams() const { return m_pairs; }

  std::string PacketToString() const;
  std::string PacketToCompactString() const;

 private:
  tamsel::CmdPairs m_pairs;
  std::unordered_map<std::string, std::size_t> m_index;  // key -> position in m_pairs
};
