#include "client/shell/SplashWnd.h"

#include "platform/ui/Application.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"

namespace {

constexpr int kFadeMs = 1200;
constexpr ui::UINT kHideTimer = 1;
constexpr ui::UINT kHideAfterMs = 500;

// Class-wide state, user-interface thread only.
bool g_enabled = false;
CSplashWnd* g_splash = nullptr;

}  // namespace

CSplashWnd::CSplashWnd() = default;

CSplashWnd::~CSplashWnd() {
  if (g_splash == this) g_splash = nullptr;
}

void CSplashWnd::EnableSplashScreen(bool enable) { g_enabled = enable; }
bool CSplashWnd::IsSplashEnabled() { return g_enabled; }
CSplashWnd* CSplashWnd::Current() { return g_splash; }

void CSplashWnd::ShowSplashScreen(ui::Window* parent) {
  if (!g_enabled || g_splash != nullptr) return;
  auto splash = std::unique_ptr<CSplashWnd>(new CSplashWnd());
  g_splash = splash.get();
  if (!splash->Create(parent)) return;  // the object goes again
  // From here the window owns the object: PostNcDestroy deletes it.
  splash.release()->UpdateWindow();
}

bool CSplashWnd::Create(ui::Window* parent) {
  path_ = ui::SkinPath("Splash.png").string();
  picture_ = ui::Bitmap::Load(path_);  // a missing picture: an empty one, a window of 0 x 0
  const ui::Rect rect{0, 0, picture_.Width(), picture_.Height()};
  return ui::Window::Create("", ui::WS_POPUP | ui::WS_VISIBLE, rect, parent, 0, ui::WS_EX_LAYERED);
}

ui::Point CSplashWnd::DesktopCentre() const {
  const ui::Rect desktop = ui::GetScreenRect();
  return ui::Point{(desktop.Width() - picture_.Width()) / 2, (desktop.Height() - picture_.Height()) / 2};
}

int CSplashWnd::OnCreate() {
  if (ui::Window::OnCreate() == -1) return -1;
  const ui::HWND self = GetSafeHwnd();
  // The hide timer starts when the fade has ended, as after a blocking fade.
  AnimateFadeIn(kFadeMs, [self] {
    if (ui::Window* window = ui::FromHandle(self)) window->SetTimer(kHideTimer, kHideAfterMs);
  });
  const ui::Point at = DesktopCentre();
  MoveWindow(at.x, at.y, picture_.Width(), picture_.Height(), false);
  return 0;
}

void CSplashWnd::OnPaint() {
  ui::PaintDc paint(*this);
  if (picture_.IsNull()) return;
  // The picture with its own alpha, per pixel, in the middle of the desktop.
  if (!(GetExStyle() & ui::WS_EX_LAYERED)) ModifyStyleEx(0, ui::WS_EX_LAYERED);
  UpdateLayeredWindow(picture_, DesktopCentre());
}

void CSplashWnd::OnTimer(ui::UINT) { HideSplashScreen(); }

void CSplashWnd::PostNcDestroy() { delete this; }

bool CSplashWnd::PreTranslateAppMessage(ui::UINT message) {
  if (g_splash == nullptr) return false;
  switch (message) {
    case ui::WM_KEYDOWN:
    case ui::WM_SYSKEYDOWN:
    case ui::WM_LBUTTONDOWN:
    case ui::WM_RBUTTONDOWN:
    case ui::WM_MBUTTONDOWN:
    case ui::WM_NCLBUTTONDOWN:
    case ui::WM_NCRBUTTONDOWN:
    case ui::WM_NCMBUTTONDOWN:
      HideSplashScreen();
      return true;
    default:
      return false;
  }
}

void CSplashWnd::HideSplashScreen() {
  if (g_splash == nullptr) return;
  g_splash->DestroyWindow();  // deletes the object
  if (ui::Window* main = ui::Application::GetMainWindow(); main != nullptr && main->IsWindow()) main->UpdateWindow();
}
