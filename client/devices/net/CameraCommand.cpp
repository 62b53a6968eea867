/*
 * Builds camera command paths and sends one as an HTTP GET with the login attached.
 * SendCameraCommand answers 0 for status 200, a separate code for each step that fails before an
 * answer, and otherwise the HTTP status.
 */
#include "client/devices/net/CameraCommand.h"

#include <cstdio>

#include "client/devices/base/Base64.h"
#include "client/devices/net/HttpSocket.h"

// Zero padding keeps the fields at fixed width: 5 March 2024, 7:08:09 gives
// "/vb.htm?newdate=2024/03/05&newtime=07:08:09".
std::string ClockCommandPath(const platform::sys::LocalTime& time) {
  char path[96];
  std::snprintf(path, sizeof path, "/vb.htm?newdate=%04d/%02d/%02d&newtime=%02d:%02d:%02d", time.year, time.month,
                time.day, time.hour, time.minute, time.second);
  return path;
}

std::string IrCutCommandPath(int mode) { return "/vb.htm?ircutmode=" + std::to_string(mode); }

int SendCameraCommand(const std::string& host, int httpPort, const std::string& path, const std::string& loginName,
                      const std::string& password, const CameraCommandTimeouts& timeouts, const HttpCancel* cancel) {
  CHttpSocket http;
  http.SetCancel(cancel);
  if (!http.Create(AF_INET)) return kCameraCommandNoSocket;
  if (!http.Connect(host.c_str(), httpPort, timeouts.connectMs)) return kCameraCommandNoConnection;
  // The second argument picks the direction: 0 for receiving, 1 for sending.
  if (!http.SetTimeout(timeouts.receiveMs, 0)) return kCameraCommandNoReceiveTimeout;
  if (!http.SetTimeout(timeouts.sendMs, 1)) return kCameraCommandNoSendTimeout;
  if (timeouts.nonBlocking) http.SetNonBlocking(1);
  // Name and password are joined by a colon before encoding, so "user" and "pass" become
  // "dXNlcjpwYXNz".
  const std::string userAndPassword = loginName + ":" + password;
  const std::string credential = Base64Encode(userAndPassword.data(), userAndPassword.size());
  http.BuildGetRequest(host.c_str(), path.c_str(), nullptr, credential.c_str(), nullptr, nullptr, 0, 0);
  if (!http.SendRequest()) return kCameraCommandNoAnswer;
  const int status = http.GetStatusCode();
  return status == 200 ? 0 : status;
}
