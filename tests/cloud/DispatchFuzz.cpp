// Both receive dispatchers with messages as they come from the core: the
// first byte picks the dispatcher (W cloud, anything else LAN) and the LAN
// node, the rest is the message.
#include <cstddef>
#include <cstdint>

#include "cloud/Caches.h"
#include "cloud/Dispatch.h"
#include "cloud/Drovane.h"
#include "cloud/Registry.h"

namespace {

void Event(intptr_t, int, const char*, int) {}
void Alarm(intptr_t, int, const char*, int, int) {}
void SdList(intptr_t, int, const char*, int) {}
void Lan(intptr_t, const char*, const char*, int, int, int, const char*) {}
void Wifi(intptr_t, const char*, int) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    wkzInitModel(0, &Event);
    InitAlarmInfo(0, &Alarm);
    InitSdFile(0, &SdList);
    InitGetWifiSid(0, &Wifi);
    drovane::LanInfoCache().Create();
    drovane::DevParamCache().Create();
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  const int length = static_cast<int>(size - 1);
  if (data[0] == 'W') {
    drovane::OnWanMessage(length, data + 1);
  } else {
    // Once the LAN device callback is there the Wi-Fi lists also take its path.
    if (data[0] == 'R') drovane::TheRegistry().lanDevice.Set(0, &Lan);
    drovane::OnLanMessage(data[0] % 4, length, data + 1);
  }
  return 0;
}
