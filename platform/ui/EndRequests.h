#pragma once
// The requests from outside the program to end it: SIGTERM (a logout, a
// service stop, `timeout`), SIGINT (Ctrl+C in its terminal), SIGHUP (its
// terminal gone) and the end of the desktop session. None of them is the
// operator's, and none may kill the program where it stands: while an
// EndRequests lives, each becomes a call of its handler on the
// user-interface thread, from whatever event loop runs there (a modal
// dialog's as well as the main one).
//
// The desktop session's end comes through Qt's session management (XSMP on
// X11): the session manager's request to save reaches `onSave` (the session
// may still go on), its request to die reaches `onEnd`. Qt turns the latter
// into a quit event for the application, which would close every window (and
// so ask the main window's close, the operator's); it goes to `onEnd`
// instead.
//
// A signal that was ignored when the object was made (nohup, a job started
// in the background) stays ignored. One object at a time per process, made
// and destroyed on the user-interface thread after the Application; the
// destructor puts the signals back as they were. The signal handler only
// writes the signal's number to a pipe (the one global the signals force:
// its write end), which the user-interface thread reads.
#include <functional>
#include <memory>
#include <string>

namespace ui {

struct EndRequest {
  int signal = 0;  // SIGTERM, SIGINT or SIGHUP; 0 for the desktop session's end
  // "SIGTERM" ..., or "the end of the desktop session".
  std::string Name() const;
};

class EndRequests {
 public:
  EndRequests(std::function<void(const EndRequest&)> onEnd, std::function<void()> onSave);
  ~EndRequests();
  EndRequests(const EndRequests&) = delete;
  EndRequests& operator=(const EndRequests&) = delete;

  // Whether the signals reach the handler (false: the pipe could not be made,
  // or another object has them).
  bool WatchesSignals() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
