#pragma once
// CPlayFrame: the preview grid (child dialog 130 of the main view). It owns
// 64 play windows with the fixed indexes 0..63 and shows the first N of them
// in one of ten split layouts; it keeps the selected window, one maximised
// window, the one window that talks and the one that has sound, moves into a
// screen-sized host for full screen, opens channels and cloud devices in the
// selected window (or the one they are dropped on), swaps two windows dragged
// onto each other, chooses main or sub stream by the split count, and saves and
// restores the playing windows in "Layout.xml". It is the device tree's drop
// target and its view of the grid.
//
// Threads: all of it runs on the user-interface thread. The draw hook of live
// video reads the window table from the device library's threads: the table
// is 64 atomic pointers, and a window is freed only after every connection
// has been detached from it. The libraries hand the hook only a node uid, no
// context of ours, so the grid whose table it reads is kept in an atomic
// pointer of the class (`drawnGrid_`), set by the grid at its creation and
// taken back at its destruction, on the user-interface thread.
#include <array>
#include <atomic>
#include <memory>

#include "client/controls/hosts/PreviewGridView.h"
#include "client/video/LiveChildDialog.h"
#include "client/video/grid/FullScreenDlg.h"
#include "client/video/grid/LiveViewLinks.h"
#include "client/video/grid/PlayWindow.h"
#include "outside/kerrowin/Kerrowin.h"
#include "platform/ui/Dialog.h"

inline constexpr int IDD_PLAY_FRAME = 130;
inline constexpr int kPlayWindowCount = 64;

// Colours of the grid.
inline constexpr ui::COLORREF kGridBackground = 0x1B1B1B;
inline constexpr ui::COLORREF kSelectionFrame = 0xD39904;

const ui::DialogTemplate& PlayFrameTemplate();

// Whether n is one of the ten split counts.
bool IsSplitCount(int n);

// The draw hook of live video (handle, the frame's pixels, node uid of the
// connection): it finds the play window of the grid created last that shows
// the node uid and draws its record mark (RecordMark.h) on the frame.
void DrawOnVideoCallback(KerrowinHandle handle, KerrowinDrawSurface* surface, intptr_t id);

class CPlayFrame : public CLiveChildDialog, public CPreviewGridView, public IPlayWindowGrid {
 public:
  CPlayFrame();
  ~CPlayFrame() override;

  // The window that receives what the live view asks of the main window,
  // the device tree's icons and the recording engine; each set once.
  void SetLiveViewHost(CLiveViewHost* host) { links_.host = host; }
  void SetChannelStateView(CChannelStateView* view) { links_.channelStates = view; }
  void SetRecordControl(CRecordControl* control) { links_.recordControl = control; }
  void SetCloudStateView(CCloudStateView* view) { links_.cloudStates = view; }
  // The split bar, disabled while a split change switches streams.
  void SetPlaybar(ui::Window* playbar) { playbar_ = playbar; }
  const LiveViewLinks& Links() const override { return links_; }

  // ---- CChannelDropTarget / CPreviewGridView ----
  ui::Window* GetDropWindow() const override;
  int WindowIndexFromPoint(ui::Point screenPoint) const override;
  void OpenInSelectedWindow(std::intptr_t object, int kind) override;
  void CloseAll() override;
  CPlayWindow* GetPlayWindow(int index) override;
  void SelectWindow(int index) override;

  const CPlayWindow* GetPlayWindow(int index) const;
  int GetSelectedIndex() const { return selected_; }
  int GetSplitCount() const override { return splitCount_; }
  void SetSplitCount(int n);
  // Opens the channel of ChannelMng key `channelId` in window `windowIndex`
  // on its stored stream; 1 when it plays there.
  int OpenChannelInWindow(int channelId, int windowIndex);
  void SwapWindows(int from, int to) override;
  bool IsFullScreen() const { return fullScreen_ != 0; }
  void SetFullScreen(bool on);
  bool IsMaximised() const { return maximised_ != 0; }
  void SaveLayout();
  // Opens each channel of the saved layout in its window, but for a channel
  // that a window played before the restore began.
  void RestoreLayout();
  // Stops every window that shows a cloud device (the account signs out).
  void CloseAllP2P() override;
  void CloudSessionLost() override;
  // Where the grid sits in the main view when not full screen.
  void SetNormalRect(const ui::Rect& rect) { normalRect_ = rect; }
  const ui::Rect& NormalRect() const { return normalRect_; }
  int TalkIndex() const { return talkIndex_; }
  int SoundIndex() const { return soundIndex_; }
  CFullScreenDlg& FullScreenHost() { return fullScreenHost_; }

  // ---- what the play windows ask (IPlayWindowGrid) ----
  ui::Window& GridWindow() override { return *this; }
  // Maximises the window over the whole grid (LayoutMaximised), or puts the
  // windows back into their cells.
  void LayoutMaximised(CPlayWindow& window) override;
  void RestoreFromMaximised(CPlayWindow& window) override;
  KerrowinDrawCallback VideoDrawHook() const override { return &DrawOnVideoCallback; }

 protected:
  bool OnInitDialog() override;
  void OnDestroy() override;
  void OnPaint() override;
  bool OnEraseBkgnd(ui::Dc& dc) override;
  void OnSize(ui::UINT type, int cx, int cy) override;

 private:
  friend void DrawOnVideoCallback(KerrowinHandle, KerrowinDrawSurface*, intptr_t);
  // The grid the draw hook searches: the one created last, null once it is
  // destroyed. Only the hook reads it.
  static std::atomic<const CPlayFrame*> drawnGrid_;

  void Relayout(bool splitChanged);
  ui::Rect GridArea() const;
  ui::Rect MaximisedRect() const;
  ui::Rect SelectionRect() const;
  void InvalidateFrameEdges(const ui::Rect& rect);
  void OpenChannel(CIDevice* channel);
  void OpenCloudDevice(CP2PDevice* device);
  ui::LRESULT OnDropP2PDevice(ui::WPARAM wParam, ui::LPARAM lParam);
  void ToggleExclusive(bool talk, bool requesterHasIt, int index);
  ui::LRESULT OnDropChannel(ui::WPARAM wParam, ui::LPARAM lParam);
  ui::LRESULT OnSetSplit(ui::WPARAM wParam, ui::LPARAM lParam);
  ui::LRESULT OnSwitchStreams(ui::WPARAM wParam, ui::LPARAM lParam);

  int fullScreen_ = 0;
  std::array<std::atomic<CPlayWindow*>, kPlayWindowCount> table_{};
  std::array<std::unique_ptr<CPlayWindow>, kPlayWindowCount> windows_;
  int splitCount_ = 4;
  int selected_ = 0;
  int maximised_ = 0;
  CFullScreenDlg fullScreenHost_;
  ui::Rect normalRect_;
  ui::Window* normalParent_ = nullptr;
  int talk_ = 0;
  int talkIndex_ = -1;
  int sound_ = 0;
  int soundIndex_ = -1;
  LiveViewLinks links_;
  ui::Window* playbar_ = nullptr;
};
