/*
 * Turns buttons and slider messages into calls on the page's selected pane and mirrors that pane's
 * state on the controls. One table ties each button to its skin, tip and command, and creation,
 * lookup and command mapping all read it. Most commands change the pane first and then update the
 * bar from it, through SetState or the speed label. A slider change seeks in the pane and raises a
 * flag that keeps the page's timer off the slider until the final slider message lowers it.
 */
#include "client/video/playback/PlaybackControlBarDlg.h"

#include <algorithm>
#include <cstdio>

#include "client/controls/DialogSupport.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/base/WindowMessages.h"
#include "client/video/DialogTemplates.h"
#include "client/video/playback/PlaybackStartTime.h"
#include "client/video/playback/RecFileSearchDlg.h"
#include "data/ArtManifest.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"

namespace {

// Where the search and step buttons stand (dialog units); the layout moves
// only the others.
constexpr ui::DluRect kSearchPlace{20, 3, 20, 20};
constexpr ui::DluRect kStepPlace{20, 3, 20, 20};
constexpr int kSliderHeight = 15;

// Which buttons each bar state enables, in the order Stop, Slow, Play, Step,
// Fast, Pause, Capture, Audio.
constexpr int kStateButtons[] = {IDC_PB_STOP, IDC_PB_SLOW,  IDC_PB_PLAY,    IDC_PB_FRAME,
                                 IDC_PB_FAST, IDC_PB_PAUSE, IDC_PB_CAPTURE, IDC_PB_AUDIO};

// Returns eight 0/1 flags parallel to kStateButtons, or null for a state without a set. State 3
// gives 1, 0, 1, 0, 0, 0, 1, 0, so Stop, Play and Capture are live and the other five are
// disabled.
const int* EnabledButtons(int state) {
  // These arrays are static because the caller gets a pointer into them.
  static constexpr int kNoFile[] = {0, 0, 0, 0, 0, 0, 0, 0};
  static constexpr int kPlaying[] = {1, 1, 0, 1, 1, 1, 1, 1};
  static constexpr int kPaused[] = {1, 0, 1, 0, 0, 0, 1, 0};
  static constexpr int kFrameStep[] = {1, 0, 0, 1, 0, 1, 1, 1};
  switch (state) {
    case 0:
    case 8:
    case 9:
      return kNoFile;
    case 2:
    case 4:
    case 5:
      return kPlaying;
    case 3:
      return kPaused;
    case 7:
      return kFrameStep;
    default:
      return nullptr;
  }
}

}  // namespace

const ui::DialogTemplate& PlaybackControlBarTemplate() {
  static const ui::DialogTemplate kTemplate = PlainDialogTemplate(
      IDD_PLAYBACK_CONTROLBAR, "IDD_DLG_PLAYBACK_CONTROLBAR", {0, 0, 600, 25}, ui::WS_CHILD | ui::WS_CLIPCHILDREN);
  return kTemplate;
}

const std::array<CPlaybackControlBarDlg::ButtonInfo, 11>& CPlaybackControlBarDlg::Buttons() {
  using Bar = CPlaybackControlBarDlg;
  // Entry i belongs to buttons_[i], so the order here fixes which button object carries which id.
  // A null tip key leaves the button without a tool tip.
  static const std::array<ButtonInfo, 11> kButtons = {{
      {IDC_PB_STOP, "Playback\\Stop.png", "IDS_STOP", &Bar::OnStop},
      {IDC_PB_SLOW, "Playback\\Slow.png", "IDS_SLOW", &Bar::OnSlow},
      {IDC_PB_PLAY, "Playback\\Play.png", "IDS_PLAY", &Bar::OnPlay},
      {IDC_PB_FRAME, "Playback\\Frame.png", nullptr, &Bar::OnStep},
      {IDC_PB_FAST, "Playback\\Fast.png", "IDS_FAST", &Bar::OnFast},
      {IDC_PB_OPENFILE, "Playback\\OpenFile.png", nullptr, &Bar::OnOpenFile},
      {IDC_PB_CAPTURE, "Playback\\Capture.png", "IDS_CAPTURE", &Bar::OnCapture},
      {IDC_PB_AUDIO, "Playback\\Audio.png", "IDS_AUDIO", &Bar::OnAudio},
      {IDC_PB_PAUSE, "Playback\\Pause.png", "IDS_PAUSE", &Bar::OnPause},
      {IDC_PB_PLAYLIST, "Playback\\FullScreen.png", nullptr, &Bar::OnPlaylist},
      {IDC_PB_SEARCH, "Playback\\RecSearch.png", "IDS_SEARCH", &Bar::OnSearch},
  }};
  return kButtons;
}

CPlaybackControlBarDlg::CPlaybackControlBarDlg(IPlaybackBarHost& page)
    : CLiveChildDialog(PlaybackControlBarTemplate()), page_(page) {
  MapMessage(WM_SLIDER_POSCHANGED, &CPlaybackControlBarDlg::OnSliderPosChanged);
  MapMessage(WM_SLIDER_POSFINAL, &CPlaybackControlBarDlg::OnSliderPosFinal);
  MapMessage(WM_SLIDER_MOVING, &CPlaybackControlBarDlg::OnSliderMoving);
}

// The window goes while the buttons, label and slider are still alive; they are members and end
// before the base destructor runs.
CPlaybackControlBarDlg::~CPlaybackControlBarDlg() { DestroyWindow(); }

// Searches the table by id. Callers must pass an id from the table, since any other id yields the
// last button.
CPngButton& CPlaybackControlBarDlg::Button(int id) {
  const auto& infos = Buttons();
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (infos[i].id == id) return buttons_[i];
  }
  return buttons_.back();
}

bool CPlaybackControlBarDlg::OnInitDialog() {
  CLiveChildDialog::OnInitDialog();
  AppServices& app = GetAppServices();
  const auto& infos = Buttons();
  for (std::size_t i = 0; i < infos.size(); ++i) {
    const ButtonInfo& info = infos[i];
    CPngButton& button = buttons_[i];
    // The starting position hardly matters, but the size does: Layout reads the Stop button's
    // pixel size back and gives it to the whole row.
    const ui::Rect place = MapDialogRect(info.id == IDC_PB_FRAME ? kStepPlace : kSearchPlace);
    button.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::BS_OWNERDRAW, place, this, info.id);
    button.LoadPng(ui::SkinPath(info.skin).string());
    if (info.tooltip != nullptr) button.SetTooltip(app.GetString("TIP_STRING", info.tooltip).c_str());
    // A copy for the lambda, which runs long after this turn of the loop has ended.
    const auto command = info.command;
    MapCommand(info.id, [this, command] { (this->*command)(); });
  }
  speed_.Create("1X", ui::WS_CHILD | ui::WS_VISIBLE | ui::SS_CENTER | ui::SS_CENTERIMAGE, {0, 0, 50, 30}, this,
                IDC_PB_SPEED);
  slider_.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {0, 0, 100, kSliderHeight}, this, IDC_PB_SLIDER);
  slider_.SetBitmapChannel(art::res::kBitmapSliderChannel, art::res::kBitmapSliderChannelActive, false);
  slider_.SetBitmapThumb(art::res::kBitmapSliderThumb, art::res::kBitmapSliderThumbActive, true);
  slider_.SetDrawFocusRect(false);
  slider_.SetRange(0, 100);
  slider_.SetPos(0);
  slider_.SetMargins(2, 3, 2, 0);
  slider_.Enable(true);
  slider_.SetToolTipText("");
  for (int hidden : {IDC_PB_FRAME, IDC_PB_PLAYLIST, IDC_PB_OPENFILE}) Button(hidden).ShowWindow(ui::SW_HIDE);
  Layout();
  return true;
}

void CPlaybackControlBarDlg::OnSize(ui::UINT type, int cx, int cy) {
  CLiveChildDialog::OnSize(type, cx, cy);
  Layout();
}

void CPlaybackControlBarDlg::Layout() {
  CPngButton& stop = Button(IDC_PB_STOP);
  // A size message can arrive before the controls are made; OnInitDialog calls Layout itself once
  // they are.
  if (!stop.IsWindow() || !speed_.IsWindow() || !slider_.IsWindow()) return;
  const ui::Rect client = GetClientRect();
  const ui::Rect stopRect = stop.GetWindowRect();
  const int w = stopRect.Width();
  const int h = stopRect.Height();
  const int y = (client.Height() - h) / 2;
  const int order[] = {IDC_PB_STOP,    IDC_PB_SLOW,  IDC_PB_PLAY,     IDC_PB_PAUSE,    IDC_PB_FAST,
                       IDC_PB_CAPTURE, IDC_PB_AUDIO, IDC_PB_PLAYLIST, IDC_PB_OPENFILE, IDC_PB_SPEED};
  int labelRight = 0;
  for (int i = 0; i < 10; ++i) {
    // Slots are w + 3 apart. With w = 30, Stop stands at 130, Slow at 163 and the speed label (i =
    // 9) at 427, ending at 477. The hidden playlist and open-file buttons keep their slots, which
    // leaves a gap before the label.
    const int x = 100 + (i + 1) * w + 3 * i;
    if (order[i] == IDC_PB_SPEED) {
      speed_.MoveWindow(x, y, w + 20, h);
      labelRight = x + w + 20;
    } else {
      Button(order[i]).MoveWindow(x, y, w, h);
    }
  }
  const int sliderX = labelRight + 50;
  // With the label ending at 477 the slider starts at 527. A bar 800 wide leaves it 273 pixels,
  // and one narrower than 527 leaves it 0 instead of a negative width.
  slider_.MoveWindow(sliderX, (client.Height() - kSliderHeight) / 2, std::max(0, client.right - sliderX),
                     kSliderHeight);
  // The search button keeps its place, centred on the bar's height.
  CPngButton& search = Button(IDC_PB_SEARCH);
  const ui::Rect searchRect = MapDialogRect(kSearchPlace);
  search.MoveWindow(searchRect.left, (client.Height() - search.GetWindowRect().Height()) / 2,
                    search.GetWindowRect().Width(), search.GetWindowRect().Height());
}

bool CPlaybackControlBarDlg::OnEraseBkgnd(ui::Dc& dc) {
  dc.FillSolidRect(GetClientRect(), kPlaybackBarBackground);
  return true;
}

void CPlaybackControlBarDlg::SetState(int state) {
  state_ = state;
  // Speed, sound and replay are read from the pane, so a caller must change the pane before it
  // calls this.
  CPlaybackVideoDlg& pane = page_.SelectedPane();
  ShowSpeed(pane.GetSpeed());
  Button(IDC_PB_AUDIO).SetCheck(pane.HasSound());
  const int* enabled = EnabledButtons(state);
  // States such as 1 and 6 have no set of flags and leave the buttons as they were.
  if (enabled == nullptr) return;
  for (std::size_t i = 0; i < std::size(kStateButtons); ++i) {
    Button(kStateButtons[i]).EnableWindow(enabled[i] != 0);
  }
  // A pane whose file played to its end plays it again on Play.
  if (pane.CanReplay()) Button(IDC_PB_PLAY).EnableWindow(true);
  if (state == 7) Button(IDC_PB_FRAME).SetCheck(true);
}

void CPlaybackControlBarDlg::ShowSpeed(int speed) {
  static constexpr const char* kTexts[] = {"1/8X", "1/4X", "1/2X", "1X", "2X", "4X", "8X"};
  // Also guards the array index below: speed -3 reads entry 0, 0 reads entry 3 (1X) and 3 reads
  // entry 6.
  if (speed < LUMSETT_SPEED_MIN || speed > LUMSETT_SPEED_MAX) return;
  speed_.SetWindowText(kTexts[speed - LUMSETT_SPEED_MIN]);
}

// --- commands -------------------------------------------------------------------

void CPlaybackControlBarDlg::OnStop() {
  // Stopped first, so that SetState sees the pane as it is after the stop.
  page_.SelectedPane().StopPlayback();
  SetState(8);
}

void CPlaybackControlBarDlg::OnPlay() {
  CPlaybackVideoDlg& pane = page_.SelectedPane();
  if (pane.CanReplay()) {
    // Copies: the open forgets the ended file.
    const std::string path = pane.GetEndedPath();
    const std::int64_t startTime = pane.GetEndedStartTime();
    // The page sets the slider's range and the bar's state from the outcome, so no SetState
    // follows here.
    page_.PlayFileInSelectedPane(path, startTime);
    return;
  }
  // Without a file there is nothing to resume, and "playing" would be a lie.
  if (!pane.HasFile()) return;
  pane.Resume();
  SetState(2);
}

void CPlaybackControlBarDlg::OnPause() {
  page_.SelectedPane().Pause();
  SetState(3);
}

void CPlaybackControlBarDlg::OnSlow() {
  CPlaybackVideoDlg& pane = page_.SelectedPane();
  pane.SlowDown();
  // Read back from the pane, so the label shows the speed it reports and not an assumed step.
  ShowSpeed(pane.GetSpeed());
}

void CPlaybackControlBarDlg::OnFast() {
  CPlaybackVideoDlg& pane = page_.SelectedPane();
  pane.SpeedUp();
  ShowSpeed(pane.GetSpeed());
}

void CPlaybackControlBarDlg::OnStep() { page_.SelectedPane().StepFrame(); }

void CPlaybackControlBarDlg::OnCapture() { page_.SelectedPane().Snapshot(); }

void CPlaybackControlBarDlg::OnAudio() {
  // One pane has sound at most: the pane that has it gives it up first.
  const int soundPane = page_.GetSoundIndex();
  // With sound in pane 2 and pane 0 selected, pane 2 is toggled and then pane 0. With sound
  // already in pane 0, only the second toggle runs and silences it.
  if (soundPane != -1 && soundPane != page_.GetSelectedIndex()) page_.Pane(soundPane).ToggleSound();
  page_.SelectedPane().ToggleSound();
}

void CPlaybackControlBarDlg::OnPlaylist() { page_.TogglePlaylist(); }

void CPlaybackControlBarDlg::OnSearch() {
  CRecFileSearchDlg dialog(page_.GetDeviceTree(), page_.GetCloudList(), &page_.PageWindow());
  // Found files travel as messages to the playlist's window, so its handle is set before the modal
  // loop starts.
  dialog.SetTargetWindow(page_.Playlist().GetSafeHwnd());
  dialog.DoModal();
}

void CPlaybackControlBarDlg::OnOpenFile() {
  // OFN_NOCHANGEDIR keeps browsing from changing the process's current directory, against which
  // relative paths resolve.
  ui::FileDialog dialog(true, "", "", ui::OFN_HIDEREADONLY | ui::OFN_NOCHANGEDIR | ui::OFN_EXPLORER,
                        "(*.avi)|*avi|ALL(*.*)|*.*||", this);
  if (dialog.DoModal() != ui::IDOK) return;
  const std::string path = dialog.GetPathName();
  // The dialog also offers all files, so the name is checked before the pane's current file is
  // given up.
  if (!IsAviFileName(path)) {
    ShowTipsMessage(this, "IDS_INVALID_FILETYPE");
    return;
  }
  page_.PlayFileInSelectedPane(path, RecordStartTimeOfFile(path));
}

// --- slider ---------------------------------------------------------------------

ui::LRESULT CPlaybackControlBarDlg::OnSliderPosChanged(ui::WPARAM id, ui::LPARAM) {
  if (id != IDC_PB_SLIDER) return 0;
  CPlaybackVideoDlg& pane = page_.SelectedPane();
  // Returns before the flag is raised, so the page's timer goes on when there is nothing to seek
  // in.
  if (!pane.HasFile()) return 0;
  pane.Pause();
  // Clamped before the cast, because -1 would turn into 4294967295.
  pane.Seek(static_cast<std::uint32_t>(std::max(0, slider_.GetPos())));
  pane.Resume();
  // Raised on each change, although the pane has resumed, so the timer does not pull the thumb
  // away during the drag.
  seeking_ = 1;
  return 0;
}

ui::LRESULT CPlaybackControlBarDlg::OnSliderPosFinal(ui::WPARAM id, ui::LPARAM) {
  if (id != IDC_PB_SLIDER) return 0;
  // Lowered with no test for a file: left raised, it would keep the timer from polling the panes.
  seeking_ = 0;
  page_.SelectedPane().Resume();
  return 0;
}

ui::LRESULT CPlaybackControlBarDlg::OnSliderMoving(ui::WPARAM id, ui::LPARAM position) {
  if (id != IDC_PB_SLIDER) return 0;
  CPlaybackVideoDlg& pane = page_.SelectedPane();
  if (!pane.HasFile()) {
    sliderTip_.clear();
  } else {
    const long long length = pane.GetLength();
    // A position past either end shows 00:00 or the full length. Minutes do not roll over into
    // hours: 3725 in a file of 4000 reads 62:05.
    const long long seconds = std::clamp<long long>(position, 0, length);
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", seconds / 60, seconds % 60);
    sliderTip_ = text;
  }
  slider_.SetToolTipText(sliderTip_);
  return 0;
}
