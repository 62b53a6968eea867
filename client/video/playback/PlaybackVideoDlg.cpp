/*
 * Plays one recorded file in a pane and keeps the page's bar in step with it. OpenFile takes a
 * player handle, and nearly every later action tests that handle first. CloseFile gives the player
 * back, Reset clears what is remembered of the file, and StopPlayback runs the two in that order.
 * The player's own thread reaches the pane only through posted messages, which the handlers mapped
 * in the constructor turn into calls on the window's thread. A tenth-of-a-second timer runs from
 * open to close and refreshes the time text.
 */
#include "client/video/playback/PlaybackVideoDlg.h"

#include <cstdio>
#include <optional>

#include "client/devices/app/AppFolders.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/stores/DriveMap.h"
#include "client/devices/files/SnapshotTree.h"
#include "client/devices/base/WindowMessages.h"
#include "client/video/DialogTemplates.h"
#include "platform/msg/MessagePayload.h"
#include "platform/sys/Clock.h"
#include "platform/sys/SystemPath.h"
#include "platform/sys/TextLimit.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"

namespace {

constexpr int kPaneTitleHeight = 14;
constexpr int kPaneTitleEnd = 5;  // the strip's ends are copied, its middle stretched

// The title strip, loaded once for every pane; null when it cannot be loaded.
const ui::Bitmap& PaneTitleStrip() {
  // A failed load is kept as well and not tried again, so OnPaint tests for a null strip each
  // time.
  static const ui::Bitmap strip = ui::Bitmap::Load(ui::SkinPath("Playback\\Title.bmp").string());
  return strip;
}

// The caption's and the time's font: small enough for the 12-pixel strip.
const ui::Font& PaneTitleFont() {
  static const ui::Font font = ui::Font::Create(-10, 0, ui::FW_NORMAL, false, false, "宋体");
  return font;
}

}  // namespace

const ui::DialogTemplate& PlaybackVideoTemplate() {
  static const ui::DialogTemplate kTemplate = PlainDialogTemplate(IDD_PLAYBACK_VIDEO, "IDD_DLG_PLAYBACK_VIDEO",
                                                                  {0, 0, 200, 150}, ui::WS_CHILD | ui::WS_CLIPCHILDREN);
  return kTemplate;
}

CPlaybackVideoDlg::CPlaybackVideoDlg(IPlaybackPaneHost& page) : CLiveChildDialog(PlaybackVideoTemplate()), page_(page) {
  MapMessage(WM_PLAYBACK_END, [this](ui::WPARAM wParam, ui::LPARAM) {
    OnPlaybackEnd(static_cast<LumsettHandle>(wParam));
    return ui::LRESULT{0};
  });
  MapMessage(kSnapshotWrittenMessage, [this](ui::WPARAM, ui::LPARAM) {
    OnSnapshotWritten();
    return ui::LRESULT{0};
  });
}

CPlaybackVideoDlg::~CPlaybackVideoDlg() {
  // The window has to go while this class's overrides can still be called: OnDestroy is what stops
  // the playback, and from the base destructor the call would no longer reach it.
  DestroyWindow();
  // A player the window's end did not stop (it never existed) goes now,
  // before the sink it renders into.
  if (handle_ != 0) ReleasePlayer();
}

bool CPlaybackVideoDlg::OnInitDialog() {
  CLiveChildDialog::OnInitDialog();
  // The rectangles given here are provisional; Layout replaces them once both children exist.
  surface_.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {1, kPaneTitleHeight, 100, 100}, this, IDC_PLAYBACK_VIDEO);
  caption_.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::SS_LEFT, {10, 1, 60, 13}, this, IDC_PLAYBACK_CAPTION);
  caption_.SetTextColor(ui::RGB(255, 255, 255));
  caption_.SetFont(PaneTitleFont());
  Layout();
  return true;
}

// --- files ------------------------------------------------------------------------

int CPlaybackVideoDlg::OpenFile(const std::string& path, std::int64_t startTime) {
  // An empty path is refused before the current file is touched, so that file plays on. A failure
  // further down finds the old file already closed.
  if (path.empty()) return -1;
  if (handle_ != 0) CloseFile();
  LumsettHandle handle = 0;
  if (LumsettOpenFile(path.c_str(), &handle) != LUMSETT_OK) return -1;
  handle_ = handle;
  // The callback gets the window handle and not this object, so a late call can do no more than
  // post. It is set before LumsettPlay so that nothing reported early in playback is missed.
  LumsettSetMsgCallback(handle_, &CPlaybackVideoDlg::PlayerMsgCallback, GetSafeHwnd());
  std::uint32_t length = 0;
  if (LumsettGetLength(handle_, &length) != LUMSETT_OK) {
    // CloseFile would return at once here because open_ is still 0, so the player is released
    // directly.
    ReleasePlayer();
    return -1;
  }
  LumsettCall33(handle_, 0);
  length_ = length;
  open_ = 1;
  path_ = path;
  startTime_ = startTime;
  caption_.SetWindowText(std::string(platform::sys::SystemFileName(path)));
  playingSink_ = surface_.Sink();
  LumsettPlay(handle_, playingSink_.get());
  // CloseFile puts speed_ back to 0, but SlowDown and SpeedUp change it even without a player;
  // whatever it holds now applies to the new file.
  LumsettSetSpeed(handle_, speed_);
  SetTimer(kPlaybackTimerId, kPlaybackTimeTextMs);
  return 0;
}

// The path must not refer to this pane's own path_ or endedPath_: Reset clears both before
// OpenFile reads it.
void CPlaybackVideoDlg::ReopenFile(const std::string& path, std::int64_t startTime) {
  Reset();
  OpenFile(path, startTime);
}

void CPlaybackVideoDlg::ReleasePlayer() {
  if (handle_ != 0) {
    // The callback goes first so that the stop posts nothing more to the pane. The sink is let go
    // last, after the close, because the player renders into it until then.
    LumsettSetMsgCallback(handle_, nullptr, GetSafeHwnd());
    LumsettStop(handle_);
    LumsettCloseFile(handle_);
  }
  handle_ = 0;
  playingSink_.reset();
}

void CPlaybackVideoDlg::CloseFile() {
  if (open_ == 0) return;
  // ToggleSound needs the handle, so the sound goes off before the release; this also sets the
  // page's sound index to -1.
  if (sound_ != 0) ToggleSound();
  KillTimer(kPlaybackTimerId);
  ReleasePlayer();
  // After the stop, so no picture of the file comes back.
  surface_.ClearFrame();
  surface_.Invalidate();
  open_ = 0;
  speed_ = 0;
  caption_.SetWindowText("");
}

void CPlaybackVideoDlg::Reset() {
  // A player still held is stopped first: dropping its handle would leave it
  // playing into the surface with nobody to stop it.
  if (open_ != 0) {
    CloseFile();
  } else if (handle_ != 0) {
    ReleasePlayer();
  }
  // Only what belongs to the file is cleared. index_ and maximized_ describe the pane's place on
  // the page and outlive it.
  open_ = 0;
  paused_ = 0;
  frameStep_ = 0;
  sound_ = 0;
  handle_ = 0;
  length_ = 0;
  speed_ = 0;
  path_.clear();
  endedPath_.clear();
  endedStartTime_ = 0;
  timeText_ = kNoPlaybackTime;
  if (IsWindow()) InvalidateRect(&timeRect_);
}

void CPlaybackVideoDlg::StopPlayback() {
  if (open_ == 0) return;
  CloseFile();
  Reset();
}

void CPlaybackVideoDlg::OnPlaybackEnd(LumsettHandle handle) {
  // The end of a file this pane no longer plays (another was opened while
  // the message travelled) is not this file's end.
  if (handle == 0 || handle != handle_) return;
  EndOfFile();
}

void CPlaybackVideoDlg::EndOfFile() {
  if (open_ == 0) return;
  // Copied first, because StopPlayback ends in Reset, which empties path_ and endedPath_. For the
  // same reason the ended file is stored only after the stop.
  std::string path = path_;
  const std::int64_t startTime = startTime_;
  StopPlayback();
  endedPath_ = std::move(path);
  endedStartTime_ = startTime;
  // The bar follows only the selected pane; it would otherwise stay on
  // "playing" with controls that act on nothing.
  if (page_.GetSelectedIndex() == index_) page_.ShowBarNoFile();
}

// --- transport --------------------------------------------------------------------

void CPlaybackVideoDlg::Pause() {
  if (handle_ == 0) return;
  LumsettPause(handle_, 1);
  paused_ = 1;
  // The picture that stays is the one the text names from now on.
  UpdateTimeText();
}

void CPlaybackVideoDlg::Resume() {
  if (handle_ == 0) return;
  LumsettPause(handle_, 0);
  paused_ = 0;
}

void CPlaybackVideoDlg::Seek(std::uint32_t seconds) {
  if (handle_ != 0) LumsettSeek(handle_, seconds);
}

void CPlaybackVideoDlg::ApplySpeed(int speed) {
  // A speed out of range is ignored, and speed_ is not updated here; the callers keep it
  // themselves.
  if (handle_ != 0 && speed >= LUMSETT_SPEED_MIN && speed <= LUMSETT_SPEED_MAX) LumsettSetSpeed(handle_, speed);
}

void CPlaybackVideoDlg::SlowDown() {
  // At the limit speed_ stays as it is and the same speed is sent again.
  if (speed_ > LUMSETT_SPEED_MIN) --speed_;
  ApplySpeed(speed_);
}

void CPlaybackVideoDlg::SpeedUp() {
  if (speed_ < LUMSETT_SPEED_MAX) ++speed_;
  ApplySpeed(speed_);
}

void CPlaybackVideoDlg::StepFrame() {
  if (handle_ == 0) return;
  if (frameStep_ == 0) {
    // The first step lifts a pause, in the player and in the flag. BarState tests paused_ before
    // frameStep_, so a flag left at 1 would show 3 instead of 7.
    if (paused_ != 0) {
      LumsettPause(handle_, 0);
      paused_ = 0;
    }
    frameStep_ = 1;
  }
  LumsettStepFrame(handle_);
}

void CPlaybackVideoDlg::ToggleSound() {
  // Only the bar's button depends on the selection. The page's sound index changes for an
  // unselected pane too.
  const bool selected = page_.GetSelectedIndex() == index_;
  if (sound_ == 0) {
    LumsettSoundOn(handle_);
    if (selected) page_.ShowBarSound(true);
    page_.SetSoundIndex(index_);
  } else {
    LumsettSoundOff(handle_);
    if (selected) page_.ShowBarSound(false);
    page_.SetSoundIndex(-1);
  }
  sound_ = sound_ == 0 ? 1 : 0;
}

void CPlaybackVideoDlg::Snapshot() {
  // One reading of the clock names both the folder and the file, so a snapshot taken at midnight
  // cannot land in one day's folder under the next day's time.
  const platform::sys::LocalTime now = platform::sys::ProcessClock().LocalNow();
  const AppConfig& config = GetAppServices().Config();
  const std::string root(platform::sys::FieldText(config.Capture, sizeof config.Capture));
  const std::string file = PlaybackSnapshotFile(PlaybackSnapshotFolder(root, now), now);
  // The capture folder is a drive-letter path; without a mapped drive there
  // is no place on disk for the picture.
  const std::optional<std::filesystem::path> mapped = MapDrivePath(file);
  if (!mapped) return;
  CreateDirectoryPath(mapped->string());
  // The success notice does not come from here: it follows when the player reports the written
  // file and OnSnapshotWritten runs.
  LumsettSnapshot(handle_, mapped->c_str(), 0);
}

void CPlaybackVideoDlg::OnSnapshotWritten() {
  platform::msg::Message* message = CurrentMessage();
  if (message == nullptr) return;
  // The handler takes ownership of the text, so each early return below frees it.
  std::unique_ptr<std::string> path = message->TakePayload<std::string>();
  if (!path) return;
  ui::Window* main = ui::Application::GetMainWindow();
  if (main == nullptr) return;  // the path is freed here
  // Read before the move empties path. The string object itself stays where it is, so the pointer
  // holds for as long as the payload does.
  const auto text = reinterpret_cast<ui::LPARAM>(path->c_str());
  main->PostMessage(WM_CAPTURE_SUCCESS, 0, text, platform::msg::MakePayload(std::move(path)));
}

void CPlaybackVideoDlg::PlayerMsgCallback(LumsettHandle handle, int message, std::intptr_t parameter,
                                          std::intptr_t user) {
  const auto pane = static_cast<ui::HWND>(user);
  if (message == LUMSETT_MSG_END_OF_FILE) {
    ui::PostMessage(pane, WM_PLAYBACK_END, static_cast<ui::WPARAM>(handle), 0);
  } else if (message == LUMSETT_MSG_SNAPSHOT_WRITTEN && parameter != 0) {
    // The text lives during the call only: it travels as a copy.
    auto path = std::make_unique<std::string>(reinterpret_cast<const char*>(parameter));
    ui::PostMessage(pane, kSnapshotWrittenMessage, static_cast<ui::WPARAM>(handle), 0,
                    platform::msg::MakePayload(std::move(path)));
  }
}

// --- selection and time -----------------------------------------------------------

int CPlaybackVideoDlg::BarState() const {
  if (!HasFile()) return 0;
  // Order matters: a pane paused during frame stepping reports 3, not 7.
  if (paused_ != 0) return 3;
  if (frameStep_ != 0) return 7;
  return 2;
}

void CPlaybackVideoDlg::Select() {
  // The selection moves first, then the bar is filled from this pane, even if it was selected
  // already.
  page_.SelectPane(index_);
  if (HasFile()) {
    page_.ShowBarFile(static_cast<int>(length_), BarState());
  } else {
    page_.ShowBarNoFile();
  }
}

void CPlaybackVideoDlg::ToggleMaximize() {
  maximized_ = maximized_ == 0 ? 1 : 0;
  if (maximized_ != 0) {
    page_.SetMaximized(true);
    page_.MaximizePane(index_);
  } else {
    page_.SetMaximized(false);
    page_.SetLayout(page_.GetPaneCount());
    // Set after the grid is back, so the pane that was maximised is the selected one whatever
    // SetLayout did to the selection.
    page_.SetSelectedIndex(index_);
  }
}

std::uint32_t CPlaybackVideoDlg::QueryPosition() const {
  std::uint32_t seconds = 0;
  // A failed query counts as 0, the same value as the first second of a file; UpdateTimeText tells
  // the two apart by asking for the shown frame.
  if (handle_ != 0 && LumsettGetPosition(handle_, &seconds) != LUMSETT_OK) seconds = 0;
  return seconds;
}

void CPlaybackVideoDlg::UpdateTimeText() {
  if (handle_ == 0) return;
  const std::uint32_t position = QueryPosition();
  if (position == 0) {
    // The first second of the file, or no picture yet: only a picture shown
    // has a time (after a seek back the old text would name another one).
    LumsettPlayInfo info{};
    if (LumsettGetPlayInfo(handle_, &info) != LUMSETT_OK || info.shownFrame < 0) return;
  }
  // The sum is in seconds and the clock call takes milliseconds: start 1000 and position 65 give
  // 1065000. The 64-bit start time keeps the product from overflowing 32 bits.
  const platform::sys::LocalTime t = platform::sys::ToLocalTime((startTime_ + position) * 1000);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  SetTimeText(text);
}

void CPlaybackVideoDlg::SetTimeText(const std::string& text) {
  // The timer fires ten times a second while the text changes about once at normal speed, so most
  // calls end here without a repaint.
  if (text == timeText_) return;
  timeText_ = text;
  if (IsWindow()) InvalidateRect(&timeRect_);
}

void CPlaybackVideoDlg::OnTimer(ui::UINT id) {
  if (id == kPlaybackTimerId) {
    UpdateTimeText();
    return;
  }
  CLiveChildDialog::OnTimer(id);
}

// --- window -----------------------------------------------------------------------

void CPlaybackVideoDlg::OnLButtonDown(ui::UINT flags, ui::Point point) {
  if (surface_.IsWindow()) {
    ui::Point screen = point;
    ClientToScreen(screen);
    // Compared in screen coordinates. A click on the title strip, above y = 14, does not select
    // the pane, whereas a double click anywhere in it maximises.
    if (surface_.GetWindowRect().Contains(screen)) Select();
  }
  CLiveChildDialog::OnLButtonDown(flags, point);
}

void CPlaybackVideoDlg::OnLButtonDblClk(ui::UINT flags, ui::Point point) {
  ToggleMaximize();
  CLiveChildDialog::OnLButtonDblClk(flags, point);
}

bool CPlaybackVideoDlg::OnEraseBkgnd(ui::Dc& dc) {
  dc.FillSolidRect(GetClientRect(), kPaneBackground);
  return true;
}

void CPlaybackVideoDlg::OnSize(ui::UINT type, int cx, int cy) {
  CLiveChildDialog::OnSize(type, cx, cy);
  Layout();
}

void CPlaybackVideoDlg::Layout() {
  const ui::Rect r = GetClientRect();
  // In a pane 400 by 300 the time takes x 280 to 395, the caption x 10 to 250, and the picture is
  // 398 by 285 at (1, 14), which leaves one pixel free at the right and bottom.
  timeRect_ = ui::Rect{r.right - 120, r.top + 1, r.right - 5, r.top + 13};
  // A size message can come before OnInitDialog has made the children; the time's rectangle is set
  // by then, the rest waits.
  if (!surface_.IsWindow()) return;
  caption_.MoveWindow(r.left + 10, r.top + 1, (r.right - 150) - (r.left + 10), 12);
  surface_.MoveWindow(r.left + 1, r.top + kPaneTitleHeight, r.Width() - 2, r.Height() - 15);
}

void CPlaybackVideoDlg::OnPaint() {
  ui::PaintDc dc(*this);
  const ui::Rect r = GetClientRect();
  const ui::Brush border = ui::Brush::Solid(kPaneBorder);
  dc.FrameRect(r, border);
  dc.FrameRect(ui::Rect{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, border);

  const ui::Bitmap& strip = PaneTitleStrip();
  // A strip of 10 pixels or less would have no middle to stretch. One 60 wide gives source columns
  // 5 to 55.
  if (!strip.IsNull() && strip.Width() > 2 * kPaneTitleEnd) {
    const int h = strip.Height();
    dc.DrawImage(strip, ui::Rect{r.left, r.top, r.left + kPaneTitleEnd, r.top + h}, ui::Rect{0, 0, kPaneTitleEnd, h});
    dc.DrawImage(strip, ui::Rect{r.right - kPaneTitleEnd, r.top, r.right, r.top + h},
                 ui::Rect{strip.Width() - kPaneTitleEnd, 0, strip.Width(), h});
    dc.DrawImage(strip, ui::Rect{r.left + kPaneTitleEnd, r.top, r.right - 2, r.top + kPaneTitleHeight},
                 ui::Rect{kPaneTitleEnd, 0, strip.Width() - kPaneTitleEnd, h});
  }

  dc.SetBkMode(ui::TRANSPARENT);
  dc.SetTextColor(ui::RGB(255, 255, 255));
  const ui::Font old = dc.SelectFont(PaneTitleFont());
  // A pane that plays nothing shows no time (all zeros read as a date).
  if (timeText_ != kNoPlaybackTime) {
    dc.DrawText(timeText_, timeRect_, ui::DT_RIGHT | ui::DT_VCENTER | ui::DT_SINGLELINE | ui::DT_NOPREFIX);
  }
  dc.SelectFont(old);

  if (handle_ != 0) {
    LumsettRefresh(handle_);
    LumsettRefresh(handle_);
  }
}

void CPlaybackVideoDlg::OnDestroy() {
  // Stopped before the base class handles the message, while the timer, the caption and the
  // surface still have their windows.
  StopPlayback();
  CLiveChildDialog::OnDestroy();
}
