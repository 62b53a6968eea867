#pragma once
// The video surface: a window that shows the latest frame of a video sink,
// scaled to its client size. Producers (device and player library threads)
// push frames into Sink(); the newest frame wins, nothing queues, and the
// application's paint pacer repaints every surface with a new frame in one
// pass, at most once a period (PaintPacer). The sink outlives the window safely (pushes then go nowhere) and the
// window keeps working when it is re-parented, maximised or made full screen.
// A per-frame draw hook runs on the user-interface thread with a device
// context over a copy of the frame, before it is shown; without a hook the
// frame is drawn straight from the producer's pixels, and a frame that comes
// in YUV is turned into RGB straight into the window's backing store, so
// that its RGB pixels are written once. While no frame is held the surface
// paints its background (PaintWithoutFrame), and an observer may hear of
// every frame painted (as it came: in YUV or in RGB, VideoFrame::layout).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/media/VideoFrame.h"
#include "platform/media/VideoSink.h"
#include "platform/media/YuvToRgb.h"
#include "platform/ui/Window.h"

namespace ui {

class VideoSurface : public Window {
 public:
  VideoSurface();
  ~VideoSurface() override;
  WidgetKind Kind() const override { return WidgetKind::VideoSurface; }

  std::shared_ptr<platform::media::VideoSink> Sink() const;
  // Called for each frame shown: (context over the frame, frame width, height).
  using DrawHook = std::function<void(Dc& dc, int width, int height)>;
  void SetDrawHook(DrawHook hook);
  // Removes the frame shown (the background shows again).
  void ClearFrame();
  // Whether a frame is held to be shown.
  bool HasFrame() const;
  // Called on the user-interface thread for every frame painted, with the
  // frame as its producer delivered it (its capture time in timestampMs);
  // null removes it.
  using FrameObserver = std::function<void(const platform::media::VideoFrame& frame)>;
  void SetFrameObserver(FrameObserver observer);
  // The colour behind the picture (black by default).
  void SetBackground(COLORREF color);
  // How many frames were painted, and the generation of the last one.
  std::uint64_t FramesShown() const;
  std::uint64_t ShownGeneration() const;

 protected:
  int OnCreate() override;
  void OnPaint() override;
  void OnSize(UINT type, int cx, int cy) override;
  void OnShowWindow(bool show, UINT status) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // What shows while no frame is held; the default fills the client with the
  // background colour.
  virtual void PaintWithoutFrame(Dc& dc, const Rect& client);

 private:
  class SurfaceSink;
  void UpdateWantedSize();
  // Shows the frame over the client; false when it could not be turned into RGB.
  bool Show(Dc& dc, const Rect& client, const platform::media::VideoFrame& frame);
  std::shared_ptr<SurfaceSink> sink_;
  platform::media::YuvToRgb converter_;
  DrawHook hook_;
  FrameObserver observer_;
  COLORREF background_ = 0;
  std::uint64_t framesShown_ = 0;
  std::uint64_t shownGeneration_ = 0;
};

// The message a surface gets on the user-interface thread when its new frame
// is due to be painted.
inline constexpr UINT WM_VIDEO_FRAME_ARRIVED = WM_APP + 0x3F0;

}  // namespace ui
