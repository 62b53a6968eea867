/*
 * Keeps the pairs in a list, which fixes the order of the output, and a map from key to list
 * position, which finds them. Each change must leave the two in step, because lookups use the
 * stored position unchecked. Parsed pairs go through SetParam, so a repeated key would keep its
 * first place and its last value.
 */
#include "outside/tamsel/ZyCmdPacket.h"

bool ZyCmdPacket::ParseFrom(const char* text, std::size_t length) {
  Clear();
  // A local list, so pairs read before a failure never reach the packet.
  tamsel::CmdPairs parsed;
  if (!tamsel::ParseCmdText(text, length, parsed)) return false;
  for (auto& [key, value] : parsed) SetParam(key, std::string_view(value));
  return true;
}

void ZyCmdPacket::SetParam(std::string_view key, std::string_view value) {
  // Copy both first: they may point into this packet's own storage.
  std::string k(key);
  std::string v(value);
  auto found = m_index.find(k);
  if (found != m_index.end()) {
    m_pairs[found->second].second = std::move(v);
    return;
  }
  m_index.emplace(k, m_pairs.size());
  m_pairs.emplace_back(std::move(k), std::move(v));
}

const std::string* ZyCmdPacket::FindParam(std::string_view key) const {
  auto found = m_index.find(std::string(key));
  return found == m_index.end() ? nullptr : &m_pairs[found->second].second;
}

ZyChameleon ZyCmdPacket::GetParam(std::string_view key) const {
  auto found = m_index.find(std::string(key));
  if (found == m_index.end()) return ZyChameleon();
  return ZyChameleon(m_pairs[found->second].second);
}

bool ZyCmdPacket::RemoveParam(std::string_view key) {
  auto found = m_index.find(std::string(key));
  if (found == m_index.end()) return false;
  const std::size_t at = found->second;
  m_pairs.erase(m_pairs.begin() + static_cast<long>(at));
  m_index.erase(found);
  // The erase moved later pairs down by one: with position 1 of 0, 1, 2 removed, the stored 2 must
  // become 1.
  for (auto& entry : m_index) {
    if (entry.second > at) --entry.second;
  }
  return true;
}

void ZyCmdPacket::Clear() {
  m_pairs.clear();
  m_index.clear();
}

std::string ZyCmdPacket::PacketToString() const {
  std::string out;
  for (const auto& [key, value] : m_pairs) {
    tamsel::AppendEscaped(out, key);
    out.push_back('=');
    tamsel::AppendEscaped(out, value);
    out.append("\r\n");
  }
  return out;
}

std::string ZyCmdPacket::PacketToCompactString() const {
  std::string out;
  for (const auto& [key, value] : m_pairs) {
    // Even an empty key and value leave "=" in the output, so only the first pair goes without a
    // separator.
    if (!out.empty()) out.push_back(';');
    tamsel::AppendEscaped(out, key);
    out.push_back('=');
    tamsel::AppendEscaped(out, value);
  }
  return out;
}
