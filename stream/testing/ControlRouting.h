// What a stream session does with a stream control datagram: take the text
// after the head, add the NUL of the receive path, descramble it and read its
// "ICMD". Acknowledgements and loss reports (1, 2) go to the sending half, the
// last-seq request (29) to the receiving half.
#pragma once

#include <cstddef>
#include <vector>

struct StreamControlText {
  int icmd = 0;
  std::vector<char> text;  // descrambled, with the spare bytes of the receive path
};

// False when the datagram is not a well-formed stream control datagram.
bool ReadStreamControl(const char* datagram, std::size_t length, unsigned peerVersion, StreamControlText& out);
