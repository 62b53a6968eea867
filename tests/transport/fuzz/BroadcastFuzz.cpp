// Fuzz target: the broadcast transport's receive path (announcements
// rebuilt with "Ip", discovery commands, everything else passed up) on a
// transport that was never run, so its answers cannot leave the process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transport/discovery/ZyBroadcast.h"

namespace {
class Checking : public ZyBroadcastMsg {
 public:
  void OnBDReceiveDataBuf(uint16_t, _RTSHead&, char* data, int length) override {
    if (data == nullptr || length < 9) std::abort();
    volatile char last = data[length - 1];
    (void)last;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Checking up;
  ZyBroadcast broadcast(&up, 100, 1);
  std::vector<char> buffer(data, data + size);
  broadcast.HandleDatagram(buffer.data(), buffer.size(), "", 2726);
  return 0;
}
