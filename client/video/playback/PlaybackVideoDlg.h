#pragma once
// CPlaybackVideoDlg: one pane of the playback page (dialog 142). It plays at
// most one recorded file through the file player of the player library,
// which renders into the pane's video surface (1047); the caption (1001)
// shows the file's name and the right of the title strip the wall-clock time
// of the picture shown.
//
// A pane is empty (no player handle), playing, paused or in frame-step mode;
// stop, the end of the file, reaching the length on the page's timer and a
// new open all end in empty. The bar state a selected pane asks for is 0
// without a file, 2 playing, 3 paused and 7 in frame-step mode. A file that
// played to its end is kept as the pane's ended file, so that Play on the
// bar plays it again from the start; a stop or another file forgets it.
//
// Threads: everything runs on the user-interface thread except
// PlayerMsgCallback, which runs on the player's thread with the pane's window
// handle as its user value and only posts to that handle: the end of the file
// as WM_PLAYBACK_END carrying the player handle (so an end that arrives after
// another file was opened is ignored), a written snapshot as the picture's
// path, which the pane hands on to the main window as WM_CAPTURE_SUCCESS.
// Nothing the callback posts waits, so Stop and Close never wait for it.
#include <cstdint>
#include <memory>
#include <string>

#include "client/controls/ColorStatic.h"
#include "client/video/LiveChildDialog.h"
#include "client/video/VideoArea.h"
#include "outside/lumsett/Lumsett.h"

// What a playback pane asks of the page that holds it: which pane is
// selected, the layout and the maximised pane, the pane with sound, and the
// control bar, which follows the selected pane. The playback page
// (PlaybackMngDlg.h) is that page.
class IPlaybackPaneHost {
 public:
  virtual int GetSelectedIndex() const = 0;
  virtual void SetSelectedIndex(int index) = 0;
  virtual void SelectPane(int index) = 0;
  virtual int GetPaneCount() const = 0;
  virtual void SetLayout(int count) = 0;
  virtual void MaximizePane(int index) = 0;
  virtual void SetMaximized(bool maximized) = 0;
  virtual void SetSoundIndex(int index) = 0;
  // The bar's sound button.
  virtual void ShowBarSound(bool on) = 0;
  // The bar shows a pane with a file (its slider's range 0..length and the
  // pane's state), or a pane without one (state 0, the slider at 0).
  virtual void ShowBarFile(int length, int state) = 0;
  virtual void ShowBarNoFile() = 0;

 protected:
  ~IPlaybackPaneHost() = default;
};

inline constexpr int IDD_PLAYBACK_VIDEO = 142;
inline constexpr int IDC_PLAYBACK_VIDEO = 1047;
inline constexpr int IDC_PLAYBACK_CAPTION = 1001;
// The timer of the page (the slider, each pane's end) and of each pane (its
// time text). A pane's text follows the picture within a tenth of a second:
// read once a second it stayed up to a second behind while playing.
inline constexpr ui::UINT kPlaybackTimerId = 103;
inline constexpr ui::UINT kPlaybackTimerMs = 1000;
inline constexpr ui::UINT kPlaybackTimeTextMs = 100;
// The time text while nothing plays.
inline constexpr char kNoPlaybackTime[] = "0000-00-00 00:00:00";

// Colours of the pane.
inline constexpr ui::COLORREF kPaneBackground = ui::RGB(221, 230, 239);
inline constexpr ui::COLORREF kPaneBorder = ui::RGB(100, 100, 100);

const ui::DialogTemplate& PlaybackVideoTemplate();

class CPlaybackVideoDlg : public CLiveChildDialog {
 public:
  // Posted by the player's thread: a snapshot was written (payload: its path).
  static constexpr ui::UINT kSnapshotWrittenMessage = ui::WM_APP + 0x106;

  explicit CPlaybackVideoDlg(IPlaybackPaneHost& page);
  ~CPlaybackVideoDlg() override;

  void SetIndex(int index) { index_ = index; }
  int GetIndex() const { return index_; }

  // Opens and plays a file; 0, or -1 when the path is empty or the player
  // cannot open it or give its length (the pane is then empty).
  int OpenFile(const std::string& path, std::int64_t startTime);
  // Reset, then OpenFile (its result is not passed on).
  void ReopenFile(const std::string& path, std::int64_t startTime);
  // Stops and releases the player (only when a file is open): sound off,
  // picture cleared, timer stopped, callback cleared, stop, close.
  void CloseFile();
  // Every flag, the handle, length and speed to 0, path empty, no time.
  void Reset();
  // CloseFile then Reset, when a file is open.
  void StopPlayback();
  // The file played to its end: StopPlayback, the file kept as the ended
  // file, and a selected pane's bar back to its state without a file.
  void EndOfFile();
  // Whether the pane is empty after a file that played to its end, and that
  // file (its path and start time).
  bool CanReplay() const { return handle_ == 0 && !endedPath_.empty(); }
  const std::string& GetEndedPath() const { return endedPath_; }
  std::int64_t GetEndedStartTime() const { return endedStartTime_; }

  void Pause();
  void Resume();
  void Seek(std::uint32_t seconds);
  void ApplySpeed(int speed);
  void SlowDown();
  void SpeedUp();
  // The next single picture; the first step of a run enters frame-step mode.
  void StepFrame();
  // Sound on or off in this pane (the page keeps which pane has it).
  void ToggleSound();
  // A JPEG of the picture shown under the capture folder's "Playback" day folder.
  void Snapshot();
  // Makes this the selected pane; the bar follows its state.
  void Select();
  void ToggleMaximize();
  // With a handle and a picture shown: the wall-clock time start + position.
  void UpdateTimeText();
  void SetTimeText(const std::string& text);

  // The player's position in seconds; 0 without a handle or when it gives none.
  std::uint32_t QueryPosition() const;
  // The bar state this pane asks for: 0, 2, 3 or 7.
  int BarState() const;

  bool HasFile() const { return handle_ != 0; }
  LumsettHandle GetHandle() const { return handle_; }
  bool IsOpen() const { return open_ != 0; }
  bool IsPaused() const { return paused_ != 0; }
  bool IsFrameStep() const { return frameStep_ != 0; }
  bool HasSound() const { return sound_ != 0; }
  bool IsMaximized() const { return maximized_ != 0; }
  std::uint32_t GetLength() const { return length_; }
  const std::string& GetPath() const { return path_; }
  int GetSpeed() const { return speed_; }
  std::int64_t GetStartTime() const { return startTime_; }
  const std::string& GetTimeText() const { return timeText_; }
  const ui::Rect& GetLayoutRect() const { return layoutRect_; }
  void SetLayoutRect(const ui::Rect& rect) { layoutRect_ = rect; }
  const ui::Rect& GetTimeRect() const { return timeRect_; }
  CVideoArea& GetSurface() { return surface_; }
  CColorStatic& GetCaption() { return caption_; }

  // The player's message callback (user value: the pane's window handle).
  static void PlayerMsgCallback(LumsettHandle handle, int message, std::intptr_t parameter, std::intptr_t user);

 protected:
  bool OnInitDialog() override;
  bool OnEraseBkgnd(ui::Dc& dc) override;
  void OnSize(ui::UINT type, int cx, int cy) override;
  void OnPaint() override;
  void OnLButtonDown(ui::UINT flags, ui::Point point) override;
  void OnLButtonDblClk(ui::UINT flags, ui::Point point) override;
  void OnTimer(ui::UINT id) override;
  void OnDestroy() override;

 private:
  void OnPlaybackEnd(LumsettHandle handle);
  void OnSnapshotWritten();
  void Layout();
  // Releases the player as CloseFile does, whatever the open flag.
  void ReleasePlayer();

  IPlaybackPaneHost& page_;
  CVideoArea surface_;  // transparent to the mouse: clicks on the picture reach the pane
  CColorStatic caption_;

  int maximized_ = 0;
  int index_ = -1;
  ui::Rect layoutRect_;
  ui::Rect timeRect_;
  std::string timeText_ = kNoPlaybackTime;
  LumsettHandle handle_ = 0;
  int paused_ = 0;
  int frameStep_ = 0;
  int open_ = 0;
  int sound_ = 0;
  std::uint32_t length_ = 0;
  std::string path_;
  int speed_ = 0;
  std::int64_t startTime_ = 0;  // seconds since 1970-01-01 UTC
  // The file that last played to its end here; empty once stopped or replaced.
  std::string endedPath_;
  std::int64_t endedStartTime_ = 0;
  // The sink handed to the player, kept alive until the player lets go of it.
  std::shared_ptr<platform::media::VideoSink> playingSink_;
};
