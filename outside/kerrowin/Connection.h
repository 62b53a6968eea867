#pragma once
// One login: a TCP connection to one channel and stream of a camera, kept up
// by reconnecting, with its live video, recordings, snapshots, sound, talk
// and PTZ.
//
// Threads:
// - the connection thread (Run) connects, logs in, reads and writes the
//   socket, takes each picture's and sound's arrival as it reads it, and
//   makes the status callbacks of the link and the camera's events; it waits
//   in poll on the socket and wake_ until the next thing it has to do by the
//   clock (a keep-alive, the silence limit, a snapshot's time-out), and ends
//   when stop_ is set and wake_ signalled (Close joins it);
// - the library's files' thread (RecordFiles) writes the recordings and
//   snapshots the connection thread queues into its RecordWriter and makes
//   their callbacks (Close detaches the writer: no callback after it, and
//   what was queued is written and the files closed in their turn);
// - a thread of the library's decode pool decodes the live video
//   (VideoPipeline; Close stops it and waits for a decode that runs);
// - SDL's capture thread calls back while talk is on (TalkOff/Close close the
//   device, which waits for that call).
// Locks, each taken alone and never held during a callback:
// - stateMutex_: state_, failReason_, info_ (what the camera announced);
// - outMutex_: outgoing_, the messages waiting for the connection thread;
// - snapshotMutex_: snapshots_, the snapshots waiting for a picture;
// - soundMutex_: sound_ (the connection thread plays into it);
// - talkMutex_: talk_ and talkSequence_ (the capture callback does not take it);
// - the files' own (RecordWriter.h).
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "outside/kerrowin/Kerrowin.h"
#include "outside/kerrowin/Net.h"
#include "outside/kerrowin/Protocol.h"
#include "outside/kerrowin/RecordWriter.h"
#include "outside/kerrowin/VideoPipeline.h"
#include "platform/media/Audio.h"
#include "platform/media/AviWriter.h"

namespace kerrowin {

using platform::media::AudioInput;
using platform::media::AudioOutput;
using platform::media::AviFormat;
using platform::media::AviWriter;

struct ConnectionSettings {
  int connectTimeoutMs = 5000;
  int reconnectIntervalMs = 10000;
};

// Fixed timings of the protocol (PROTOCOL.md).
inline constexpr int kKeepAliveIntervalMs = 2000;
inline constexpr int kSilenceLimitMs = 6000;   // nothing received this long: the link is lost
inline constexpr int kSnapshotWaitMs = 5000;   // no picture this long: the snapshot failed
inline constexpr int kSendTimeoutMs = 3000;    // a send that cannot finish: the link is lost

// While pictures flow and nobody listens to the channel's sound, its socket
// wakes the connection thread only once this many bytes are queued: the
// camera's 20 ms sound blocks (under 200 bytes each, five between two
// pictures at 10 a second) then wait for the next picture, which is always
// larger, instead of each waking the thread. The poll never waits longer
// than the hold then, and once no picture came for a hold the thread wakes
// for every arrival again: sound, events and answers wait at most the hold.
// With the sound on, or with a frame begun and not yet whole, every arrival
// wakes the thread at once.
inline constexpr int kGatherBytes = 2048;
inline constexpr int kGatherHoldMs = 200;  // longer than a picture interval at 5 a second or more

class Connection {
 public:
  Connection(KerrowinHandle handle, const TNetLoginInfo& info, ConnectionSettings settings,
             std::shared_ptr<DecodePool> decoders, std::shared_ptr<RecordFiles> files);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Start();
  // Stops the threads, writes what was read into its files and closes them
  // and the audio; no callback runs afterwards.
  void Close();
  // True on the connection's own threads (where Close would wait for itself).
  bool IsOwnThread() const;

  int State() const;
  bool VideoInfo(KerrowinVideoInfo* out) const;
  VideoPipeline& Video() { return video_; }

  int StartRecord(RecordKind kind, const std::string& path, int seconds);
  int StopRecord(RecordKind kind);
  int Snapshot(const std::string& path);
  int Ptz(int command, int value1, int value2);
  int SoundOn();
  int SoundOff();
  int TalkOn();
  int TalkOff();

 private:
  enum class AttemptEnd { kStopped, kFailed, kLost, kLoggedIn };
  struct PendingSnapshot {
    std::string path;
    std::int64_t deadlineTick = 0;
  };

  void Run();
  AttemptEnd Attempt();
  AttemptEnd Login(int fd, wire::FrameReader& reader);
  AttemptEnd Stream(int fd, wire::FrameReader& reader);
  bool WaitFrame(int fd, wire::FrameReader& reader, std::int64_t deadline, wire::MessageType wanted,
                 std::vector<std::uint8_t>& payload);
  bool ReadAvailable(int fd, wire::FrameReader& reader, std::int64_t nowTick);  // false: link ended
  // `arrivalTick`: when the frame was read from the socket.
  bool HandleFrame(const wire::FrameView& frame, std::int64_t arrivalTick);  // false: protocol error
  void HandleVideo(const wire::Video& video, std::int64_t arrivalTick);
  void HandleAudio(const wire::Audio& audio, std::int64_t arrivalTick);
  void HandleEvent(const wire::Event& event);
  bool SendOutgoing(int fd);
  bool Send(int fd, const std::vector<std::uint8_t>& bytes);
  void Queue(std::vector<std::uint8_t> bytes, bool droppable);
  // Reports the snapshots that found no picture in time.
  void ServiceRequests(std::int64_t nowTick);
  // The tick by which ServiceRequests has a snapshot to time out, or `later`
  // when nothing comes before it.
  std::int64_t NextRequestTick(std::int64_t later);
  void FailSnapshots();
  // The rate a recording's file is made for: the one the camera announced,
  // or, when no camera sends that, the one its pictures arrive at.
  int RecordRate(int announced);
  // Counts the pictures' arrivals into arrivalRate_.
  void MeasureRate(std::int64_t arrivalTick);
  void SetState(int state, int reason);
  void Report(int code, intptr_t valueA);
  void WaitInterruptible(int ms);
  bool Stopping() const { return stop_.load(); }

  const KerrowinHandle handle_;
  const TNetLoginInfo login_;
  const ConnectionSettings settings_;
  const std::string address_;
  const std::string user_;
  const std::string password_;
  const std::uint8_t channel_;
  const std::uint8_t stream_;

  std::atomic<bool> stop_{false};
  net::WakeEvent wake_;
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
  VideoPipeline video_;

  mutable std::mutex stateMutex_;
  int state_ = KERROWIN_STATE_CONNECTING;
  int reportedState_ = -1;  // connection thread only
  int failReason_ = 0;
  std::optional<wire::LoginResult> info_;

  std::mutex outMutex_;
  std::deque<std::vector<std::uint8_t>> outgoing_;

  std::mutex snapshotMutex_;
  std::vector<PendingSnapshot> snapshots_;

  std::mutex soundMutex_;
  AudioOutput sound_;
  // Set by SoundOn/SoundOff, read by the connection thread (kGatherBytes).
  std::atomic<bool> soundPlaying_{false};

  std::mutex talkMutex_;
  AudioInput talk_;
  std::atomic<std::uint32_t> talkSequence_{0};

  std::atomic<std::uint32_t> framesReceived_{0};
  std::atomic<std::uint32_t> framesDropped_{0};
  std::uint32_t keepAliveSequence_ = 0;  // connection thread only
  std::int64_t lastReceiveTick_ = 0;     // connection thread only
  std::int64_t lastPictureTick_ = -kGatherHoldMs;  // connection thread only
  bool socketMayHoldMore_ = false;                 // the last read filled its room (connection thread)
  // The pictures a second that arrived over the last whole window
  // (0: not known yet), and the window being counted (connection thread).
  std::atomic<int> arrivalRate_{0};
  std::int64_t rateWindowStart_ = -1;
  int rateWindowCount_ = 0;
  std::atomic<bool> rateLogged_{false};  // the log said once that the announced rate was replaced

  // Reports through the members above until Close detaches it.
  std::shared_ptr<RecordWriter> files_;
};

}  // namespace kerrowin
