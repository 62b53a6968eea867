// Painting a window: invalidating and redrawing, the class background,
// layered windows (opacity, per-pixel pictures), the paint filter and
// printing a window into a bitmap.
#include "platform/ui/Window.h"

#include <QGraphicsEffect>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <algorithm>

#include "platform/ui/qt/AppInternals.h"
#include "platform/ui/qt/GdiImpl.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {
namespace {

// Draws a client widget through its window's paint filter: the widget's own
// painting over its background, filtered, then without the clear colour.
class PaintFilterEffect final : public QGraphicsEffect {
 public:
  explicit PaintFilterEffect(QWidget* client) : client_(client) {}

 protected:
  void draw(QPainter* painter) override;

 private:
  QPointer<QWidget> client_;
};

}  // namespace

void PaintFilterEffect::draw(QPainter* painter) {
  Window* window = client_ ? WindowOfWidget(client_) : nullptr;
  if (window == nullptr || !window->impl().paint.filter) {
    drawSource(painter);
    return;
  }
  const Window::Impl& d = window->impl();
  QPoint offset;
  const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
  if (source.isNull()) return;
  QImage picture(source.size(), QImage::Format_RGB32);
  picture.fill(d.paint.filterGround);
  {
    QPainter onto(&picture);
    onto.drawPixmap(0, 0, source);
  }
  Bitmap bitmap = BitmapFromImage(std::move(picture));
  auto filter = d.paint.filter;  // the filter may replace itself
  filter(bitmap);
  QImage result = BitmapImage(bitmap).convertToFormat(QImage::Format_ARGB32);
  if (d.paint.filterClear != CLR_NONE) {
    const QRgb clear = ToQColor(d.paint.filterClear).rgb() & 0x00FFFFFF;
    for (int y = 0; y < result.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(result.scanLine(y));
      for (int x = 0; x < result.width(); ++x) {
        if ((row[x] & 0x00FFFFFF) == clear) row[x] = 0;
      }
    }
  }
  painter->drawImage(offset, result);
}

void Window::Invalidate(bool erase) { InvalidateRect(nullptr, erase); }

// Every paint erases first (PaintDc sends WM_ERASEBKGND), so the erase flag asks nothing more.
void Window::InvalidateRect(const Rect* rect, bool) {
  Impl& d = *impl_;
  if (!d.client) return;
  const QRect area = rect == nullptr ? ClientArea(d) : ToQRect(*rect).translated(ClientOrigin(d));
  d.client->update(area);
  // Parts of the client area beside the viewport (a list's header) repaint with the widget.
  if (d.widget && d.widget != d.client && !d.client->rect().contains(area)) {
    d.widget->update(QRect(d.client->mapTo(d.widget.data(), area.topLeft()), area.size()));
  }
}

void Window::ValidateRect(const Rect*) {}

void Window::UpdateWindow() {
  if (!impl_->client || impl_->paint.redrawSuppressed) return;
  if (impl_->client->isVisible()) impl_->client->repaint();
}

void Window::RedrawWindow(const Rect* rect, UINT flags) {
  if (flags & RDW_INVALIDATE) InvalidateRect(rect, (flags & RDW_ERASE) != 0);
  if (flags & RDW_UPDATENOW) UpdateWindow();
}

void Window::SetRedraw(bool redraw) { SendMessage(WM_SETREDRAW, redraw ? 1 : 0, 0); }
bool Window::IsRedrawSuppressed() const { return impl_->paint.redrawSuppressed; }
void Window::SetClassBackground(const Brush& brush) { impl_->paint.classBackground = brush; }
const Brush& Window::GetClassBackground() const { return impl_->paint.classBackground; }

void Window::SetLayeredAlpha(int alpha) {
  impl_->paint.layeredAlpha = std::clamp(alpha, 0, 255);
  if (impl_->widget && impl_->widget->isWindow() && OnScreenPlatform()) {
    impl_->widget->setWindowOpacity(impl_->paint.layeredAlpha / 255.0);
  }
}

int Window::GetLayeredAlpha() const { return impl_->paint.layeredAlpha; }

void Window::SetPaintFilter(PaintFilter filter, COLORREF clearColor) {
  Impl& d = *impl_;
  QWidget* client = d.client;
  if (client == nullptr) return;
  const bool had = static_cast<bool>(d.paint.filter);
  d.paint.filter = std::move(filter);
  d.paint.filterClear = clearColor;
  if (d.paint.filter && !had) {
    // The background is painted into the filtered picture, never straight
    // onto the screen, so what lies behind shows through the clear pixels.
    d.paint.filterGround = client->palette().color(client->backgroundRole());
    d.paint.filterAutoFill = client->autoFillBackground();
    client->setAutoFillBackground(false);
    client->setGraphicsEffect(new PaintFilterEffect(client));
  } else if (!d.paint.filter && had) {
    client->setGraphicsEffect(nullptr);
    client->setAutoFillBackground(d.paint.filterAutoFill);
  }
  client->update();
}

void Window::UpdateLayeredWindow(const Bitmap& picture, Point screenPos) {
  Impl& d = *impl_;
  if (!d.widget) return;
  d.paint.layeredPicture =
      picture.IsNull() ? QImage() : BitmapImage(picture).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  d.widget->setAttribute(Qt::WA_TranslucentBackground, true);
  d.exStyle |= WS_EX_LAYERED;
  d.widget->setGeometry(screenPos.x, screenPos.y, picture.Width(), picture.Height());
  d.widget->update();
}

Bitmap PrintWindow(Window& window, bool withAlpha) {
  QWidget* widget = window.impl().widget;
  if (widget == nullptr) return Bitmap();
  if (!widget->testAttribute(Qt::WA_WState_Polished)) widget->ensurePolished();
  QImage image(widget->size(), withAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  image.fill(withAlpha ? QColor(Qt::transparent) : QColor(Qt::white));
  widget->render(&image);
  return BitmapFromImage(std::move(image));
}

}  // namespace ui
