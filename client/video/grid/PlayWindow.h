#pragma once
// CPlayWindow: one window of the preview grid (child dialog 131). It shows
// the live video of one channel: it starts, stops and detaches that video,
// shows connection state texts in its video area and the camera's name in a
// title strip, offers a right-click menu to change stream or close, switches
// stream, sound and talk, zooms digitally, records by hand and takes
// snapshots, and writes operation-log entries for preview starts and
// failures. A cloud device plays through its own video call: the window
// places the call, and the cloud device list starts the device's decoder
// into this window's video area when the cloud reports the call running.
//
// Threads: every member runs on the user-interface thread, except what the
// draw hook reads (PlayFrame.h, RecordMark.h): the node uid shown, whether it records and
// the window's client size, kept in atomics that the window writes.
//
// The window does not own its channel (the device registry does); it holds
// its video area's sink for as long as the channel's connection may push
// into it, and detaches sink and hook before it goes.
#include <atomic>
#include <memory>
#include <string>

#include "client/controls/ColorStatic.h"
#include "client/controls/hosts/PreviewGridView.h"
#include "client/devices/files/SnapshotTree.h"
#include "client/video/LiveChildDialog.h"
#include "client/video/VideoArea.h"
#include "client/video/grid/DigitalZoom.h"
#include "client/video/grid/LiveViewLinks.h"
#include "outside/kerrowin/Kerrowin.h"
#include "platform/ui/Dialog.h"

class CIDevice;
class CP2PDevice;
class CPlayWindow;

inline constexpr int IDD_PLAY_WINDOW = 131;
inline constexpr int kPlayTitleHeight = 14;

// Play-window states of ShowStatus.
enum PlayWindowState {
  kStateConnecting = 2,
  kStateLost = 3,
  kStateReconnecting = 4,
  kStateConnected = 5,
  kStateRecording = 6,
  kStateFailed = 9,
  kStateNoData = 10,
  kStateUnauthorised = 11,
};

// Commands of the right-click menu.
inline constexpr int ID_PLAY_MAIN_STREAM = 32955;
inline constexpr int ID_PLAY_SUB_STREAM = 32956;
inline constexpr int ID_PLAY_CLOSE_PREVIEW = 32996;

const ui::DialogTemplate& PlayWindowTemplate();

// What a play window asks of the grid that holds it: the grid's window (its
// parent, which hears its talk and sound toggles), the links to the main
// window, the split count, and selecting, swapping and maximising windows.
// The preview grid (PlayFrame.h) is that grid.
class IPlayWindowGrid {
 public:
  virtual ui::Window& GridWindow() = 0;
  virtual const LiveViewLinks& Links() const = 0;
  virtual int GetSplitCount() const = 0;
  virtual void SelectWindow(int index) = 0;
  // The index of the window under a screen point, -1 when none is.
  virtual int WindowIndexFromPoint(ui::Point screenPoint) const = 0;
  virtual void SwapWindows(int from, int to) = 0;
  virtual void LayoutMaximised(CPlayWindow& window) = 0;
  virtual void RestoreFromMaximised(CPlayWindow& window) = 0;
  // The draw hook the window registers with the connection it shows: the
  // grid finds the window of a frame through the windows it holds.
  virtual KerrowinDrawCallback VideoDrawHook() const = 0;

 protected:
  ~IPlayWindowGrid() = default;
};

class CPlayWindow : public CLiveChildDialog, public CPreviewWindowView {
 public:
  explicit CPlayWindow(IPlayWindowGrid& frame);
  ~CPlayWindow() override;

  // ---- CPreviewWindowView ----
  CIDevice* GetChannel() const override { return channel_; }
  // Live video of the channel: attaches to its open connection (no login, no
  // log entry), else opens one (logging the start or the failure, which also
  // shows in the toast and leaves the window idle). What the window showed
  // before, channel or cloud device, stops first.
  void StartPreview(CIDevice* channel) override;
  void StopPreview() override;
  void DetachPreview() override;
  void UpdateTitle() override;

  // ---- cloud devices ----
  // Places the device's call and shows it connecting; 1 when the invite went
  // out, 0 when it could not (the window then shows state 10) or when the
  // device is not in the cloud device map.
  int StartP2PPreview(CP2PDevice* device);
  // Ends the recording by hand, hangs up and goes idle.
  void StopP2PPreview() override;
  // The cloud session went: ends the recording by hand and hangs up, but
  // keeps the device and its title and shows the connection lost.
  void ShowCloudConnectionLost();
  CP2PDevice* GetCloudDevice() const override { return cloud_.get(); }
  int StartCloudDecoder() override;

  // The close command: stops what the window shows.
  void OnClosePreview();
  // 0 main, 1 sub: stores the choice in ChannelMng and reopens the video on
  // that stream; nothing when it is the stream in use. A cloud device keeps
  // the choice itself and is called again on that stream (nothing when it is
  // the one the call runs on).
  void SwitchStream(int type);
  // The library's answer (1 on); the talk and sound flags follow it. 0 and
  // nothing when no channel plays.
  int SetTalk(bool on);
  int SetSound(bool on);
  // Asks the grid to switch talk or sound here (one window at a time).
  void RequestToggleTalk();
  void RequestToggleSound();
  void ShowStatus(int state, int arg) override;
  // The index in the grid; with indexOnly false (a swap), a playing
  // channel learns the index and the draw hook is registered again, and an
  // idle window's title is cleared.
  void SetIndex(int index, bool indexOnly);
  int GetIndex() const { return index_; }
  void DetachDrawCallback();
  void ToggleMaximise();
  // Detaches sink and hook from a connection that goes on without this
  // window (the grid goes without stopping its windows).
  void ReleaseVideo();

  // ---- window tools ----
  void ApplyDigitalZoom(int level);
  void ZoomIn();
  void ZoomOut();
  void ToggleRecord();
  void Capture();
  void AlarmCapture();

  // ---- state ----
  bool Plays() const { return plays_ != 0; }
  bool Talks() const { return talk_ != 0; }
  bool HasSound() const { return sound_ != 0; }
  bool IsMaximised() const { return maximised_ != 0; }
  void SetMaximised(bool maximised) { maximised_ = maximised ? 1 : 0; }
  bool IsManualRecording() const { return manualRecord_ != 0; }
  int ZoomLevel() const { return zoomLevel_; }
  const ZoomRegion& SourceRegion() const { return source_; }
  const std::string& Title() const { return title_; }
  const ui::Rect& CellRect() const { return cell_; }
  void SetCellRect(const ui::Rect& cell) { cell_ = cell; }
  CVideoArea& VideoArea() { return video_; }
  IPlayWindowGrid& Frame() const { return frame_; }
  // The toolbar's preview buttons follow this window (when a host is set).
  void RefreshToolbar();

 protected:
  bool OnInitDialog() override;
  void OnDestroy() override;
  void OnPaint() override;
  bool OnEraseBkgnd(ui::Dc& dc) override;
  void OnSize(ui::UINT type, int cx, int cy) override;
  void OnLButtonDown(ui::UINT flags, ui::Point point) override;
  void OnLButtonUp(ui::UINT flags, ui::Point point) override;
  void OnLButtonDblClk(ui::UINT flags, ui::Point point) override;
  void OnMouseMove(ui::UINT flags, ui::Point point) override;
  void OnContextMenu(ui::Window* window, ui::Point screenPoint) override;

 private:
  friend void DrawOnVideoCallback(KerrowinHandle, KerrowinDrawSurface*, intptr_t);
  friend void DrawRecordMark(const CPlayWindow&, platform::media::DrawSurface&);

  void LayoutControls(int cx, int cy);
  void SoundAndTalkOff(CIDevice& channel);
  void RegisterDrawCallback();
  void SetTitle(const std::string& title);
  void SetAreaText(const char* key);
  void SyncMark();
  void ReportPreview(const char* key, const char* form, CIDevice& channel, bool toast);
  void CaptureTo(int kind);
  bool InVideoArea(ui::Point point) const;
  void SetTreeState(CIDevice* channel, int state, int flag);
  void SetCloudState(CP2PDevice* device, int state, int flag);
  void ToggleCloudRecord();
  void CaptureCloud(int kind);
  void ShowToast(const std::string& text);
  // Hands the recording of the channel to the recording engine; its answer.
  int ToggleChannelRecord(CIDevice* channel);

  IPlayWindowGrid& frame_;
  CColorStatic topText_;
  CVideoArea video_;
  int maximised_ = 0;
  int manualRecord_ = 0;
  // The names of this window's snapshots, so that two of one second are
  // two files although the first is written only with the next frame.
  SnapshotTakes snapshots_;
  int plays_ = 0;
  int sound_ = 0;
  int talk_ = 0;
  int drag_ = 0;
  int index_ = -1;
  ui::Rect cell_;
  int zoomLevel_ = 0;
  ui::Point lastMouse_;  // screen coordinates
  int pan_ = 0;
  ZoomRegion source_;
  CIDevice* channel_ = nullptr;
  // The cloud device shown; shared with the cloud device map so that a device
  // deleted while it plays stays valid until this window lets it go.
  std::shared_ptr<CP2PDevice> cloud_;
  KerrowinVideoInfo videoSize_{};
  std::string title_;
  ui::Rect titleRect_;
  CColorStatic bottomText_;
  // The sink the channel's connection pushes into, held while it may.
  std::shared_ptr<platform::media::VideoSink> heldSink_;

  // What the draw hook reads on the library's threads.
  std::atomic<int> markUid_{0};
  std::atomic<bool> markRecording_{false};
  std::atomic<int> markWidth_{0};
  std::atomic<int> markHeight_{0};
};
