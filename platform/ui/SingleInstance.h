#pragma once
// The single running instance: the first instance listens on a local socket
// named for the user; a second one finds it, asks it to show itself
// (maximised, in front) and ends.
#include <functional>
#include <memory>
#include <string>

namespace ui {

class SingleInstance {
 public:
  // The default name is "Vistrel-" and the user's numeric id.
  explicit SingleInstance(std::string name = DefaultName());
  ~SingleInstance();
  static std::string DefaultName();

  // True when another instance answers on the socket.
  bool IsAnotherRunning() const;
  // Asks the running instance to show itself; true when it took the request.
  bool AskToShow() const;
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
