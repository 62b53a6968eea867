#pragma once
// One AVI file of coded pictures remuxed as they came (no decode): JPEG
// pictures as MJPEG, or H.264 access units in Annex-B form, with G.711
// mu-law audio when there is any. The header and the index are complete once
// Close() returns; until then what was written is on disk within about a
// second (a file cut off by a crash still plays up to there).
//
// The file plays as long as it was recorded and keeps every picture the
// camera sent within its declared rate, however the pictures arrived:
// PicturePlacement puts each one where it was taken, by the camera's time
// where that agrees with the arrivals and by the arrivals where it does not;
// only pictures beyond the declared rate are dropped. A picture whose place
// the pictures after it decide (one of a pile the camera stamped as one, or
// one that leaves free frames behind it) is held until they come, and
// written at Close() at the latest.
//
// The sound stays on the pictures' timeline. It follows on from itself as it
// comes, in the order the camera sent it with its pictures; silence fills
// only a gap the sound really had (a picture lands further on than the sound
// reached, and by their arrivals the sound for that time never came), and
// sound that then comes for time the silence filled is dropped, so that
// nothing after it moves. At the close the sound and the pictures end
// together: silence makes up a sound that ended early, the last picture
// once more a picture track that did.
//
// A file that cannot take more (its drive is full, a write failed) fails
// once: the write that could not be made returns false, as does every write
// after it, and Close() completes the file as far as the drive lets it. The
// writer keeps room on the drive ahead of what it wrote for the index and
// the counts, so a drive that fills leaves a whole file that plays up to the
// last picture written. A file the writer made that never got a picture is
// removed at Close(): it would hold nothing a player can show.
// Not thread-safe: the owner serialises calls.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/media/AviOutput.h"
#include "platform/media/PicturePlacement.h"
#include "platform/media/VideoDecoder.h"

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace platform::media {

struct AviFormat {
  VideoCodec codec = VideoCodec::kMjpeg;
  int width = 0;
  int height = 0;
  int frameRate = 25;  // 1..PicturePlacement::kMaxFrameRate
  bool audio = false;  // G.711 mu-law, 8 kHz, mono
  int audioRate = 8000;
};

// Whether a file can be made in `format` (a picture size known, a frame
// rate a camera sends); false with the reason in `error` when not.
bool AviFormatUsable(const AviFormat& format, std::string* error);

class AviWriter {
 public:
  AviWriter() = default;
  ~AviWriter();  // closes
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  // Creates the file (and its missing folders) and writes the header; false
  // with a reason in `error` when it cannot, or when the format has no size
  // yet or a frame rate no camera sends.
  bool Open(const std::string& path, const AviFormat& format, std::string* error);
  // The same into the given output.
  bool Open(std::unique_ptr<AviOutput> output, const AviFormat& format, std::string* error);
  bool IsOpen() const { return context_ != nullptr; }

  // One coded picture, arriving now, that the camera took at timestampMs
  // (camera time); `key` marks an H.264 picture that decodes alone (every
  // JPEG does). The picture goes on the file's frame grid at its place in
  // the file's time (above); a gap becomes empty frames, and a picture beyond
  // the declared rate is dropped (DroppedPictures()). False when the file is
  // not open or has failed (Failed()); an empty picture is nothing to write.
  bool WriteVideo(std::span<const std::uint8_t> picture, std::int64_t timestampMs, bool key = true);
  // The same for a picture that arrived at `arrivalMs` and is written only
  // now (a queue between them, a file made from pictures kept): any clock
  // of milliseconds, the same one for every picture of the file.
  bool WriteVideoAt(std::int64_t arrivalMs, std::span<const std::uint8_t> picture, std::int64_t timestampMs,
                    bool key = true);
  // Audio samples (one byte each) arriving now, in the order the camera sent
  // them with its pictures; ignored when the file has no audio or no picture
  // yet (the file's time starts at its first picture). False as WriteVideo.
  bool WriteAudio(std::span<const std::uint8_t> samples);
  // The same for samples that arrived at `arrivalMs`, on the pictures' clock.
  bool WriteAudioAt(std::int64_t arrivalMs, std::span<const std::uint8_t> samples);

  // Writes the index and closes; true when everything was written.
  bool Close();

  // Whether the file failed to take a write; Failure() says why.
  bool Failed() const { return failed_; }
  const std::string& Failure() const { return failure_; }

  std::int64_t VideoFrames() const { return videoFrames_; }  // pictures written (not those still held)
  std::int64_t DroppedPictures() const { return droppedPictures_; }
  std::int64_t AudioSamples() const { return audioSamples_; }
  // How long the file plays so far: up to the end of its last picture, a
  // picture still held among them.
  std::int64_t DurationMs() const;

 private:
  struct PacketFree {
    void operator()(AVPacket* packet) const;
  };
  using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
  // A picture taken and not placed yet, or sound that came after one: it
  // follows the pictures before it into the file, as it came.
  struct Held {
    PacketPtr picture;                // none: sound
    std::vector<std::uint8_t> sound;  // samples
    std::int64_t arrivalMs;
  };
  bool HoldsPicture() const { return heldPictures_ > 0; }

  static int WritePacket(void* opaque, std::uint8_t* data, int size);
  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence);

  // Writes the held pictures whose places came, and the sound held after
  // them, in the order they came.
  bool WritePlaced(const std::vector<PicturePlacement::Place>& places);
  // Sound that nothing held comes before.
  bool WriteSound(std::int64_t arrivalMs, std::span<const std::uint8_t> samples);

  // Hands the packet in packet_ to the muxer, with `skipped` empty frames
  // the muxer puts before it, after taking room for it and for the close.
  bool Mux(int skipped);
  bool Fail(const std::string& why);
  bool WriteAudioPacket(std::span<const std::uint8_t> samples);
  // Fills the sound with silence up to the picture taken at `takenMs` (the
  // file's time), which arrived at `arrivalMs`, for as much of the way as
  // the sound really missed.
  bool PadAudioTo(std::int64_t takenMs, std::int64_t arrivalMs);
  // Silence up to `samples`; taken back from sound that comes for that time
  // when `owed`.
  bool WriteSilenceTo(std::int64_t samples, bool owed);
  // Sound that arrived at `arrivalMs` is this many samples behind real time
  // (by the arrivals, from the first picture's) once `more` are added.
  std::int64_t SoundLateness(std::int64_t arrivalMs, std::int64_t more) const;
  // At the close: the sound and the pictures end together.
  bool EndTogether();
  // Hands what the muxer and the file buffer hold to the file, once a second.
  void FlushEverySecond();
  void Release();

  std::unique_ptr<AviOutput> output_;
  AVFormatContext* context_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVPacket* lastPicture_ = nullptr;  // a reference to the last picture's data
  AviFormat format_;
  bool failed_ = false;
  std::string failure_;
  std::int64_t position_ = 0;   // where the file buffer writes next
  std::int64_t end_ = 0;        // the end of what the file buffer wrote
  std::int64_t dataStart_ = 0;  // where the pictures begin, after the header
  std::int64_t handed_ = 0;     // bytes of the chunks handed to the muxer
  std::int64_t chunks_ = 0;     // chunks handed to the muxer (index entries)
  std::optional<PicturePlacement> placement_;
  std::deque<Held> held_;  // in the order they came; its pictures are those the placement holds
  std::size_t heldPictures_ = 0;
  std::int64_t nextVideoPts_ = 0;
  std::int64_t videoFrames_ = 0;
  std::int64_t droppedPictures_ = 0;
  std::int64_t audioSamples_ = 0;  // written, silence among them
  bool soundCame_ = false;
  bool inGap_ = false;  // silence was written and no sound since
  // The least the sound has been behind real time (samples), and the silence
  // written for a gap that later sound may prove it never had.
  std::int64_t leastLateness_ = 0;
  std::int64_t silenceOwed_ = 0;
  std::int64_t lastFlushMs_ = 0;  // process tick
};

}  // namespace platform::media
