#pragma once
// The device port of a camera: accepts logins and serves each in a session.
//
// Threads: the accept thread waits in poll on the listening socket and wake_
// and reaps finished sessions; each session runs its own thread (below). Stop()
// sets stop_, wakes, joins the accept thread, then stops and joins every
// session and producer.
// Locks, taken alone or in the order sessionsMutex_, then a producer's: 
// sessionsMutex_ guards sessions_; producersMutex_ guards producers_.
#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "outside/kerrowin/Net.h"
#include "outside/kerrowin/Protocol.h"
#include "sim/camsim/CameraState.h"
#include "sim/camsim/StreamProducer.h"

namespace camsim {

class DeviceServer;

// One client connection: login, then pictures, audio and events out; keep-alive,
// PTZ and talk in.
// Thread: Run, waiting in poll on the socket and wake_; it ends when the
// client goes, on a protocol error, or when RequestStop() set stop_.
// Lock: queueMutex_ guards queue_, videoQueued_ and the schedule of the
// network's delays (producers and the server add to the queue from their
// threads).
class DeviceSession : public FrameSubscriber {
 public:
  DeviceSession(CameraState& state, DeviceServer& server, kerrowin::net::Fd socket);
  ~DeviceSession() override;

  void Start();
  void RequestStop();
  void Join();
  bool Finished() const { return finished_.load(); }
  int Channel() const { return channel_.load(); }

  void OnVideo(SharedBytes message) override;
  void Queue(SharedBytes message);

 private:
  void Run();
  bool Login(kerrowin::wire::FrameReader& reader, int* channel, int* stream);
  bool ReadFrame(kerrowin::wire::FrameReader& reader, std::int64_t deadlineMs, kerrowin::wire::FrameView* frame);
  bool Send(const std::vector<std::uint8_t>& bytes);
  // Sends what the network hands over by now; the tick of the next message
  // it holds back in `nextRelease` (kNever: none).
  bool SendQueued(std::int64_t* nextRelease);
  // Under queueMutex_: when the network hands over a message queued now
  // (CameraConfig: burstPictures, stallMs, randomDelayMs).
  std::int64_t ReleaseTick(bool video);
  void Add(SharedBytes message, bool video);

  CameraState& state_;
  DeviceServer& server_;
  kerrowin::net::Fd socket_;
  kerrowin::net::WakeEvent wake_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<int> channel_{0};
  std::size_t logEntry_ = 0;  // session thread only
  std::thread thread_;

  struct Outgoing {
    SharedBytes message;
    bool video = false;
    std::int64_t releaseTick = 0;  // kHeld: until its burst is whole
    bool heldBack = false;         // the network's delays held it back
  };
  static constexpr std::int64_t kHeld = std::numeric_limits<std::int64_t>::max();
  static constexpr std::int64_t kNever = kHeld;

  std::mutex queueMutex_;
  std::deque<Outgoing> queue_;
  int videoQueued_ = 0;
  std::int64_t sessionStart_ = 0;  // the tick the delays count from
  std::int64_t lastRelease_ = 0;   // what goes out later never overtakes
  int burstHeld_ = 0;              // pictures of the burst held so far
  std::minstd_rand delay_{1};
};

class DeviceServer {
 public:
  explicit DeviceServer(CameraState& state);
  ~DeviceServer();

  bool Start(std::string* error);
  void Stop();
  std::uint16_t Port() const { return port_; }

  // The producer of a stream, made on first use.
  StreamProducer& Producer(int channel, bool mainStream);
  void RaiseEvent(int channel, std::uint16_t code, int value);
  void DropConnections();

 private:
  void AcceptLoop();
  void Reap(bool all);

  CameraState& state_;
  kerrowin::net::Fd listener_;
  kerrowin::net::WakeEvent wake_;
  std::atomic<bool> stop_{false};
  std::uint16_t port_ = 0;
  std::thread thread_;

  std::mutex sessionsMutex_;
  std::vector<std::unique_ptr<DeviceSession>> sessions_;
  std::mutex producersMutex_;
  std::map<std::pair<int, bool>, std::unique_ptr<StreamProducer>> producers_;
};

}  // namespace camsim
