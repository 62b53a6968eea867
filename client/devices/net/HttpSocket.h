#pragma once
// One HTTP/1.1 GET to a camera's web server over plain TCP, reading only the
// response header so that the caller can check the status code. The camera
// commands of the clock setting and the batch IR-cut tool are sent this way.
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/devices/net/SocketHandle.h"

// The status code of a header that starts with a status line
// ("HTTP/1.1 200 OK": the three digits after "HTTP/d.d "); 0 when it does not.
int ReadHttpStatusCode(std::string_view header);

// Interrupts the requests of the sockets that watch it (CHttpSocket::
// SetCancel): once Cancel has run, from any thread, a socket waiting to
// connect, to send or for the answer gives up at once, and every later wait
// of theirs fails at once. Lock-free: an atomic flag and an eventfd.
class HttpCancel {
 public:
  HttpCancel();
  HttpCancel(const HttpCancel&) = delete;
  HttpCancel& operator=(const HttpCancel&) = delete;

  void Cancel();
  bool IsCancelled() const { return cancelled_.load(); }
  // Readable once cancelled; -1 when no eventfd could be made (the waits
  // then look at the flag every 50 ms).
  int WaitFd() const { return event_.get(); }

 private:
  SocketHandle event_;
  std::atomic<bool> cancelled_{false};
};

// The calling order is Create, Connect, SetTimeout for receive and for send,
// optionally SetNonBlocking, BuildGetRequest, SendRequest, GetStatusCode,
// Close. An object serves one thread at a time; it never throws and never
// retries. The request text carries the credential: it is never logged.
class CHttpSocket {
 public:
  // At most this much of a response header is kept; a longer one is cut.
  static constexpr std::size_t kMaxHeader = 1024;

  CHttpSocket() = default;
  virtual ~CHttpSocket();  // closes
  CHttpSocket(const CHttpSocket&) = delete;
  CHttpSocket& operator=(const CHttpSocket&) = delete;

  // A new TCP socket of this family. False when connected, or when no socket
  // could be made.
  bool Create(int addressFamily);

  // Resolves the host (its first address becomes the peer address text) and
  // connects within `timeoutMs`. False for a null host, a port outside
  // 1..65535, a name that does not resolve, a refused or failed connect, the
  // time-out, or a cancel (before or during the connect). A connected object closes first and connects a new socket.
  bool Connect(const char* host, int port, int timeoutMs);

  // The send time-out when `which` is non-zero, else the receive time-out.
  // False when there is no socket or the option could not be set.
  bool SetTimeout(int milliseconds, int which);

  // True when set, or when there is no socket. Non-blocking, a send or the
  // header read still waits for the socket, up to the time-outs set.
  bool SetNonBlocking(int on);

  // Watches `cancel` (null: none) in every later wait; it must outlive the
  // socket's use. While one is watched, sends and the header read wait in
  // poll as in non-blocking mode: each time-out then counts for the whole
  // send or the whole header.
  void SetCancel(const HttpCancel* cancel);

  // Builds the request into the object and returns it; `length` (may be
  // null) receives its length. Credential (Base64 of "user:password"),
  // cookie and referer may be null; the range line is written only for a
  // start above 0, its end only when above the start.
  const std::string& BuildGetRequest(const char* host, const char* path, int* length, const char* credential,
                                     const char* cookie, const char* referer, int rangeStart, int rangeEnd);

  // Sends `request` (null: the built one; `length` 0: up to its NUL), then
  // reads the response header: byte by byte up to the blank line, at most
  // kMaxHeader bytes, until the peer closes or the receive time-out passes.
  // True when what was read starts with a status line; false when not
  // connected, when the send failed, or when no status line came back (the
  // bytes read are kept as the header all the same).
  bool SendRequest(const char* request = nullptr, int length = 0);

  // The status code of the header read last; -1 before a header was read, 0
  // when the header holds no status line.
  int GetStatusCode() const;

  // Closes the socket. False when the close reported an error; the socket is
  // released either way.
  bool Close();

  bool IsConnected() const { return connected_; }
  int GetPort() const { return port_; }
  // The address of the peer last connected to ("a.b.c.d").
  const std::string& GetPeerAddress() const { return peerAddress_; }
  // The header read last, as read.
  std::string_view GetResponseHeader() const;

 private:
  bool SendAll(const char* data, std::size_t length);
  void ReadHeader();
  // Waits until the socket is ready for `events` or the deadline passes
  // (ProcessClock ticks); false on time-out, error or cancel.
  bool WaitFor(short events, std::int64_t deadline) const;
  // Sends and reads wait in poll rather than in the blocking call.
  bool WaitsInPoll() const { return nonBlocking_ || cancel_ != nullptr; }

  std::string request_;
  std::array<char, kMaxHeader> header_{};
  int port_ = 80;
  std::string peerAddress_;
  bool connected_ = false;
  SocketHandle socket_;
  int family_ = AF_INET;
  bool nonBlocking_ = false;
  const HttpCancel* cancel_ = nullptr;
  int sendTimeoutMs_ = 0;     // 0: none set
  int receiveTimeoutMs_ = 0;  // 0: none set
  bool headerRead_ = false;
  int headerLength_ = -1;  // -1 before any header was read
};
