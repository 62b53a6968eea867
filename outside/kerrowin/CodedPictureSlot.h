#pragma once
// The coded pictures of one channel waiting for its decoder: only the newest
// waits, so a channel whose decoding falls behind skips pictures instead of
// queueing them. A picture that is not a key picture needs the ones before it
// in the decoder, so it never takes the place of one that was not decoded:
// both go, and every picture after them until the next key picture, which
// the decoder starts again from. (JPEG pictures are all key pictures: for
// them the newest simply wins.)
//
// Lock: mutex_ guards every member; held only to swap a pointer.
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kerrowin {

struct CodedPicture {
  std::vector<std::uint8_t> data;
  std::int64_t timestampMs = 0;
  bool key = true;  // decodes without the pictures before it
};

class CodedPictureSlot {
 public:
  // Keeps the picture for the decoder. True when a picture waits now (the
  // decoder is to be woken); false when it was skipped or the slot is closed.
  bool Put(std::shared_ptr<const CodedPicture> picture) {
    std::lock_guard lock(mutex_);
    if (closed_ || !picture) return false;
    if (picture->key) {
      waiting_ = std::move(picture);
      needKey_ = false;
      return true;
    }
    if (needKey_ || waiting_) {
      // Without the picture before it this one cannot decode, nor can the
      // ones after it until a key picture comes.
      waiting_.reset();
      needKey_ = true;
      return false;
    }
    waiting_ = std::move(picture);
    return true;
  }

  // The picture to decode next, or null.
  std::shared_ptr<const CodedPicture> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(waiting_, nullptr);
  }

  // Drops what waits and takes nothing more.
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    waiting_.reset();
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const CodedPicture> waiting_;
  bool needKey_ = false;
  bool closed_ = false;
};

}  // namespace kerrowin
