#pragma once
// The four virtual PC devices the library registers with the core:
// ZYPCPresent (video of any number of calls to the video callback),
// ZYPCAudioPlay (device audio in 80-byte frames to the audio callback),
// ZYPCAudioSayPlay (the microphone buffers queued with zy_AudioData, read by
// the core) and ZYDriveTransf (SD downloads cut into frames for the SD data
// callback). The core runs their operations on its media thread, one at a
// time; the video table and the microphone ring, which other threads touch
// too, have their own locks, never held while a callback runs.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "outside/corvale/Corvale.h"

namespace drovane {

const VirtualDeviceRecord& PresentDevice();
const VirtualDeviceRecord& AudioPlayDevice();
const VirtualDeviceRecord& AudioSayDevice();
const VirtualDeviceRecord& DriveTransferDevice();

// The microphone buffers between zy_AudioData and the talk device's Read:
// N slots of one length (set by the first buffer longer than 8 bytes), at
// most N queued; a longer buffer or a full ring is dropped. Lock: mutex_.
class MicRing {
 public:
  static constexpr int kSlots = 100;
  static constexpr int kReadBuffers = 4;

  // The length queued, or 0 when dropped.
  int Queue(const void* data, int length);
  // Up to four queued buffers, as many as fit; nothing while fewer than four
  // are queued. The bytes copied; *out = 257 when any.
  int Take(void* buffer, int length, int* out);
  void Clear();  // empties the ring and frees its buffers
  int Queued() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> slots_;
  std::vector<int> lengths_;
  int bufferLength_ = 0;
  int write_ = 0;
  int read_ = 0;
  int queued_ = 0;
};

MicRing& TheMicRing();

// Hands one video block to the video callback: -1 for a block under 2 bytes
// or no callback registered, otherwise the length.
int DeliverVideoFrame(const std::uint8_t* block, int length, const char* args, int handle);

}  // namespace drovane
