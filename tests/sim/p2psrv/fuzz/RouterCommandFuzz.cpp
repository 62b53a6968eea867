// Fuzz target: the router's command lines and the router texts and server
// packets its manager hands it. Byte 0 picks which: even, the rest is one
// command line for the parser; odd, the rest is a class-3 message (9 bytes
// of room, the code, the text) for a router that is not started, so texts
// from unknown nodes must be ignored without touching a manager.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorix/RTSHead.h"
#include "sim/p2psrv/P2PRouter.h"
#include "sim/p2psrv/P2PRouterCommand.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char* rest = reinterpret_cast<const char*>(data + 1);
  const std::size_t restSize = size - 1;
  if ((data[0] & 1) == 0) {
    P2PRouterCommand command;
    std::string error;
    if (!ParseRouterCommand(std::string_view(rest, restSize), command, error) && error.empty()) __builtin_trap();
    if (command.ids.size() > P2PRouterCommand::kMaxPath) __builtin_trap();
    return 0;
  }
  static P2PRouter router(P2PRouterConfig{}, nullptr);
  if (restSize > 0xFFFF - 9) return 0;
  std::vector<char> message(9 + restSize);
  std::copy(rest, rest + restSize, message.begin() + 9);
  _RTSHead head;
  head.SetKind(RTS_OCMD, 0, kRTSProtocolVersion);
  head.SetLength(static_cast<uint16_t>(message.size()));
  router.OnReceivePipeData(head, message.data(), static_cast<unsigned short>(message.size()));
  if (router.PipeCount() != 0 || router.Registry().Count() != 0) __builtin_trap();
  (void)router.Execute(std::string_view(rest, restSize));
  return 0;
}
