#pragma once
// Where a camera's pictures go on a file's frame grid, so that the file plays
// as long as it was recorded and keeps every picture the camera sent within
// the rate it declared, however the pictures arrived.
//
// A picture's place is when it was taken, as far as can be told, in the
// file's time (ms from the first picture's arrival):
// - the camera's step from the picture before, where the camera's time has
//   moved as the arrivals did over a window of seconds, give or take a few
//   seconds and what a hold explains (the arrivals stopped meanwhile):
//   pictures a network or a stalled machine held back and handed over
//   together go back where they were taken, however long the hold, and a
//   gap the camera really had stays a gap;
// - else the arrivals' own interval over that window: a camera whose clock
//   strays, runs fast or slow, or is set meanwhile neither stretches the file
//   nor leaves a gap in it;
// - never after its arrival (but in the file's first second, where what came
//   with the first picture may have been taken after it), nor before the
//   picture placed last: a picture goes back at most over the free frames
//   since then, so a hold never makes a file longer than the time it covers;
//   a place behind the arrivals for the whole window is drawn back to them a
//   little at a time.
// Pictures the camera's time puts within half a frame of each other (a
// camera that stamps its pictures when it sends them, several at once) are
// a pile: they are held until the pile ends, and if they came within the
// declared rate they are spread over the free frames behind their arrival,
// the last of them where the camera put them all; a picture that leaves
// free frames behind it waits for the next one, for a pile that may come
// with it and fill them. A picture whose frame is taken goes on the next
// free one, up to a little past its arrival, as long as the pictures stay
// within the declared rate (a second's of them may come with the first
// picture); only what exceeds the rate is dropped.
//
// Memory is bounded: a few hundred entries of history and two seconds of
// held pictures at most, whatever the camera sends. Not thread-safe: the
// writer that owns it serialises calls.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

namespace platform::media {

class PicturePlacement {
 public:
  // `frameRate` pictures a second, 1..kMaxFrameRate (the caller checks).
  explicit PicturePlacement(int frameRate);

  struct Place {
    bool keep = false;           // false: beyond the declared rate, dropped
    std::int64_t frame = 0;      // the picture's frame
    std::int64_t skipped = 0;    // empty frames before it
    std::int64_t arrivedMs = 0;  // its arrival in the file's time
    std::int64_t takenMs = 0;    // when it was taken, as far as can be told, in the file's time
  };
  // Takes the picture that arrived at `arrivalMs` (any clock of
  // milliseconds, the same for every picture) and that the camera stamped
  // `timestampMs`, and returns the places decided now, in the order the
  // pictures came: this picture's, and those of pictures held before it.
  // A picture held for a pile gets its place with a later call or PlaceHeld().
  std::vector<Place> Next(std::int64_t arrivalMs, std::int64_t timestampMs);
  // The places of the pictures still held, decided now: at the file's end,
  // or when no picture has come to end their pile for long.
  std::vector<Place> PlaceHeld();

  // The frame after the last picture placed: the file's length in frames.
  std::int64_t EndFrame() const { return endFrame_; }
  // The same once the pictures held are placed, at least: a file plays
  // that long already, though they are not in it yet.
  std::int64_t EndFrameWithHeld() const {
    return held_.empty() ? endFrame_
                         : std::max(endFrame_, std::max<std::int64_t>(0, FrameOf(held_.back().placeMs)) + 1);
  }
  // The time of the first picture's arrival on the caller's clock.
  std::int64_t FirstArrivalMs() const { return firstArrivalMs_; }

  // Pictures a second that a file may declare: what cameras send, with room.
  static constexpr int kMaxFrameRate = 120;
  // How far ahead of its arrival a picture may go at the file's start.
  static constexpr std::int64_t kLeadMs = 1000;

 private:
  struct Seen {
    std::int64_t arrivedMs;
    std::int64_t timestampMs;
    std::int64_t lagMs;   // how far its place was behind its arrival
    std::int64_t count;   // pictures seen up to it
    std::int64_t heldMs;  // the longest the arrivals stopped since it
  };
  // A picture taken and not placed yet.
  struct Waiting {
    std::int64_t arrivedMs;
    std::int64_t placeMs;
    bool starting;  // it came in the file's first second
    bool overRate;  // the pictures of the rate window were more than the rate allows
  };
  bool CameraAgrees(std::int64_t arrived, std::int64_t timestampMs, std::int64_t heldMs, std::int64_t* step) const;
  std::int64_t ArrivalInterval(std::int64_t arrived) const;
  bool OverRate(std::int64_t arrived, bool burst) const;
  std::int64_t FrameOf(std::int64_t ms) const { return (ms * frameRate_ + 500) / 1000; }
  std::int64_t StartOf(std::int64_t frame) const { return frame * 1000 / frameRate_; }
  void Remember(std::int64_t arrived, std::int64_t timestampMs, std::int64_t place, std::int64_t arrivedStep);
  // Places `waiting` on the first free frame from `frame` on, or drops it
  // when that is further ahead of its arrival than the rate allows.
  Place PlaceOn(const Waiting& waiting, std::int64_t frame, bool withinRate);
  // Places the held pictures of the pile that ends with a picture that came
  // at `endArrived` and that the camera stamped `endTimestampMs` (none: no
  // picture the camera's time agrees on ends it).
  void PlacePile(std::int64_t endArrived, const std::int64_t* endTimestampMs, std::vector<Place>* places);

  const int frameRate_;
  const std::int64_t intervalMs_;  // the declared rate's
  std::int64_t firstArrivalMs_ = 0;
  bool started_ = false;
  std::int64_t lastArrivedMs_ = 0;
  std::int64_t lastTimestampMs_ = 0;
  std::int64_t lastPlaceMs_ = 0;
  std::int64_t endFrame_ = 0;
  std::int64_t seen_ = 0;         // pictures seen
  std::int64_t startLeadMs_ = 0;  // how far ahead of the arrivals the file's start went
  std::deque<Seen> recent_;       // every picture of the last rate window
  std::deque<Seen> checkpoints_;  // one picture every kCheckpointMs over the agreement window
  // The pile: its first picture's arrival and camera time, how many
  // pictures it has, and those of them not placed yet.
  std::int64_t pileArrivedMs_ = 0;
  std::int64_t pileTimestampMs_ = 0;
  std::int64_t pileSize_ = 0;
  std::vector<Waiting> held_;
};

}  // namespace platform::media
