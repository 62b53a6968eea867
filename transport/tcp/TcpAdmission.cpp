#include "transport/tcp/TcpAdmission.h"

#include "transport/QuorixSettings.h"

TcpAdmission::Verdict TcpAdmission::Admit(const std::string& address) {
  const ZyQuorixSettings settings = GetQuorixSettings();
  std::lock_guard<std::mutex> hold(m_lock);
  if (settings.maxTcpConnections != 0 && m_total >= settings.maxTcpConnections) return Verdict::kTooMany;
  std::size_t& fromAddress = m_byAddress[address];
  if (settings.maxTcpConnectionsPerAddress != 0 && fromAddress >= settings.maxTcpConnectionsPerAddress) {
    return Verdict::kTooManyFromAddress;
  }
  ++fromAddress;
  ++m_total;
  return Verdict::kAdmitted;
}

void TcpAdmission::Release(const std::string& address) {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto found = m_byAddress.find(address);
  if (found == m_byAddress.end()) return;
  if (--found->second == 0) m_byAddress.erase(found);
  --m_total;
}

std::size_t TcpAdmission::Count() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_total;
}

std::size_t TcpAdmission::CountFrom(const std::string& address) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto found = m_byAddress.find(address);
  return found == m_byAddress.end() ? 0 : found->second;
}
