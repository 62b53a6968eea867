#pragma once
// What the benchmarks of the live grid share: the preview grid offscreen at
// the size of a full-HD screen, the simulated cameras' channels in a device
// registry for its windows to open, the time from an open to a window's
// first painted frame, the paints of every window, and percentiles.
//
// Everything here runs on the user-interface thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/kerrowin/CameraProcess.h"
#include "client/devices/model/DeviceMng.h"
#include "client/video/grid/PlayFrame.h"
#include "platform/media/VideoFrame.h"
#include "platform/ui/Window.h"

class CP2PDeviceMng;

namespace bench {

inline constexpr int kGridScreenWidth = 1920;
inline constexpr int kGridScreenHeight = 1080;

// The preview grid of `split` windows filling a top-level window of the
// screen's size. Its windows are closed when it goes.
class LiveGrid {
 public:
  explicit LiveGrid(int split);
  ~LiveGrid();
  LiveGrid(const LiveGrid&) = delete;
  LiveGrid& operator=(const LiveGrid&) = delete;

  CPlayFrame& Grid() { return *grid_; }
  CPlayWindow& Window(int i) { return *grid_->GetPlayWindow(i); }
  // Frames painted so far by the first `windows` windows.
  std::uint64_t Painted(int windows);
  // Hears every frame painted by each of the first `windows` windows; null
  // stops hearing them.
  void ObservePaints(int windows, const std::function<void(int window, const platform::media::VideoFrame&)>& observer);
  // Writes the grid as the screen shows it to `path` (PNG), and the part
  // `crop` of it at its own size to `cropPath`; false when one could not be
  // written.
  bool SaveShots(const std::string& path, const ui::Rect& crop, const std::string& cropPath);

 private:
  ui::Window host_;
  std::unique_ptr<CPlayFrame> grid_;
};

// The camera process's first `streams` channels as cameras and channels of
// a device registry, published as the application's registry (with `cloud`
// as its cloud device map) while it lives.
class CameraChannels {
 public:
  CameraChannels(const CameraProcess& cameras, int streams, CP2PDeviceMng* cloud = nullptr);
  ~CameraChannels();
  CameraChannels(const CameraChannels&) = delete;
  CameraChannels& operator=(const CameraChannels&) = delete;

  int Count() const { return static_cast<int>(channels_.size()); }
  // Channel i as the grid's OpenInSelectedWindow takes it (kind 0).
  std::intptr_t Node(int i) const;
  // Frames the device library delivered to the channels so far.
  std::uint64_t Delivered();

 private:
  CDeviceMng registry_;
  std::vector<CIDevice*> channels_;
};

// Times a window from now to its first painted frame: made just before the
// window is opened, then waited for.
class FirstPaint {
 public:
  explicit FirstPaint(CPlayWindow& window);
  ~FirstPaint();
  FirstPaint(const FirstPaint&) = delete;
  FirstPaint& operator=(const FirstPaint&) = delete;

  // The ms to the first paint, running events meanwhile; nothing when none
  // came within the timeout.
  std::optional<double> WaitMs(double timeoutSeconds);

 private:
  CPlayWindow& window_;
  double startedMs_;
  std::optional<double> paintedMs_;
};

// Milliseconds of a steady clock, for intervals.
double SteadyMs();
// Runs the user-interface thread's message loop for the time given.
void RunEvents(double seconds);
// The value at fraction p (0..1) of the values' order; 0 without values.
double Percentile(std::vector<double> values, double p);
long PeakResidentKb();

}  // namespace bench
