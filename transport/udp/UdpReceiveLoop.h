// The receive loop of every UDP transport's thread: one datagram at a time
// into the transport's buffer, handed on with its size and sender, until the
// run flag clears; a failed receive waits `pauseMs` before the next.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "outside/tamsel/ZyThread.h"
#include "outside/tamsel/ZyTick.h"
#include "transport/socket/ZyUDPSocket.h"

// `failed` runs after each failed receive, before the pause.
template <typename Handle, typename Failed>
void RunReceiveLoop(ZyUDPSocket& socket, std::vector<char>& buffer, const std::atomic<bool>& running,
                    uint32_t pauseMs, Handle handle, Failed failed) {
  std::string ip;
  uint16_t port = 0;
  while (running.load()) {
    const int got = socket.ReceiveFrom(ip, port, buffer.data(), static_cast<int>(buffer.size()));
    if (!running.load()) break;
    if (got < 0) {
      failed();
      ZySleep(pauseMs);
      continue;
    }
    handle(buffer.data(), static_cast<std::size_t>(got), ip, port);
  }
}

template <typename Handle>
void RunReceiveLoop(ZyUDPSocket& socket, std::vector<char>& buffer, const std::atomic<bool>& running,
                    uint32_t pauseMs, Handle handle) {
  RunReceiveLoop(socket, buffer, running, pauseMs, handle, [] {});
}

// Ends a receive loop whose run flag is clear already: the shut-down socket
// wakes the blocked receive, the thread is joined, then the socket closes
// (never under the thread's feet).
inline void StopReceiveLoop(ZyUDPSocket& socket, ZyThread& thread) {
  if (socket.HasSocket()) ::shutdown(static_cast<int>(socket.ReturnSocket()), SHUT_RDWR);
  thread.WaitForZyThread();
  socket.Close();
}
