/*
 * Puts the client's play grid on a borderless host window, gives it device nodes for the simulated
 * cameras, and measures what it paints. CameraChannels builds those nodes in a registry of its
 * own, which it makes the program's global one for its lifetime. Paints are seen through observers
 * on each window's video area, and the waiting functions here keep handling UI events meanwhile.
 */
#include "bench/liveview/LiveGrid.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "client/devices/app/AppGlobals.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/model/DeviceNodes.h"
#include "client/devices/model/NodeUid.h"
#include "outside/kerrowin/Kerrowin.h"
#include "platform/sys/TextLimit.h"
#include "platform/ui/Application.h"
#include "platform/ui/Gdi.h"

namespace bench {

LiveGrid::LiveGrid(int split) {
  // Set before the grid is built, so the split is already in the configuration when CPlayFrame is
  // constructed.
  GetAppServices().Config().PreviewWndSpliter = split;
  grid_ = std::make_unique<CPlayFrame>();
  host_.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, kGridScreenWidth, kGridScreenHeight}, nullptr);
  grid_->Create(&host_);
  grid_->MoveWindow(0, 0, kGridScreenWidth, kGridScreenHeight);
  grid_->ShowWindow(ui::SW_SHOW);
}

LiveGrid::~LiveGrid() {
  // Playing stops first, then the grid goes, and its parent window last.
  grid_->CloseAll();
  grid_.reset();
  host_.DestroyWindow();
}

std::uint64_t LiveGrid::Painted(int windows) {
  std::uint64_t n = 0;
  for (int i = 0; i < windows; ++i) n += Window(i).VideoArea().FramesShown();
  return n;
}

void LiveGrid::ObservePaints(int windows,
                             const std::function<void(int, const platform::media::VideoFrame&)>& observer) {
  for (int i = 0; i < windows; ++i) {
    // An empty observer is passed on as null. Wrapped in the lambda below, it would throw at the
    // first paint.
    if (!observer) {
      Window(i).VideoArea().SetFrameObserver(nullptr);
      continue;
    }
    // Captures the observer by copy, so the caller's own need not outlive this call.
    Window(i).VideoArea().SetFrameObserver(
        [observer, i](const platform::media::VideoFrame& frame) { observer(i, frame); });
  }
}

bool LiveGrid::SaveShots(const std::string& path, const ui::Rect& crop, const std::string& cropPath) {
  ui::Application::ProcessEvents(50);
  const ui::Bitmap whole = ui::PrintWindow(host_);
  ui::Bitmap part = ui::Bitmap::Create(crop.Width(), crop.Height());
  for (int y = 0; y < crop.Height(); ++y) {
    // The crop is in the host window's coordinates: its left top corner lands at 0, 0 of the part.
    for (int x = 0; x < crop.Width(); ++x) part.SetPixel(x, y, whole.GetPixel(crop.left + x, crop.top + y));
  }
  return whole.SavePng(path) && part.SavePng(cropPath);
}

CameraChannels::CameraChannels(const CameraProcess& cameras, int streams, CP2PDeviceMng* cloud) {
  SetRegistryGlobals(&registry_, cloud);
  CIDevice* camera = nullptr;
  for (int i = 0; i < streams; ++i) {
    // The first stream of each camera also makes the camera's node. With 4 channels, streams 0, 4
    // and 8 make cameras with the IDs 1, 5 and 9, named camsim-1, camsim-2 and camsim-3.
    if (i % cameras.ChannelsPerCamera() == 0) {
      TDeviceRecord record;
      record.Type = NODE_TYPE_CAMERA;
      record.ID = i + 1;
      platform::sys::CopyToField(record.Name, sizeof record.Name,
                                 "camsim-" + std::to_string(i / cameras.ChannelsPerCamera() + 1));
      platform::sys::CopyToField(record.IP, sizeof record.IP, cameras.AddressOf(i));
      record.Port = cameras.Options().devicePort;
      record.HttpPort = cameras.Options().httpPort;
      platform::sys::CopyToField(record.LoginName, sizeof record.LoginName, "qelwo");
      platform::sys::CopyToField(record.LoginPsw, sizeof record.LoginPsw, "qelwo");
      record.Ext[EXT_NODE_UID] = NextNodeUID();
      auto node = std::make_unique<CIPCamera>(record);
      camera = node.get();
      registry_.AddDevice(std::move(node));
    }
    TDeviceRecord record;
    record.Type = NODE_TYPE_CHANNEL;
    // Starting at 1000 keeps channel IDs clear of the camera IDs while there are fewer than 1000
    // streams.
    record.ID = 1000 + i;
    record.ChannelNo = cameras.ChannelOf(i);
    record.Ext[EXT_NODE_UID] = NextNodeUID();
    auto node = std::make_unique<CChannel>(record);
    // `camera` still points to the node made in this round or an earlier one, so all channels of a
    // camera share one parent.
    node->SetParent(camera);
    channels_.push_back(node.get());
    registry_.AddDevice(std::move(node));
  }
}

CameraChannels::~CameraChannels() { SetRegistryGlobals(nullptr, nullptr); }

// The node's pointer as an integer; `i` is not checked and must be below the stream count.
std::intptr_t CameraChannels::Node(int i) const {
  return reinterpret_cast<std::intptr_t>(channels_[static_cast<std::size_t>(i)]);
}

std::uint64_t CameraChannels::Delivered() {
  std::uint64_t n = 0;
  for (CIDevice* channel : channels_) {
    // Zeroed for each channel, so one that fills in nothing adds 0 rather than the previous
    // channel's count.
    KerrowinVideoInfo info{};
    channel->GetVideoSize(&info);
    n += info.framesShown;
  }
  return n;
}

// The clock starts at construction, so make this right before the action to be timed.
FirstPaint::FirstPaint(CPlayWindow& window) : window_(window), startedMs_(SteadyMs()) {
  window_.VideoArea().SetFrameObserver([this](const platform::media::VideoFrame&) {
    // Later paints leave the first time as it is.
    if (!paintedMs_) paintedMs_ = SteadyMs();
  });
}

// The observer holds `this` and must be gone before the object is.
FirstPaint::~FirstPaint() { window_.VideoArea().SetFrameObserver(nullptr); }

std::optional<double> FirstPaint::WaitMs(double timeoutSeconds) {
  // The limit also counts from construction: with 5 s, a call made 2 s later waits at most about 3
  // s more.
  const double end = startedMs_ + timeoutSeconds * 1000;
  while (!paintedMs_ && SteadyMs() < end) ui::Application::ProcessEvents(5);
  if (!paintedMs_) return std::nullopt;
  return *paintedMs_ - startedMs_;
}

double SteadyMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

// Ends the message loop when its timer fires.
class LoopEnd : public ui::Window {
 protected:
  void OnTimer(ui::UINT id) override {
    // The timer would go on firing otherwise; one shot is enough to end the loop.
    KillTimer(id);
    ui::Application::Quit();
  }
};

}  // namespace

void RunEvents(double seconds) {
  // The program's own message loop, which sleeps while nothing is due: a
  // loop of ProcessEvents calls would spin and its CPU time would count as
  // the grid's.
  LoopEnd end;
  end.Create("", ui::WS_POPUP, {0, 0, 1, 1}, nullptr);
  // At least 1 ms, so a duration of 0 still gets a timer that ends the loop.
  end.SetTimer(1, static_cast<ui::UINT>(std::max(1.0, seconds * 1000)));
  ui::Application::Instance()->Run();
  end.DestroyWindow();
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
  return values[index];
}

long PeakResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports this in kilobytes. It is the peak of the process's whole life, so a later
  // reading still includes earlier, larger runs.
  return usage.ru_maxrss;
}

}  // namespace bench
