#include "platform/ui/Application.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QMouseEvent>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/sys/Log.h"
#include "platform/sys/TimerHost.h"
#include "platform/ui/PaintPacer.h"
#include "platform/ui/Window.h"
#include "platform/ui/qt/AppInternals.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WaitingDialogs.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {
namespace {

// The user-interface thread's queue. Lock: mutex_ guards pending_, scheduled_
// and closed_; deliveries run on the UI thread with the lock released, so a
// delivery may post again. One queued Qt call drains the whole batch; posts
// made meanwhile schedule the next one, which keeps the order. The Qt call is
// queued under the lock: a post that finds the drain scheduled then knows it
// is in Qt's queue, so what the UI thread posts to itself runs at its next
// run of events, even while another thread is midway through a post. (Qt
// takes no lock of ours, so holding mutex_ there cannot deadlock.)
class QtMessageQueue final : public platform::msg::MessageQueue, public std::enable_shared_from_this<QtMessageQueue> {
 public:
  explicit QtMessageQueue(QObject* context) : context_(context), owner_(std::this_thread::get_id()) {}

  bool Enqueue(platform::msg::Delivery delivery) override {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    pending_.push_back(std::move(delivery));
    if (!scheduled_) {
      scheduled_ = true;
      std::weak_ptr<QtMessageQueue> self = weak_from_this();
      QMetaObject::invokeMethod(
          context_,
          [self] {
            if (auto queue = self.lock()) queue->Drain();
          },
          Qt::QueuedConnection);
    }
    return true;
  }

  bool IsOwningThread() const override { return std::this_thread::get_id() == owner_; }

  void Close() {
    std::deque<platform::msg::Delivery> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(pending_);
    }
  }

 private:
  void Drain() {
    std::deque<platform::msg::Delivery> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(pending_);
      scheduled_ = false;
    }
    for (auto& delivery : batch) {
      if (delivery) delivery();
    }
  }

  QObject* context_;
  std::thread::id owner_;
  std::mutex mutex_;
  std::deque<platform::msg::Delivery> pending_;
  bool scheduled_ = false;
  bool closed_ = false;
};

// Window timers on QTimer, on the user-interface thread only. A timer killed
// from its own callback is deleted later, never inside its own signal.
class QtTimerHost final : public platform::sys::TimerHost {
 public:
  ~QtTimerHost() override {
    for (auto& entry : timers_) delete entry.second;
  }

  void SetTimer(std::intptr_t owner, unsigned id, unsigned intervalMs, platform::sys::TimerCallback cb) override {
    QTimer*& timer = timers_[{owner, id}];
    if (timer == nullptr) timer = new QTimer();
    timer->disconnect();
    timer->setInterval(static_cast<int>(std::max(intervalMs, platform::sys::kMinTimerIntervalMs)));
    auto callback = std::make_shared<platform::sys::TimerCallback>(std::move(cb));
    QObject::connect(timer, &QTimer::timeout, [callback] {
      auto keep = callback;  // a callback that resets its timer keeps running
      if (*keep) (*keep)();
    });
    timer->start();
  }

  void KillTimer(std::intptr_t owner, unsigned id) override {
    auto it = timers_.find({owner, id});
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->disconnect();
    it->second->deleteLater();
    timers_.erase(it);
  }

  void KillTimers(std::intptr_t owner) override {
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (it->first.first == owner) {
        it->second->stop();
        it->second->disconnect();
        it->second->deleteLater();
        it = timers_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  std::map<std::pair<std::intptr_t, unsigned>, QTimer*> timers_;
};

Application* g_instance = nullptr;
Window* g_mainWindow = nullptr;

// One tick of the video paint pacer, on the user-interface thread.
void RunPaintTick();

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
// The main window's handle for other threads; written on the user-interface thread.
std::atomic<platform::msg::TargetHandle> g_mainWindowHandle{platform::msg::kNoTarget};
std::function<bool(const std::string&)> g_shellOpenHandler;
// Set once by EndAllLoops, on the user-interface thread; read there.
bool g_ending = false;

// Qt's own messages are the program's log's, at the libraries' level; one that
// ends the program is written as a warning, after the messages held back
// before it, so that its reason is seen.
void ToProgramLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const std::string text = message.toStdString();
  const char* category = context.category != nullptr ? context.category : "default";
  const std::string source = std::string_view(category) == "default" ? "qt" : category;
  if (type == QtFatalMsg) {
    platform::sys::LogLibraryFatal(source, text);
  } else {
    platform::sys::LogLibraryMessage(source, text);
  }
}

}  // namespace

// Routes input to the framework's filters before any widget sees it.
class InputRouter final : public QObject {
 public:
  bool eventFilter(QObject* object, QEvent* event) override;
};

// The video surfaces' paint passes on the user-interface thread: the pacer
// asks for its first tick through the message queue, the timer (single-shot,
// precise) brings each next one. User-interface thread only, except the
// pacer's Changed(), which is for any thread.
struct Application::Impl {
  QtMessageHandler previousHandler = nullptr;
  std::unique_ptr<QApplication> app;
  std::shared_ptr<QtMessageQueue> queue;
  std::unique_ptr<QtTimerHost> timers;
  std::shared_ptr<PaintPacer> paintPacer;
  std::unique_ptr<QTimer> paintTimer;
  std::unique_ptr<InputRouter> router;
  std::unique_ptr<QObject> context;
  InputFilter preFilter;
  std::map<int, KeyboardHook> keyboardHooks;
  int nextHook = 0;
  std::thread::id uiThread;
};

Application::Application(int& argc, char** argv) : impl_(std::make_unique<Impl>()) {
  impl_->uiThread = std::this_thread::get_id();
  impl_->previousHandler = qInstallMessageHandler(ToProgramLog);
  if (QApplication::instance() == nullptr) {
    impl_->app = std::make_unique<QApplication>(argc, argv);
  }
  g_instance = this;
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QPalette palette;
  palette.setColor(QPalette::Window, ToQColor(GetSysColor(COLOR_BTNFACE)));
  palette.setColor(QPalette::Button, ToQColor(GetSysColor(COLOR_BTNFACE)));
  palette.setColor(QPalette::WindowText, ToQColor(GetSysColor(COLOR_WINDOWTEXT)));
  palette.setColor(QPalette::ButtonText, ToQColor(GetSysColor(COLOR_BTNTEXT)));
  palette.setColor(QPalette::Base, ToQColor(GetSysColor(COLOR_WINDOW)));
  palette.setColor(QPalette::Text, ToQColor(GetSysColor(COLOR_WINDOWTEXT)));
  palette.setColor(QPalette::Highlight, ToQColor(GetSysColor(COLOR_HIGHLIGHT)));
  palette.setColor(QPalette::HighlightedText, ToQColor(GetSysColor(COLOR_HIGHLIGHTTEXT)));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, ToQColor(GetSysColor(COLOR_GRAYTEXT)));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, ToQColor(GetSysColor(COLOR_GRAYTEXT)));
  palette.setColor(QPalette::Disabled, QPalette::Text, ToQColor(GetSysColor(COLOR_GRAYTEXT)));
  QApplication::setPalette(palette);
  QApplication::setFont(ToQFont(Font()));
  QApplication::setQuitOnLastWindowClosed(false);
  impl_->context = std::make_unique<QObject>();
  impl_->queue = std::make_shared<QtMessageQueue>(impl_->context.get());
  impl_->timers = std::make_unique<QtTimerHost>();
  platform::sys::InstallTimerHost(impl_->timers.get());
  impl_->paintTimer = std::make_unique<QTimer>();
  impl_->paintTimer->setSingleShot(true);
  impl_->paintTimer->setTimerType(Qt::PreciseTimer);
  QObject::connect(impl_->paintTimer.get(), &QTimer::timeout, [] { RunPaintTick(); });
  std::weak_ptr<QtMessageQueue> queue = impl_->queue;
  impl_->paintPacer = std::make_shared<PaintPacer>([queue] {
    if (auto q = queue.lock()) q->Enqueue([] { RunPaintTick(); });
  });
  impl_->router = std::make_unique<InputRouter>();
  QApplication::instance()->installEventFilter(impl_->router.get());
  // A click on a window that a waiting dialog blocks gives it the window
  // system's focus; the keyboard goes back to the dialog.
  QObject::connect(qApp, &QGuiApplication::focusWindowChanged, impl_->context.get(),
                   [](QWindow* activated) { HandBackFromBlockedWindow(activated); });
}

Application::~Application() {
  QApplication::instance()->removeEventFilter(impl_->router.get());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  impl_->queue->Close();
  impl_->paintTimer.reset();
  if (&platform::sys::ProcessTimerHost() == impl_->timers.get()) platform::sys::InstallTimerHost(nullptr);
  impl_->timers.reset();
  impl_->context.reset();
  g_instance = nullptr;
  impl_->app.reset();
  qInstallMessageHandler(impl_->previousHandler);
}

Application* Application::Instance() { return g_instance; }

namespace {

void RunPaintTick() {
  if (!g_instance) return;
  Application::Impl& app = *g_instance->impl_for_internal();
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int period = PaintPeriodMs(screen != nullptr ? screen->refreshRate() : 0);
  const std::optional<std::int64_t> next = app.paintPacer->Tick(SteadyMs(), period);
  if (!next) return;  // quiet: the next frame arms the pacer again
  app.paintTimer->start(static_cast<int>(std::clamp<std::int64_t>(*next - SteadyMs(), 0, period)));
}

}  // namespace

std::shared_ptr<PaintPacer> VideoPaintPacer() {
  return g_instance ? g_instance->impl_for_internal()->paintPacer : nullptr;
}

int Application::Run() { return QApplication::exec(); }

void Application::Quit(int code) { QCoreApplication::exit(code); }

void Application::EndAllLoops() {
  g_ending = true;
  // Qt ends every loop of the thread, the nested ones too.
  QCoreApplication::exit(0);
}

bool Application::IsEnding() { return g_ending; }

void Application::SetMainWindow(Window* window) {
  g_mainWindow = window;
  g_mainWindowHandle = window != nullptr ? window->GetSafeHwnd() : platform::msg::kNoTarget;
}
Window* Application::GetMainWindow() { return g_mainWindow; }
platform::msg::TargetHandle Application::GetMainWindowHandle() { return g_mainWindowHandle.load(); }

std::shared_ptr<platform::msg::MessageQueue> Application::UiQueue() {
  return g_instance ? g_instance->impl_->queue : nullptr;
}

bool Application::IsUiThread() { return g_instance && std::this_thread::get_id() == g_instance->impl_->uiThread; }

void Application::ProcessEvents(int ms) {
  QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void Application::SetInputPreFilter(InputFilter filter) {
  if (g_instance) g_instance->impl_->preFilter = std::move(filter);
}

int Application::AddKeyboardHook(KeyboardHook hook) {
  if (!g_instance) return 0;
  int token = ++g_instance->impl_->nextHook;
  g_instance->impl_->keyboardHooks[token] = std::move(hook);
  return token;
}

void Application::RemoveKeyboardHook(int token) {
  if (g_instance) g_instance->impl_->keyboardHooks.erase(token);
}

// --- input routing ------------------------------------------------------------

namespace {
Point g_cursorPos;
}  // namespace

Point LastCursorPos() { return g_cursorPos; }
void SetLastCursorPos(Point p) { g_cursorPos = p; }

bool InputRouter::eventFilter(QObject* object, QEvent* event) {
  if (!g_instance) return false;
  const QEvent::Type type = event->type();
  Application::Impl& app = *g_instance->impl_for_internal();
  if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr || (QApplication::focusWidget() != nullptr && widget != QApplication::focusWidget()))
      return false;
    Window* window = WindowOfWidget(widget);
    if (window == nullptr || !window->IsWindow()) return false;
    if (ClientWidget(window) && widget->window() != ClientWidget(window)->window()) return false;  // a popup
    auto* key = static_cast<QKeyEvent*>(event);
    const int vk = VirtualKeyFromQt(key->key());
    const bool down = type == QEvent::KeyPress;
    auto hooks = app.keyboardHooks;
    for (auto& [token, hook] : hooks) {
      if (hook) hook(vk, down);
    }
    if (!window->IsWindow()) return true;
    const bool alt = key->modifiers() & Qt::AltModifier;
    const UINT message = down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
    const LPARAM lParam = key->isAutoRepeat() ? (1 | (1 << 30)) : 1;
    if (app.preFilter && app.preFilter(window, message, vk, lParam)) return true;
    for (Window* w = window; w != nullptr; w = (w->GetStyle() & WS_CHILD) ? w->GetParent() : nullptr) {
      if (w->PreTranslateMessage(message, vk, lParam)) return true;
    }
    // Enter and Esc are the dialog's unless the focus wants them: an in-place
    // editor takes both, a multi-line edit takes Enter with ES_WANTRETURN and
    // Ctrl+Enter always (a new line, as the system's edit does).
    const bool wantsKey = widget->property("uiWantsAllKeys").toBool() ||
                          (vk == VK_RETURN &&
                           (widget->property("uiWantsReturn").toBool() ||
                            (widget->property("uiWantsReturn").isValid() && (key->modifiers() & Qt::ControlModifier))));
    if (down && (vk == VK_RETURN || vk == VK_ESCAPE) && !wantsKey) {
      for (Window* w = window; w != nullptr; w = (w->GetStyle() & WS_CHILD) ? w->GetParent() : nullptr) {
        if (w->OnDialogKey(vk, window)) return true;
      }
    }
    return false;
  }
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick ||
      type == QEvent::MouseMove) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    g_cursorPos = FromQPoint(mouse->globalPosition().toPoint());
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) return false;
    // A mouse event that a child ignored travels up to its parents; only its
    // first receiver counts.
    static QWidget* lastWidget = nullptr;
    static quint64 lastStamp = 0;
    static QEvent::Type lastType = QEvent::None;
    static QPointF lastGlobal;
    if (lastStamp == mouse->timestamp() && lastType == type && lastGlobal == mouse->globalPosition() &&
        lastWidget != widget && lastWidget != nullptr && widget->isAncestorOf(lastWidget)) {
      return false;
    }
    lastWidget = widget;
    lastStamp = mouse->timestamp();
    lastType = type;
    lastGlobal = mouse->globalPosition();
    Window* window = WindowOfWidget(widget);
    if (window == nullptr || !window->IsWindow()) return false;
    const UINT message = MouseMessageFromQt(mouse);
    if (message == 0) return false;
    Point client = FromQPoint(mouse->globalPosition().toPoint());
    window->ScreenToClient(client);
    const WPARAM flags = MouseFlagsFromQt(mouse);
    const LPARAM lParam = MAKELPARAM(client.x, client.y);
    if (message != WM_MOUSEMOVE && app.preFilter && app.preFilter(window, message, flags, lParam)) return true;
    for (Window* w = window; w != nullptr; w = (w->GetStyle() & WS_CHILD) ? w->GetParent() : nullptr) {
      if (w->PreTranslateMessage(message, flags, lParam)) return true;
    }
    return false;
  }
  return false;
}

Application::Impl* Application::impl_for_internal() { return impl_.get(); }

// --- desktop services ----------------------------------------------------------------

Rect GetScreenRect() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? FromQRect(screen->geometry()) : Rect{0, 0, 1024, 768};
}

Rect GetWorkArea() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? FromQRect(screen->availableGeometry()) : GetScreenRect();
}

bool OnScreenPlatform() { return QGuiApplication::platformName() != QLatin1String("offscreen"); }

Point KeptInWorkArea(const Rect& frame) {
  const QPoint centre((frame.left + frame.right) / 2, (frame.top + frame.bottom) / 2);
  QScreen* screen = QGuiApplication::screenAt(centre);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const Rect work = screen ? FromQRect(screen->availableGeometry()) : GetWorkArea();
  Point at{frame.left, frame.top};
  at.x = std::max(std::min(at.x, work.right - frame.Width()), work.left);
  at.y = std::max(std::min(at.y, work.bottom - frame.Height()), work.top);
  return at;
}

int GetSystemMetrics(int index) {
  const Rect screen = GetScreenRect();
  const Rect work = GetWorkArea();
  switch (index) {
    case SM_CXSCREEN:
      return screen.Width();
    case SM_CYSCREEN:
      return screen.Height();
    case SM_CXFULLSCREEN:
      return work.Width();
    case SM_CYFULLSCREEN:
      return work.Height();
    case SM_CYCAPTION:
      return 0;  // frames belong to the desktop's window manager
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 0;
    default:
      return 0;
  }
}

bool SetFrameworkLanguage(const std::string& locale) {
  // Installed on the user-interface thread, once per start-up; kept until
  // the next call.
  static std::unique_ptr<QTranslator> installed;
  if (installed) {
    QCoreApplication::removeTranslator(installed.get());
    installed.reset();
  }
  if (locale.empty() || QCoreApplication::instance() == nullptr) return false;
  auto translator = std::make_unique<QTranslator>();
  // "pt" finds qtbase_pt_BR.qm, the Portuguese that Debian ships.
  if (!translator->load(QLocale(ToQ(locale)), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return false;
  }
  QCoreApplication::installTranslator(translator.get());
  installed = std::move(translator);
  return true;
}

void SetShellOpenHandler(std::function<bool(const std::string&)> handler) { g_shellOpenHandler = std::move(handler); }

bool ShellOpen(const std::string& pathOrUrl) {
  if (g_shellOpenHandler) return g_shellOpenHandler(pathOrUrl);
  const QString text = ToQ(pathOrUrl);
  const QUrl url = text.contains(QStringLiteral("://")) ? QUrl(text) : QUrl::fromLocalFile(text);
  if (QDesktopServices::openUrl(url)) return true;
  platform::sys::LogWarning("no program opens " + pathOrUrl + ": none is set up for it, or it did not start");
  return false;
}

}  // namespace ui
