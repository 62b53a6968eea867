// Fuzz target: the command-text parser (outside input from every peer). A
// text that parses must re-encode in both forms to texts that parse back to
// the same pairs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "outside/tamsel/Dict.h"
#include "outside/tamsel/ZyCmdPacket.h"
#include "outside/tamsel/Log.h"
#include "outside/tamsel/TamselTestHooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    LOG_SetSink([](int, std::string_view) {});  // hostile input logs on every call
    return true;
  }();
  (void)quiet;
  const char* text = reinterpret_cast<const char*>(data);
  ZyCmdPacket packet;
  if (!packet.ParseFrom(text, size)) {
    if (!packet.IsEmpty()) std::abort();
    return 0;
  }
  for (const std::string& form : {packet.PacketToString(), packet.PacketToCompactString()}) {
    ZyCmdPacket back;
    if (!back.ParseFrom(form.data(), form.size()) || back.GetParams() != packet.GetParams()) std::abort();
  }
  for (const auto& pair : packet.GetParams()) {
    ZyChameleon value = packet.GetParam(pair.first);
    (void)value.GetInt();
    (void)value.GetUShort();
  }
  if (size < (1u << 16)) {
    TamselDict* dict = DictCreate(text, static_cast<int>(size));
    if (dict == nullptr) std::abort();
    char buffer[512];
    (void)DictEncode(buffer, sizeof buffer, dict);
    DictDestroy(dict);
  }
  return 0;
}
