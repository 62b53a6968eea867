// Exact sends and receives on a socket within a deadline (poll-based, any
// blocking mode), for the handshakes and proxy exchanges. Each wait also ends
// when `abortFd` (an eventfd, or -1 for none) becomes readable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// True when all `n` bytes went out before `timeoutMs` passed.
bool SendAllWithin(int fd, const char* data, std::size_t n, uint32_t timeoutMs, int abortFd = -1);
// True when exactly `n` bytes arrived before `timeoutMs` passed (false on
// end of stream, error or time-out).
bool RecvExactWithin(int fd, char* data, std::size_t n, uint32_t timeoutMs, int abortFd = -1);
// Reads byte by byte until the bytes end with "\r\n\r\n" (at most `max`
// bytes); false on time-out, end of stream, error or a longer head.
bool RecvHttpHeadWithin(int fd, std::string& head, std::size_t max, uint32_t timeoutMs, int abortFd = -1);
