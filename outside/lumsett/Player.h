#pragma once
// What the library's registry holds for a handle: a file player or a stream
// decoder, with the calls both serve.
#include <string>

#include "outside/lumsett/Lumsett.h"

namespace lumsett {

class Player {
 public:
  enum class Kind { kFile, kStream };
  virtual ~Player() = default;
  virtual Kind GetKind() const = 0;
  virtual int Play(platform::media::VideoSink* sink) = 0;
  virtual int Stop() = 0;
  virtual int Refresh() = 0;
  virtual int Snapshot(const std::string& path) = 0;
  virtual void GetInfo(LumsettPlayInfo* info) const = 0;
  // Stops every thread of the handle; no callback of it runs afterwards.
  virtual void Close() = 0;
  // True on the handle's own threads (where Close would wait for itself).
  virtual bool IsOwnThread() const = 0;
};

}  // namespace lumsett
