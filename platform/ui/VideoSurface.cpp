/*
 * Hands video frames from producer threads to a window through a shared sink. A push stores the
 * frame in a one-place slot and posts at most one outstanding message. Handling that message on
 * the window's thread re-arms posting and invalidates, and OnPaint then peeks at the slot and
 * scales the frame to the client area. In the other direction the window publishes its client size
 * through the sink, as 0x0 while hidden or gone. The sink's handle must be set before a push can
 * wake the window.
 */
#include "platform/ui/VideoSurface.h"

#include <QPainter>
#include <QWidget>
#include <mutex>

#include "platform/media/LatestFrameSlot.h"
#include "platform/ui/Dc.h"
#include "platform/ui/qt/DcImpl.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {

// The producer side. Thread-safe: the slot has its own lock; the wanted size
// and the pending flag are atomics; the handle is fixed once the window
// exists (kNoWindow until then and after it is gone).
class VideoSurface::SurfaceSink final : public platform::media::VideoSink {
 public:
  platform::media::FrameSize WantedSize() const override {
    return platform::media::FrameSize{width_.load(), height_.load()};
  }

  // The frame goes into the slot before the flag is tested; the other way round, the window could
  // handle the message, paint the old frame and get no further wake-up. Three pushes before the
  // message is handled give one post, and the third frame is shown. Null is ignored, so it does
  // not clear the picture.
  void PushFrame(std::shared_ptr<const platform::media::VideoFrame> frame) override {
    if (!frame) return;
    slot_.Put(std::move(frame));
    if (!pending_.exchange(true)) {
      const HWND target = handle_.load();
      // Without a window, or when posting fails, the flag is dropped again; left set, it would
      // stop later pushes from posting.
      if (target == kNoWindow || !ui::PostMessage(target, WM_VIDEO_FRAME_ARRIVED)) pending_.store(false);
    }
  }

  void SetHandle(HWND handle) { handle_.store(handle); }
  void SetWanted(int w, int h) {
    width_.store(w);
    height_.store(h);
  }
  void Arrived() { pending_.store(false); }
  platform::media::LatestFrameSlot& slot() { return slot_; }

 private:
  platform::media::LatestFrameSlot slot_;
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  std::atomic<bool> pending_{false};
  std::atomic<HWND> handle_{kNoWindow};
};

VideoSurface::VideoSurface() : sink_(std::make_shared<SurfaceSink>()) {}

// Producers may still hold the sink, so it is detached here too: once this destructor has run,
// WM_DESTROY can no longer reach this class's WindowProc.
VideoSurface::~VideoSurface() {
  sink_->SetHandle(kNoWindow);
  sink_->SetWanted(0, 0);
}

std::shared_ptr<platform::media::VideoSink> VideoSurface::Sink() const { return sink_; }

void VideoSurface::SetDrawHook(DrawHook hook) { hook_ = std::move(hook); }

void VideoSurface::ClearFrame() {
  sink_->slot().Clear();
  Invalidate();
}

bool VideoSurface::HasFrame() const {
  const auto frame = sink_->slot().Peek();
  return frame && frame->width > 0 && frame->height > 0;
}

void VideoSurface::SetFrameObserver(FrameObserver observer) { observer_ = std::move(observer); }

void VideoSurface::PaintWithoutFrame(Dc& dc, const Rect& client) { dc.FillSolidRect(client, background_); }

void VideoSurface::SetBackground(COLORREF color) {
  background_ = color;
  Invalidate();
}

std::uint64_t VideoSurface::FramesShown() const { return framesShown_; }
std::uint64_t VideoSurface::ShownGeneration() const { return shownGeneration_; }

int VideoSurface::OnCreate() {
  sink_->SetHandle(GetSafeHwnd());
  // Qt then does not clear the widget before painting, so OnPaint must cover the whole client
  // area.
  impl().widget->setAttribute(Qt::WA_OpaquePaintEvent, true);
  UpdateWantedSize();
  return Window::OnCreate();
}

void VideoSurface::UpdateWantedSize() {
  if (!IsWindow() || !IsWindowVisible()) {
    sink_->SetWanted(0, 0);
    return;
  }
  const Rect r = GetClientRect();
  sink_->SetWanted(r.Width(), r.Height());
}

void VideoSurface::OnSize(UINT, int, int) { UpdateWantedSize(); }

void VideoSurface::OnShowWindow(bool, UINT) { UpdateWantedSize(); }

LRESULT VideoSurface::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_VIDEO_FRAME_ARRIVED) {
    // Cleared before the repaint is requested, so a frame pushed from here on posts its own
    // message.
    sink_->Arrived();
    UpdateWantedSize();
    Invalidate(false);
    return 0;
  }
  if (message == WM_DESTROY) {
    sink_->SetHandle(kNoWindow);
    sink_->SetWanted(0, 0);
  }
  return Window::WindowProc(message, wParam, lParam);
}

void VideoSurface::OnPaint() {
  PaintDc dc(*this);
  const Rect client = GetClientRect();
  std::uint64_t generation = 0;
  // Peek leaves the frame in the slot for later repaints, and the shared pointer keeps its pixels
  // alive if a newer one replaces it meanwhile.
  std::shared_ptr<const platform::media::VideoFrame> frame = sink_->slot().Peek(&generation);
  if (!frame || frame->width <= 0 || frame->height <= 0) {
    PaintWithoutFrame(dc, client);
    return;
  }
  if (hook_) {
    // The hook draws on a copy, so the frame producers keep stays untouched.
    platform::media::VideoFrame copy = *frame;
    platform::media::DrawSurface surface{copy.pixels.data(), copy.width, copy.height, copy.stride};
    {
      // The inner scope ends the hook's context before the pixels are read below.
      SurfaceDc frameDc(surface);
      hook_(frameDc, copy.width, copy.height);
    }
    const QImage pixels(copy.pixels.data(), copy.width, copy.height, copy.stride, QImage::Format_RGB32);
    if (dc.impl().Usable()) dc.impl().Painter().drawImage(ToQRect(client), pixels);
  } else if (dc.impl().Usable()) {
    // Straight from the producer's pixels: a frame is never written once handed over.
    const QImage pixels(frame->pixels.data(), frame->width, frame->height, frame->stride, QImage::Format_RGB32);
    dc.impl().Painter().drawImage(ToQRect(client), pixels);
  }
  // Counts paints, so a frame repainted after being uncovered counts again. Both values are set
  // before the observer runs, so it can read them for this frame.
  ++framesShown_;
  shownGeneration_ = generation;
  if (observer_) observer_(*frame);
}

}  // namespace ui
