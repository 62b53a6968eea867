#pragma once
// A recorded AVI file opened for playing: its streams (from the header, as
// FFmpeg's AVI reader parses it) and an index of its chunks in file order,
// taken from the file's own index where that one holds and otherwise rebuilt
// from the chunk heads (a file still being written, or cut by a power loss,
// has none or only part of one). Reading a picture checks its chunk head
// again, so a damaged index costs that picture, never the rest.
//
// Immutable once opened: any thread may read chunks at once.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "outside/lumsett/ByteSource.h"
#include "platform/media/VideoDecoder.h"

namespace lumsett {

enum class AudioKind { kNone, kUlaw, kAlaw, kPcmU8, kPcmS16 };

struct AviStreams {
  int videoStream = -1;  // the chunk number of the video ("00dc")
  platform::media::VideoCodec codec = platform::media::VideoCodec::kMjpeg;
  int width = 0;
  int height = 0;
  // Seconds of one frame slot: scale / rate.
  std::uint32_t rate = 25;
  std::uint32_t scale = 1;
  int audioStream = -1;  // -1: no audio we play
  AudioKind audio = AudioKind::kNone;
  int sampleRate = 8000;
  int channels = 1;
  int streamCount = 0;
};

struct AviChunk {
  std::uint64_t dataOffset = 0;  // where the chunk's data starts (after its 8-byte head)
  std::uint32_t size = 0;        // bytes of data (a chunk cut by the end of the file: what is there)
  std::uint8_t stream = 0;       // 0 video, 1 audio
  bool key = true;               // H.264: decodes alone
  bool checkHead = false;        // taken from the file's index: its head is checked when read
  std::int64_t time = 0;         // video: frame slot; audio: sample number of its first sample
};

class AviFile {
 public:
  // Parses the header and builds the index. 0 or a LUMSETT_ERR_ code
  // (not AVI, no playable video, pictures too large).
  static int Open(std::shared_ptr<const ByteSource> source, std::unique_ptr<AviFile>* out);

  const AviStreams& Streams() const { return streams_; }
  // Video and audio chunks in file order.
  const std::vector<AviChunk>& Chunks() const { return chunks_; }
  // For every video frame slot (empty ones too), its position in Chunks().
  const std::vector<std::uint32_t>& Slots() const { return slots_; }
  // Chunks of pictures (video chunks with data).
  std::uint32_t Pictures() const { return pictures_; }
  // The slot of the last picture (-1 when there is none).
  std::int64_t LastPictureSlot() const { return lastPictureSlot_; }
  // Whole seconds covered up to the end of the last picture, rounded up.
  std::uint32_t LengthSeconds() const;
  // Time of a frame slot in microseconds.
  std::int64_t SlotTimeUs(std::int64_t slot) const;
  // The slot shown at a time in microseconds (rounded down).
  std::int64_t SlotAtUs(std::int64_t us) const;
  std::int64_t AudioTimeUs(std::int64_t sample) const;

  // The data of a chunk; false when it cannot be read or its head no longer
  // matches the index.
  bool Read(const AviChunk& chunk, std::vector<std::uint8_t>& data) const;

 private:
  AviFile() = default;
  bool ReadIndex(std::uint64_t moviList, std::uint64_t idx1Offset, std::uint32_t idx1Size,
                 std::uint64_t* walkFrom);
  void Walk(std::uint64_t from);
  // The next position at or after p where a plausible chunk head stands (the end of the file: none).
  std::uint64_t FindNextHead(std::uint64_t p) const;
  void Add(std::uint8_t stream, std::uint64_t dataOffset, std::uint32_t size, bool key, bool checkHead);
  bool H264Key(std::uint64_t dataOffset, std::uint32_t size) const;
  int StreamOf(std::uint32_t fourcc) const;  // 0 video, 1 audio, -1 another stream, -2 not a stream chunk

  std::shared_ptr<const ByteSource> source_;
  std::uint64_t fileSize_ = 0;
  bool cut_ = false;  // the file ends before its first part declares
  AviStreams streams_;
  std::vector<AviChunk> chunks_;
  std::vector<std::uint32_t> slots_;
  std::uint32_t pictures_ = 0;
  std::int64_t lastPictureSlot_ = -1;
  std::int64_t audioSamples_ = 0;
  int audioBytesPerSample_ = 1;
};

}  // namespace lumsett
