/*
 * Turns requests to end the program into callbacks run from the Qt event loop. A stop signal
 * travels from OnEndSignal as one byte through a pipe to a QSocketNotifier, which has ReadSignals
 * call onEnd. The session's quit event and save request arrive through an event filter and a Qt
 * connection instead. The pipe's write end is shared by the whole process in g_signalPipe, so one
 * object at a time can watch signals.
 */
#include "platform/ui/EndRequests.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/sys/Log.h"
#include "platform/sys/UniqueFd.h"

namespace ui {
namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe the handler writes to; -1 while no object
// watches. Read by the handler, so lock-free.
std::atomic<int> g_signalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Interrupts other code at any point, so it keeps to write, which POSIX allows in a handler, and
// puts errno back for the code it interrupted.
extern "C" void OnEndSignal(int signal) {
  const int saved = errno;
  const int fd = g_signalPipe.load();
  const unsigned char number = static_cast<unsigned char>(signal);
  if (fd >= 0 && ::write(fd, &number, 1) < 0) {
    // A full pipe holds requests enough: this one is not needed.
  }
  errno = saved;
}

}  // namespace

std::string EndRequest::Name() const {
  switch (signal) {
    case 0:
      return "the end of the desktop session";
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return std::string("signal ") + std::to_string(signal);
  }
}

// Takes the application's quit event, which is how Qt hands on the session
// manager's "die".
class SessionEndFilter final : public QObject {
 public:
  explicit SessionEndFilter(std::function<void()> onQuit) : onQuit_(std::move(onQuit)) {}
  bool eventFilter(QObject* object, QEvent* event) override {
    if (object != QCoreApplication::instance() || event->type() != QEvent::Quit) return false;
    onQuit_();
    // True stops the event here: Qt does not quit by itself, and the callback has to bring about
    // the ending.
    return true;
  }

 private:
  std::function<void()> onQuit_;
};

struct EndRequests::Impl {
  std::function<void(const EndRequest&)> onEnd;
  std::function<void()> onSave;
  platform::sys::UniqueFd readEnd;
  platform::sys::UniqueFd writeEnd;
  std::unique_ptr<QSocketNotifier> notifier;
  std::unique_ptr<SessionEndFilter> sessionFilter;
  QMetaObject::Connection commitData;
  std::array<struct sigaction, kSignals.size()> previous{};
  std::array<bool, kSignals.size()> installed{};
  bool watching = false;

  void ReadSignals() {
    unsigned char numbers[64];
    // Drains the pipe until the non-blocking read finds it empty. The bytes 2 and 15 give two
    // onEnd calls, SIGINT and then SIGTERM. The loop uses this object again after each call, so
    // onEnd must not destroy it.
    for (;;) {
      const ssize_t n = ::read(readEnd.get(), numbers, sizeof numbers);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        if (onEnd) onEnd(EndRequest{numbers[i]});
      }
    }
  }
};

EndRequests::EndRequests(std::function<void(const EndRequest&)> onEnd, std::function<void()> onSave)
    : impl_(std::make_unique<Impl>()) {
  impl_->onEnd = std::move(onEnd);
  impl_->onSave = std::move(onSave);
  Impl* impl = impl_.get();

  impl_->sessionFilter = std::make_unique<SessionEndFilter>([impl] {
    if (impl->onEnd) impl->onEnd(EndRequest{0});
  });
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    app->installEventFilter(impl_->sessionFilter.get());
    // No interaction is asked for: the save runs without a window.
    impl_->commitData = QObject::connect(app, &QGuiApplication::commitDataRequest, [impl](QSessionManager&) {
      if (impl->onSave) impl->onSave();
    });
  }

  int fds[2] = {-1, -1};
  // Non-blocking, so that a full pipe cannot hang the handler nor an empty one ReadSignals.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    platform::sys::LogWarning(std::string("stop signals end the program at once: no pipe: ") + std::strerror(errno));
    return;
  }
  impl_->readEnd.Reset(fds[0]);
  impl_->writeEnd.Reset(fds[1]);
  int none = -1;
  // Takes the slot only while it holds -1. A second object stops here: it still reports the
  // session's end but installs no handlers. The slot is filled before the first sigaction, so the
  // handler finds the pipe from the start.
  if (!g_signalPipe.compare_exchange_strong(none, impl_->writeEnd.get())) {
    platform::sys::LogWarning("stop signals are watched already");
    return;
  }
  impl_->watching = true;
  impl_->notifier = std::make_unique<QSocketNotifier>(impl_->readEnd.get(), QSocketNotifier::Read);
  QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated, [impl] { impl->ReadSignals(); });
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction current {};
    // A signal the process was started to ignore, as under nohup, stays ignored.
    if (::sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    impl_->installed[i] = ::sigaction(kSignals[i], &action, &impl_->previous[i]) == 0;
  }
}

EndRequests::~EndRequests() {
  // Puts back only what the constructor replaced, and does so before the pipe is withdrawn. The
  // notifier then goes before the descriptor it watches.
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (impl_->installed[i]) ::sigaction(kSignals[i], &impl_->previous[i], nullptr);
  }
  if (impl_->watching) g_signalPipe.store(-1);
  impl_->notifier.reset();
  // This connection has no receiver object to end it, so left in place it would call through a
  // pointer to the destroyed Impl.
  QObject::disconnect(impl_->commitData);
  if (QCoreApplication::instance() != nullptr)
    QCoreApplication::instance()->removeEventFilter(impl_->sessionFilter.get());
}

bool EndRequests::WatchesSignals() const { return impl_->watching; }

}  // namespace ui
