// Fuzz target: the one classification of received prefixes. What it calls a
// control message or stream data must fit in the bytes received.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "transport/ControlMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool test : {false, true}) {
    const ZyPrefixInfo info = ClassifyPrefix(reinterpret_cast<const char*>(data), size, test);
    switch (info.kind) {
      case ZyPrefixKind::Control:
        if (info.length < 13 || info.length > size) std::abort();
        if (CommandCode(reinterpret_cast<const char*>(data) + 4, info.length - 4) != 0 && info.length < 15) {
          std::abort();
        }
        break;
      case ZyPrefixKind::StreamData:
        if (info.length > size) std::abort();
        break;
      case ZyPrefixKind::Truncated:
        if (info.length <= size) std::abort();
        break;
      case ZyPrefixKind::TooShort:
        if (size >= 4) std::abort();
        break;
      case ZyPrefixKind::WrongData:
        if (!test) std::abort();
        break;
    }
  }
  return 0;
}
