// Fuzz target: the TCP server's handshake input, plain and tunnel form, fed
// in pieces of at most what the reader asks for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "transport/tcp/TCPHandshake.h"
#include "transport/tcp/HandshakeReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  HandshakeReader reader((data[0] & 1) != 0);
  size_t at = 1;
  size_t fed = 0;
  while (at < size) {
    if (reader.GetState() == HandshakeReader::State::SendAnswer) reader.AnswerSent();
    const size_t wanted = reader.Wanted();
    if (wanted == 0) break;
    const size_t n = size - at < wanted ? size - at : wanted;
    reader.Feed(reinterpret_cast<const char*>(data) + at, n);
    at += n;
    fed += n;
    if (fed > kMaxHttpHead + 4) std::abort();  // it never reads without bound
  }
  if (reader.GetState() == HandshakeReader::State::Done && (data[0] & 1) == 0 && fed != 4) std::abort();
  return 0;
}
