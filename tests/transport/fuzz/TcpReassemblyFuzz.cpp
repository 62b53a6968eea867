// Fuzz target: a TCP connection's input (framing, the frame step, the control
// and command steps, the stream session behind them). The input arrives
// through a socket pair in pieces whose sizes the input's first byte picks;
// whatever arrives, every message handed up must lie within what was read.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "outside/tamsel/Log.h"
#include "outside/tamsel/TamselTestHooks.h"
#include "transport/tcp/ZyTCPSession.h"

namespace {

class CheckingOwner : public ZyTCPSessionMessage {
 public:
  void OnTCPReceiveDataBuf(uint32_t, uint32_t, char* data, uint16_t length) override { Touch(data, length); }
  void OnTCPReceiveDataBuf(uint32_t, uint16_t, _RTSHead&, char* data, uint16_t length) override {
    if (length < _RTSHead::kSize) std::abort();
    Touch(data, length);
  }
  void OnTCPDisconnected(uint32_t, uint32_t) override { ++disconnects; }
  int disconnects = 0;

 private:
  static void Touch(const char* data, uint16_t length) {
    if (data == nullptr || length == 0) std::abort();
    volatile char first = data[0];
    volatile char last = data[length - 1];
    (void)first;
    (void)last;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    LOG_SetSink([](int, std::string_view) {});
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  const bool raw = (data[0] & 0x80) != 0;
  const size_t piece = 1 + (data[0] & 0x7F) * 37;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  CheckingOwner owner;
  {
    ZyTCPSession session(&owner, static_cast<uint32_t>(fds[0]), 1, raw, 5, 9);
    for (size_t at = 1; at < size && owner.disconnects == 0;) {
      const size_t n = size - at < piece ? size - at : piece;
      if (::send(fds[1], data + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
      at += n;
      session.OnRead();
      session.CheckTCPSessionEX();
    }
    if (owner.disconnects > 1) std::abort();
  }
  ::close(fds[1]);
  return 0;
}
