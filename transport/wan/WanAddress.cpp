/*
 * Turns a host text into the address and port to send to, by look-up first and by the default
 * server's fallback second.
 */
#include "transport/wan/WanAddress.h"

#include "transport/QuorixSettings.h"
#include "transport/socket/ZySocket.h"
#include "transport/QuorixLog.h"

WanTarget FindWanTarget(const std::string& host, uint16_t port, bool refuseLookedUp, const char* function) {
  const ZyQuorixSettings settings = GetQuorixSettings();
  const bool namesDefault = ZyNamesDefaultServer(host, settings);
  std::string looked;
  // When this look-up is skipped, the host names the default server, so the branch below returns
  // and the empty `looked` is not handed out.
  if (!WanFallbackTaken() || !namesDefault) {
    looked = ZyResolveIPv4(host);
    if (ZyIsUsableAddress(looked) && !refuseLookedUp) return {looked, port};
  }
  if (namesDefault) {
    QX_LOG(LOG_INFO, function, "Dst host ip. use default");
    TakeWanFallback();
    return {settings.defaultServerAddress, settings.defaultServerPort != 0 ? settings.defaultServerPort : port};
  }
  QX_LOG(LOG_WARN, function, "Dst host ip invalidate.");
  return {looked, port};
}
