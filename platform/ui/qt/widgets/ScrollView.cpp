/*
 * Scrolls a document larger than the client area of a window built on a Qt scroll area. The bars
 * hold the position: SetScrollSizes stores the document's size and steps, UpdateBars turns them
 * into ranges, again after each WM_SIZE, and a new bar value shifts the client widget by the
 * difference. OnPaint then moves the origin so that OnDraw works in document coordinates.
 */
#include "platform/ui/ScrollView.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

#include "platform/ui/Dc.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {
namespace {
QAbstractScrollArea* Area(const Window& w) { return static_cast<QAbstractScrollArea*>(w.impl().widget.data()); }
}  // namespace

int ScrollView::OnCreate() {
  QAbstractScrollArea* area = Area(*this);
  ScrollView* self = this;
  auto follow = [self] {
    // Children move with the document, as the system's scroll window does.
    const Point now = self->GetScrollPosition();
    // The shift is old minus new: going down from 0 to 30 gives dy = -30, so the content moves up.
    const int dx = self->scrolled_.x - now.x;
    const int dy = self->scrolled_.y - now.y;
    self->scrolled_ = now;
    if ((dx != 0 || dy != 0) && self->impl().client) self->impl().client->scroll(dx, dy);
  };
  QObject::connect(area->horizontalScrollBar(), &QScrollBar::valueChanged, follow);
  QObject::connect(area->verticalScrollBar(), &QScrollBar::valueChanged, follow);
  return Window::OnCreate();
}

void ScrollView::SetScrollSizes(int, Size total, Size page, Size line) {
  total_ = total;
  page_ = page;
  line_ = line;
  UpdateBars();
}

void ScrollView::UpdateBars() {
  if (!IsWindow()) return;
  QAbstractScrollArea* area = Area(*this);
  const Rect client = GetClientRect();
  // A document 500 wide in a client 200 wide scrolls from 0 to 300; one that fits gets the range 0
  // to 0.
  area->horizontalScrollBar()->setRange(0, std::max(0, total_.cx - client.Width()));
  area->verticalScrollBar()->setRange(0, std::max(0, total_.cy - client.Height()));
  // Without a given page the step is the client size rounded down to tens, 237 to 230, and at
  // least 1.
  area->horizontalScrollBar()->setPageStep(page_.cx > 0 ? page_.cx : std::max(1, client.Width() / 10 * 10));
  area->verticalScrollBar()->setPageStep(page_.cy > 0 ? page_.cy : std::max(1, client.Height() / 10 * 10));
  area->horizontalScrollBar()->setSingleStep(line_.cx > 0 ? line_.cx : std::max(1, total_.cx / 100));
  area->verticalScrollBar()->setSingleStep(line_.cy > 0 ? line_.cy : std::max(1, total_.cy / 100));
  Invalidate();
}

Point ScrollView::GetScrollPosition() const {
  if (!IsWindow()) return {};
  return Point{Area(*this)->horizontalScrollBar()->value(), Area(*this)->verticalScrollBar()->value()};
}

void ScrollView::ScrollToPosition(Point position) {
  if (!IsWindow()) return;
  Area(*this)->horizontalScrollBar()->setValue(position.x);
  Area(*this)->verticalScrollBar()->setValue(position.y);
}

void ScrollView::OnDraw(Dc&) {}
void ScrollView::OnInitialUpdate() { SetScrollSizes(MM_TEXT, Size{100, 100}); }

void ScrollView::OnPaint() {
  PaintDc dc(*this);
  const Point position = GetScrollPosition();
  dc.SetWindowOrg(position.x, position.y);
  OnDraw(dc);
}

LRESULT ScrollView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITIALUPDATE) {
    OnInitialUpdate();
    return 0;
  }
  const LRESULT result = Window::WindowProc(message, wParam, lParam);
  if (message == WM_SIZE) UpdateBars();
  return result;
}

}  // namespace ui
