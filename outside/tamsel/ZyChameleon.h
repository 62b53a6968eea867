// One value of a ZyCmdPacket, read as text or as a number. An absent key reads
// as the empty text and as 0; a text that is not a whole decimal number (an
// optional sign and digits within 64 bits) reads as 0. A number is converted to
// the narrower type as a C cast would (-1 read unsigned is 4294967295).
#pragma once

#include <cstdint>
#include <string>

class ZyChameleon {
 public:
  ZyChameleon() = default;
  explicit ZyChameleon(std::string text) : m_text(std::move(text)), m_present(true) {}

  bool IsPresent() const { return m_present; }
  const std::string& GetString() const { return m_text; }
  const char* c_str() const { return m_text.c_str(); }
  uint16_t GetUShort() const { return static_cast<uint16_t>(AsNumber()); }
  int GetInt() const { return static_cast<int>(static_cast<uint32_t>(AsNumber())); }
  unsigned GetUInt() const { return static_cast<unsigned>(AsNumber()); }

 private:
  uint64_t AsNumber() const;

  std::string m_text;
  bool m_present = false;
};
