// Where a window stands: its window and client rectangles, mapping between
// client and screen coordinates, moving, stacking, centring and its shape.
#include "platform/ui/Window.h"

#include <QBitmap>
#include <QPainter>
#include <QWidget>
#include <algorithm>

#include "platform/ui/Application.h"
#include "platform/ui/qt/AppInternals.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WaitingDialogs.h"
#include "platform/ui/qt/WidgetFactory.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {
namespace {

// Brings a widget to the top of its siblings; a top-level window only where
// the platform stacks windows.
void RaiseWidget(QWidget& widget) {
  if (!widget.isWindow() || OnScreenPlatform()) widget.raise();
}

}  // namespace

// The client area in the client widget's own coordinates, which can start at a negative position
// when the outer widget has something above the client. With contents at (1, 1) and a 200 by 100
// client at (1, 21), it starts at (0, -20) and measures 200 by 120.
QRect ClientArea(const Window::Impl& impl) {
  QWidget* client = impl.client;
  if (client == nullptr) return {};
  QWidget* widget = impl.widget;
  if (widget == nullptr || widget == client || client->parentWidget() != widget) return client->rect();
  const QPoint inside = widget->contentsRect().topLeft() - client->pos();
  return QRect(inside, QPoint(client->width() - 1, client->height() - 1));
}

// Turns a position on either widget into client coordinates, going through the screen when the
// receiver is not the client widget. With a client origin of (0, -20), a point at y 5 in the
// client widget becomes y 25.
Point Window::Impl::ToClient(QWidget* receiver, QPointF pos) const {
  QPoint p = pos.toPoint();
  if (receiver != nullptr && client != nullptr && receiver != client.data()) {
    p = client->mapFromGlobal(receiver->mapToGlobal(p));
  }
  return FromQPoint(p - ClientOrigin(*this));
}

void Window::Impl::ApplyRegion() {
  if (!widget) return;
  // Off the screen the region is kept and answered, never shaped.
  if (widget->isWindow() && !OnScreenPlatform()) return;
  if (geometry.region.IsNull()) {
    // A null region means no shape, so an earlier mask has to be removed.
    widget->clearMask();
    return;
  }
  const Rect b = geometry.region.Bounds();
  if (geometry.region.GetKind() == Region::Kind::Rect) {
    widget->setMask(QRegion(ToQRect(b)));
    return;
  }
  // A mask is laid from the widget's corner, so the bitmap must reach the region's right and
  // bottom edges rather than just its size. Bounds of (10, 10, 110, 60) need 110 by 60 pixels. The
  // floor of 1 avoids a null bitmap, which cannot be painted on.
  QBitmap mask(b.right > 0 ? b.right : 1, b.bottom > 0 ? b.bottom : 1);
  mask.fill(Qt::color0);
  QPainter painter(&mask);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::color1);
  // Qt wants radii while the region holds full ellipse diameters: 20 across gives a radius of 10.
  painter.drawRoundedRect(ToQRect(b), geometry.region.Ellipse().cx / 2.0, geometry.region.Ellipse().cy / 2.0);
  // Painting has to end before the bitmap is handed over as the mask.
  painter.end();
  widget->setMask(mask);
}

// While a dialog waits, a window brought forward stands beneath it and the
// dialog keeps the keyboard.
void Window::SetForegroundWindow() {
  if (!impl_->widget) return;
  QWidget* top = impl_->widget->window();
  // Raised first, so that the waiting dialogs are then lifted above it; the other way round it
  // would cover them.
  RaiseWidget(*top);
  if (BeneathWaitingDialogs(*top)) {
    ActivateWaitingDialog();
    return;
  }
  top->activateWindow();
}

void Window::BringWindowToTop() {
  if (!impl_->widget) return;
  RaiseWidget(*impl_->widget);
  if (impl_->widget->isWindow() && BeneathWaitingDialogs(*impl_->widget)) RaiseWaitingDialogs();
}

// The rectangle is in screen coordinates, with the frame for a top-level window. Right and bottom
// are exclusive: a 30 by 20 child at (100, 50) gives (100, 50, 130, 70).
Rect Window::GetWindowRect() const {
  if (!impl_->widget) return {};
  QWidget* w = impl_->widget;
  if (w->isWindow()) return FromQRect(w->frameGeometry());
  const QPoint origin = w->mapToGlobal(QPoint(0, 0));
  return Rect{origin.x(), origin.y(), origin.x() + w->width(), origin.y() + w->height()};
}

Rect Window::GetClientRect() const {
  if (!impl_->client) return {};
  const QSize size = ClientArea(*impl_).size();
  return Rect{0, 0, size.width(), size.height()};
}

// The inverse of ScreenToClient: the origin is added before mapping here and subtracted after
// mapping there. Without a client widget the point stays as it was.
void Window::ClientToScreen(Point& p) const {
  if (!impl_->client) return;
  p = FromQPoint(impl_->client->mapToGlobal(ToQPoint(p) + ClientOrigin(*impl_)));
}

void Window::ClientToScreen(Rect& r) const {
  Point a{r.left, r.top};
  Point b{r.right, r.bottom};
  ClientToScreen(a);
  ClientToScreen(b);
  r = Rect{a.x, a.y, b.x, b.y};
}

void Window::ScreenToClient(Point& p) const {
  if (!impl_->client) return;
  p = FromQPoint(impl_->client->mapFromGlobal(ToQPoint(p)) - ClientOrigin(*impl_));
}

void Window::ScreenToClient(Rect& r) const {
  Point a{r.left, r.top};
  Point b{r.right, r.bottom};
  ScreenToClient(a);
  ScreenToClient(b);
  r = Rect{a.x, a.y, b.x, b.y};
}

void Window::MoveWindow(int x, int y, int width, int height, bool repaint) {
  if (!impl_->widget) return;
  // Negative sizes are taken as 0, as in SetWindowPos.
  impl_->widget->setGeometry(x, y, std::max(0, width), std::max(0, height));
  if (repaint) impl_->widget->update();
}

// The steps run in a fixed order: geometry, stacking, show, hide, style. With both the show and
// the hide flag set, the window therefore ends up hidden.
bool Window::SetWindowPos(const Window* insertAfter, int x, int y, int cx, int cy, UINT flags) {
  QWidget* w = impl_->widget;
  if (!w) return false;
  QRect g = w->geometry();
  if (!(flags & SWP_NOMOVE)) g.moveTo(x, y);
  if (!(flags & SWP_NOSIZE)) g.setSize(QSize(std::max(0, cx), std::max(0, cy)));
  w->setGeometry(g);
  if (!(flags & SWP_NOZORDER)) {
    if (insertAfter == nullptr) {
      RaiseWidget(*w);
      if (w->isWindow() && BeneathWaitingDialogs(*w)) RaiseWaitingDialogs();
    } else if (insertAfter->impl().widget) {
      // Places the widget directly below the other one; Qt does this only between siblings.
      w->stackUnder(insertAfter->impl().widget);
    }
  }
  if (flags & SWP_SHOWWINDOW) {
    const bool beneath = w->isWindow() && BeneathWaitingDialogs(*w);
    // Keeps a window shown beneath a waiting dialog from taking the keyboard. It lasts until the
    // end of this block, and a null widget makes it do nothing.
    const QuietShow quiet(beneath ? w : nullptr);
    w->show();
    if (beneath) RaiseWaitingDialogs();
  }
  if (flags & SWP_HIDEWINDOW) w->hide();
  if (flags & SWP_FRAMECHANGED) ApplyStyle(*impl_);
  return true;
}

// Centres a child in its parent's client area and a top-level window on its visible owner, or else
// in the work area. Half the spare room goes on each side: a widget 200 wide in an area of 800
// starts 300 from its left edge.
void Window::CenterWindow(Window* alternateOwner) {
  QWidget* w = impl_->widget;
  if (!w) return;
  Rect area = GetWorkArea();
  Window* owner = alternateOwner ? alternateOwner : (w->isWindow() ? GetOwner() : GetParent());
  if (!w->isWindow()) {
    // The client rectangle starts at (0, 0), which suits a child because its move is relative to
    // the parent.
    area = owner ? owner->GetClientRect() : area;
  } else if (owner && owner->IsWindow() && owner->IsWindowVisible()) {
    area = owner->GetWindowRect();
  }
  int x = area.left + (area.Width() - w->width()) / 2;
  int y = area.top + (area.Height() - w->height()) / 2;
  if (w->isWindow()) {
    // Centred on a small or half-hidden owner, its title bar or an edge
    // would lie off the screen, out of the operator's reach.
    const QSize frame = w->frameGeometry().size();
    // The frame's size is used here, so that the title bar and borders are kept within reach too.
    const Point kept = KeptInWorkArea(Rect{x, y, x + frame.width(), y + frame.height()});
    x = kept.x;
    y = kept.y;
  }
  w->move(x, y);
}

void Window::SetWindowRgn(const Region& region, bool redraw) {
  // Stored even without a widget, so GetWindowRgn answers with it either way.
  impl_->geometry.region = region;
  impl_->ApplyRegion();
  if (redraw && impl_->widget) impl_->widget->update();
}

const Region& Window::GetWindowRgn() const { return impl_->geometry.region; }

}  // namespace ui
