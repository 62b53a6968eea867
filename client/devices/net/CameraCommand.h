#pragma once
// The camera commands sent over HTTP: the clock setting of the recording
// engine and the IR-cut mode of the batch tool. Both take the same steps
// through CHttpSocket with their own time-outs.
#include <string>

#include "platform/sys/Clock.h"

struct CameraCommandTimeouts {
  int connectMs;
  int sendMs;
  int receiveMs;
  bool nonBlocking;  // switched to non-blocking before the request
};

inline constexpr CameraCommandTimeouts kClockCommandTimeouts{2000, 1000, 1000, true};
inline constexpr CameraCommandTimeouts kIrCutCommandTimeouts{2000, 10000, 10000, false};

// Results of SendCameraCommand besides 0 (the camera answered 200) and the
// camera's own status code.
enum : int {
  kCameraCommandNoSocket = -1,
  kCameraCommandNoConnection = -2,
  kCameraCommandNoReceiveTimeout = -3,
  kCameraCommandNoSendTimeout = -4,
  kCameraCommandNoAnswer = -5,  // the request could not be sent, or no status line came back
};

// "/vb.htm?newdate=YYYY/MM/DD&newtime=hh:mm:ss" of a local time.
std::string ClockCommandPath(const platform::sys::LocalTime& time);
// "/vb.htm?ircutmode=N".
std::string IrCutCommandPath(int mode);

class HttpCancel;

// Sends one GET of `path` to host:httpPort with Basic authorisation of
// loginName and password. 0 when the camera answered 200, else its status
// code, else one of the step failures above. With `cancel`, a Cancel from
// another thread ends the command at once with the failure of the step it
// was in, and the connection is closed.
int SendCameraCommand(const std::string& host, int httpPort, const std::string& path, const std::string& loginName,
                      const std::string& password, const CameraCommandTimeouts& timeouts,
                      const HttpCancel* cancel = nullptr);
