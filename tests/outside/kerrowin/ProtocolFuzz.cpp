// Bytes from the wire into the frame reader and every decoder.
#include <cstddef>
#include <cstdint>

#include "outside/kerrowin/Protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kerrowin::wire;
  FrameReader reader(64 * 1024);
  // The first byte picks how the stream arrives: in one piece or in chunks.
  const std::size_t chunk = size > 0 ? 1 + data[0] % 64 : 1;
  for (std::size_t pos = 0; pos < size && !reader.Failed(); pos += chunk) {
    reader.Append({data + pos, std::min(chunk, size - pos)});
    while (auto frame = reader.Next()) {
      const ByteView p = frame->payload;
      switch (frame->type) {
        case MessageType::kHello: DecodeHello(p); break;
        case MessageType::kChallenge: DecodeChallenge(p); break;
        case MessageType::kProof: DecodeProof(p); break;
        case MessageType::kLoginResult: DecodeLoginResult(p); break;
        case MessageType::kVideo: DecodeVideo(p); break;
        case MessageType::kAudio:
        case MessageType::kTalk: DecodeAudio(p); break;
        case MessageType::kPtz: DecodePtz(p); break;
        case MessageType::kEvent: DecodeEvent(p); break;
        case MessageType::kKeepAlive:
        case MessageType::kKeepAliveAck: DecodeKeepAlive(p); break;
      }
    }
  }
  return 0;
}
