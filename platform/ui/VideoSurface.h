#pragma once
// The video surface: a window that shows the latest frame of a video sink,
// scaled to its client size. Producers (device and player library threads)
// push frames into Sink(); the newest frame wins, nothing queues, and the
// repaint is carried to the user-interface thread by one posted message at a
// time. The sink outlives the window safely (pushes then go nowhere) and the
// window keeps working when it is re-parented, maximised or made full screen.
// A per-frame draw hook runs on the user-interface thread with a device
// context over a copy of the frame, before it is shown.
#include <atomic>
#include <functional>
#include <memory>

#include "platform/media/VideoSink.h"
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

 private:
  class SurfaceSink;
  void UpdateWantedSize();
  std::shared_ptr<SurfaceSink> sink_;
  DrawHook hook_;
  COLORREF background_ = 0;
  std::uint64_t framesShown_ = 0;
  std::uint64_t shownGeneration_ = 0;
};

// The message a surface posts itself when a frame arrives.
inline constexpr UINT WM_VIDEO_FRAME_ARRIVED = WM_APP + 0x3F0;

}  // namespace ui
