#include "platform/ui/VideoSurface.h"

#include <QPaintEngine>
#include <QPainter>
#include <QWidget>
#include <cmath>
#include <mutex>

#include "platform/media/LatestFrameSlot.h"
#include "platform/ui/Dc.h"
#include "platform/ui/PaintPacer.h"
#include "platform/ui/qt/AppInternals.h"
#include "platform/ui/qt/DcImpl.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {
namespace {

// The picture turned into RGB straight into the image the painter paints
// on (the window's backing store, or the image a window renders into), where
// drawing it would be a plain copy: the same format, no scaling, the whole
// area inside the image and the clip. False, with nothing drawn, otherwise.
bool ConvertInPlace(QPainter& painter, const QRect& area, const platform::media::YuvPlanes& picture,
                    platform::media::YuvToRgb& converter) {
  QPaintEngine* engine = painter.paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster || painter.hasClipping() ||
      painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1.0) {
    return false;
  }
  QPaintDevice* device = engine->paintDevice();
  if (device == nullptr || device->devType() != QInternal::Image) return false;
  const QImage& image = *static_cast<QImage*>(device);
  if (image.format() != QImage::Format_RGB32 || image.devicePixelRatio() != 1.0) return false;
  const QTransform transform = painter.deviceTransform();
  if (transform.type() > QTransform::TxTranslate || transform.dx() != std::floor(transform.dx()) ||
      transform.dy() != std::floor(transform.dy())) {
    return false;
  }
  const QRect target = area.translated(static_cast<int>(transform.dx()), static_cast<int>(transform.dy()));
  const QRegion clip = engine->systemClip();
  if (!image.rect().contains(target) || (!clip.isEmpty() && !(QRegion(target) - clip).isEmpty())) return false;
  // The pixels the engine itself draws into (constBits: no copy of them).
  auto* bits = const_cast<std::uint8_t*>(image.constBits());
  const std::size_t offset =
      static_cast<std::size_t>(target.y()) * image.bytesPerLine() + static_cast<std::size_t>(target.x()) * 4;
  return converter.Convert(picture, area.width(), area.height(),
                           {bits + offset, static_cast<int>(image.bytesPerLine()),
                            static_cast<std::size_t>(image.sizeInBytes()) - offset, false});
}

}  // namespace

// The producer side. Thread-safe: the slot has its own lock; the wanted size
// and the pending flag are atomics; the handle is fixed once the window
// exists (kNoWindow until then and after it is gone). A new frame goes to
// the application's paint pacer, which repaints every surface with a new
// frame in one pass on its deadline (Due, on the user-interface thread);
// pending_ keeps a surface in the pacer's list once until then.
class VideoSurface::SurfaceSink final : public platform::media::VideoSink,
                                        public PaintPacer::Target,
                                        public std::enable_shared_from_this<SurfaceSink> {
 public:
  explicit SurfaceSink(std::shared_ptr<PaintPacer> pacer) : pacer_(std::move(pacer)) {}

  platform::media::FrameSize WantedSize() const override {
    return platform::media::FrameSize{width_.load(), height_.load()};
  }

  void PushFrame(std::shared_ptr<const platform::media::VideoFrame> frame) override {
    if (!frame) return;
    slot_.Put(std::move(frame));
    if (pending_.exchange(true)) return;
    if (pacer_) {
      pacer_->Changed(shared_from_this());
      return;
    }
    const HWND target = handle_.load();
    if (target == kNoWindow || !ui::PostMessage(target, WM_VIDEO_FRAME_ARRIVED)) pending_.store(false);
  }

  void Due() override {
    const HWND target = handle_.load();
    if (target == kNoWindow || FromHandle(target) == nullptr) {
      pending_.store(false);
      return;
    }
    ui::SendMessage(target, WM_VIDEO_FRAME_ARRIVED);
  }

  bool ShowsYuv() const override { return true; }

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
  const std::shared_ptr<PaintPacer> pacer_;
};

VideoSurface::VideoSurface() : sink_(std::make_shared<SurfaceSink>(VideoPaintPacer())) {}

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
  std::shared_ptr<const platform::media::VideoFrame> frame = sink_->slot().Peek(&generation);
  if (!frame || frame->width <= 0 || frame->height <= 0) {
    PaintWithoutFrame(dc, client);
    return;
  }
  if (dc.impl().Usable() && !Show(dc, client, *frame)) {
    PaintWithoutFrame(dc, client);
    return;
  }
  ++framesShown_;
  shownGeneration_ = generation;
  if (observer_) observer_(*frame);
}

bool VideoSurface::Show(Dc& dc, const Rect& client, const platform::media::VideoFrame& frame) {
  using platform::media::FrameLayout;
  QPainter& painter = dc.impl().Painter();
  const QRect area = ToQRect(client);
  const bool yuv = frame.layout == FrameLayout::kYuv420;
  if (yuv && !hook_ && frame.width == area.width() && frame.height == area.height() &&
      ConvertInPlace(painter, area, frame.yuv, converter_)) {
    return true;
  }
  // The hook draws on pixels of our own, so the frame producers keep stays
  // untouched; a frame in YUV becomes such pixels first.
  const platform::media::VideoFrame* shown = &frame;
  platform::media::VideoFrame own;
  if (yuv) {
    own.width = frame.width;
    own.height = frame.height;
    own.AllocatePixels();
    if (!converter_.Convert(frame.yuv, frame.width, frame.height,
                            {own.pixels.data(), own.stride, own.pixels.size(), true})) {
      return false;
    }
    shown = &own;
  } else if (hook_) {
    own = frame;
    shown = &own;
  }
  if (hook_) {
    platform::media::DrawSurface surface(own.pixels.data(), own.width, own.height, own.stride);
    SurfaceDc frameDc(surface);
    hook_(frameDc, own.width, own.height);
  }
  // A frame is never written once handed over: drawn straight from its pixels.
  const QImage pixels(shown->pixels.data(), shown->width, shown->height, shown->stride, QImage::Format_RGB32);
  painter.drawImage(area, pixels);
  return true;
}

}  // namespace ui
