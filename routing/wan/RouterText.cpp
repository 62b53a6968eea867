#include "routing/wan/RouterText.h"

#include "transport/QuorixLog.h"

namespace {
// A router text names at most this many path nodes or addresses.
constexpr unsigned kMaxListCount = 64;
}  // namespace

unsigned CappedCount(const ZyCmdPacket& text, const char* key) {
  const unsigned count = text.GetParam(key).GetUInt();
  if (count <= kMaxListCount) return count;
  QX_LOG(LOG_WARN, "EPZembrot::RouterCommand", "%s = %u cut to %u", key, count, kMaxListCount);
  return kMaxListCount;
}

std::string Indexed(const char* key, unsigned index) { return key + std::to_string(index); }
