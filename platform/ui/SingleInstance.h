#pragma once
// The running instance's window brought forward: the running instance
// listens on a local socket named for the user and the app root; a second
// start asks it to show itself (maximised, in front) and ends. Which copy
// runs is not decided here but by the app home's lock (platform/sys/
// AppHomeLock.h): anyone may bind a name first. Only a process of the same
// user is answered or believed: both ends check the other's credentials.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace ui {

class SingleInstance {
 public:
  // `name`: an absolute path names a socket file there; any other name is
  // a socket of the abstract namespace, which no folder or TMPDIR moves.
  explicit SingleInstance(std::string name);
  ~SingleInstance();
  // "Vistrel-", the user's numeric id and a digest of the app root's
  // canonical path, in the abstract namespace: one instance per user and
  // app root, whatever the environment says.
  static std::string DefaultName(const std::filesystem::path& appRoot);

  // True when another instance of the same user answers on the socket.
  bool IsAnotherRunning() const;
  // Asks the running instance to show itself; true when it took the
  // request. `processId` gets the running instance's process id.
  bool AskToShow(long* processId = nullptr) const;
  // Becomes the running instance: `onShow` runs on the user-interface thread
  // for every request. False when the socket cannot be made.
  bool Listen(std::function<void()> onShow);
  // Stops being the running instance: the socket goes and no request is
  // taken any more. Nothing when it does not listen.
  void StopListening();
  bool IsListening() const;

 private:
  struct Impl;
  std::string name_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
