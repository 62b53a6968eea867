#pragma once
// One simulated IP camera: the device protocol on its device port (live
// pictures of N channels in a main and a sub stream, camera audio, events,
// PTZ and talk), the HTTP commands on its HTTP port and the LAN discovery
// answers on UDP. Tests start cameras in-process; the camsim program starts a
// set of them.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/kerrowin/ShippedDeviceLogin.h"

namespace camsim {

struct Account {
  std::string user;
  std::string password;
};

struct CameraConfig {
  std::string name = "camsim";
  std::string address = "127.0.0.1";   // device and HTTP ports listen here
  std::uint16_t devicePort = 0;          // 0: a free port
  std::uint16_t httpPort = 0;            // 0: a free port
  bool discovery = true;
  std::string discoveryAddress;          // empty: `address`; 0.0.0.0 also joins the multicast group
  std::uint16_t discoveryPort = 6789;    // 0: a free port
  int channels = 1;
  int frameRate = 10;  // announced at login, and sent unless sendRate says otherwise
  // A camera that misbehaves: it sends this many pictures a second whatever
  // it announced (0: frameRate); its clock runs at this speed against real
  // time (100: in step, 300: three times fast); and each picture's time
  // strays from that clock by up to this much either way, at random (ms).
  int sendRate = 0;
  int clockSpeedPercent = 100;
  int clockJitterMs = 0;
  // The network between the camera and a client hands over late what the
  // camera sends, in order and without losing any of it: in groups of this
  // many pictures, the sound between them with them, the whole group once
  // its last picture is taken (0: each as it comes); nothing for stallMs
  // every stallEverySeconds of a session, then all that waited at once (0:
  // never); and each message a random 0..randomDelayMs late (0: at once).
  int burstPictures = 0;
  int stallMs = 0;
  int stallEverySeconds = 5;
  int randomDelayMs = 0;
  int mainWidth = 1280, mainHeight = 720;
  int subWidth = 640, subHeight = 360;
  int jpegQuality = 6;                   // quantiser scale 2 (best) .. 31
  bool audio = true;                     // a tone as G.711 camera audio
  // The picture's background as 0xRRGGBB, the same in every channel and
  // stream (so that a viewer can tell cameras apart); none: a colour per
  // channel over a soft gradient.
  std::optional<std::uint32_t> background{};
  // The default account is the cameras' factory account, which the client
  // also takes as its default device credential.
  std::vector<Account> accounts = {{kShippedDeviceLoginName, kShippedDevicePassword}};
  std::string announcedAddress;          // empty: `address`
  std::string netmask = "255.255.255.0";
  std::string gateway = "0.0.0.0";
};

// One device session as the camera saw it: the channel and stream it logged
// in to, and when it started and ended (the process clock's tick, ms; end -1
// while the session runs).
struct SessionRecord {
  int channel = 0;
  int stream = 0;  // 0 main, 1 sub
  std::int64_t startTick = 0;
  std::int64_t endTick = -1;
  bool Running() const { return endTick < 0; }
};

struct PtzRecord {
  int channel = 0;
  int command = 0;
  int value1 = 0;
  int value2 = 0;
};

// Fault modes of the HTTP port, for the client's error paths.
struct HttpFaults {
  int delayMs = 0;          // wait this long before answering
  bool silent = false;      // read the request, never answer, keep the connection
  bool closeEarly = false;  // read the request and close without an answer
};

struct NetworkSettings {
  std::string address;
  std::string netmask;
  std::string gateway;
};

struct HttpState {
  std::optional<int> irCutMode;
  std::string date;  // last "newdate", as sent
  std::string time;  // last "newtime"
  int connections = 0;   // connections accepted on the HTTP port, answered or not
  int requests = 0;      // requests answered for /vb.htm
  int unauthorised = 0;
  int silentHeld = 0;    // requests the silent fault read and left unanswered
  int silentClosed = 0;  // of those, connections the client closed
};

class CameraState;
class DeviceServer;
class HttpService;
class DiscoveryService;

// Every member may be called from any thread.
class Camera {
 public:
  explicit Camera(CameraConfig config);
  ~Camera();  // stops
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // Binds and starts every service; false with a reason when a port cannot be bound.
  bool Start(std::string* error = nullptr);
  void Stop();

  const CameraConfig& Config() const;
  std::uint16_t DevicePort() const;
  std::uint16_t HttpPort() const;
  std::uint16_t DiscoveryPort() const;

  // Controls.
  void RaiseMotionStart(int channel);
  void RaiseMotionEnd(int channel);
  void RaiseAlarmInput(int channel, int input);
  void RaiseVideoLoss(int channel);
  void DropConnections();
  void RefuseLogins(std::chrono::milliseconds duration);
  void SetFrameDelay(std::chrono::milliseconds extra);  // added to every frame interval
  void StopFrames(bool stopped);
  void SetHttpFaults(const HttpFaults& faults);

  // What the camera saw.
  std::vector<PtzRecord> PtzLog() const;
  std::size_t TalkBytes(int channel) const;
  int Sessions() const;       // logged-in device sessions now
  std::vector<SessionRecord> SessionLog() const;  // every session so far, in order of login
  int LoginsAccepted() const;
  int LoginsRefused() const;  // unauthorised, refused or bad
  HttpState Http() const;
  NetworkSettings Network() const;

  // Waits until `condition` holds (checked whenever the camera's state
  // changes, and every 50 ms), for at most `timeout`. For tests.
  bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;

 private:
  std::unique_ptr<CameraState> state_;
  std::unique_ptr<DeviceServer> device_;
  std::unique_ptr<HttpService> http_;
  std::unique_ptr<DiscoveryService> discovery_;
};

}  // namespace camsim
