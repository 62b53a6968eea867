// Fuzz target: the receiving half's datagram input (outside input from every
// peer). The input is cut into datagrams and control texts by a leading length
// byte; whatever arrives, every frame handed up must be whole and consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "stream/FaldrisIn.h"
#include "outside/tamsel/Log.h"
#include "outside/tamsel/TamselTestHooks.h"

namespace {

class CheckingOwner : public FaldrisInMsg {
 public:
  void OnInStatusUpdate(uint16_t) override {}
  void OnTranslateData(char* datagram, uint16_t length) override {
    if (datagram == nullptr || length < 14) std::abort();
  }
  void OnReachOnePacket(uint16_t, _RTSHead& head, char* frame, uint16_t length) override {
    if (frame == nullptr || length < 9 || head.GetLength() != length) std::abort();
    volatile char last = frame[length - 1];  // the whole frame must be readable
    (void)last;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    LOG_SetSink([](int, std::string_view) {});  // hostile input logs on every call
    return true;
  }();
  (void)quiet;
  CheckingOwner owner;
  FaldrisIn in(&owner, 4, 1, 1);
  in.Run(0);
  size_t at = 0;
  while (at < size) {
    const size_t n = data[at++];
    const size_t take = n < size - at ? n : size - at;
    std::vector<char> piece(data + at, data + at + take);
    at += take;
    if (!piece.empty() && (piece[0] & 0x7) == 0x7) {
      piece.push_back('\0');  // a control text, as the receive path hands it
      in.DoEventMessage(piece.data(), static_cast<uint16_t>(piece.size()));
    } else {
      in.SetDataBuf(piece.data(), static_cast<uint16_t>(piece.size()));
    }
  }
  return 0;
}
