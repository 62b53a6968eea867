/*
 * Shows one source, a device channel or a cloud device, in one cell of the grid and turns mouse
 * and menu actions into calls on it. Starting a source stops the one before it, then hands over
 * the video sink, shows the state and registers the draw hook; stopping undoes this and drops the
 * references last. ShowStatus is the common place where a state becomes text, title, tree icon and
 * toolbar. SyncMark copies the source's uid and recording flag into atomics for the draw hook,
 * which runs on other threads, so it must run after each change of source. What concerns several
 * windows, such as swapping, maximising and exclusive talk or sound, is passed to the grid through
 * frame_.
 */
#include "client/video/grid/PlayWindow.h"

#include <algorithm>
#include <cstdio>

#include "client/controls/DialogSupport.h"
#include "client/controls/hosts/ChannelStateView.h"
#include "client/controls/hosts/CloudStateView.h"
#include "client/controls/hosts/LiveViewHost.h"
#include "client/controls/MyMenu.h"
#include "client/controls/hosts/RecordControl.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/app/AppQueues.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/IDevice.h"
#include "client/devices/logs/LogCodes.h"
#include "client/devices/model/P2PDevice.h"
#include "client/devices/model/P2PDeviceMng.h"
#include "client/devices/base/WindowMessages.h"
#include "client/video/DialogTemplates.h"
#include "client/video/grid/SelectedPlayWindow.h"
#include "data/ArtManifest.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"

namespace {

constexpr ui::COLORREF kBorderColor = 0x646464;
constexpr char kTitleSkin[] = "PreviewCtrl\\Title.bmp";

// The title strip's picture, loaded once per process.
const ui::Bitmap& TitlePicture() {
  static const ui::Bitmap kPicture = ui::Bitmap::Load(ui::SkinPath(kTitleSkin).string());
  return kPicture;
}

const ui::Font& TitleFont() {
  static const ui::Font kFont = ui::Font::Create(12, 6, ui::FW_NORMAL, false, false, "宋体");
  return kFont;
}

// The title names the camera, which is the channel's parent node; a channel without a parent gives
// an empty name.
std::string CameraName(const CIDevice& channel) {
  const CIDevice* camera = channel.GetParent();
  return camera != nullptr ? camera->GetName() : std::string();
}

}  // namespace

const ui::DialogTemplate& PlayWindowTemplate() {
  static const ui::DialogTemplate kTemplate =
      PlainDialogTemplate(IDD_PLAY_WINDOW, "IDD_PLAY_WINDOW", {0, 0, 160, 120}, ui::WS_CHILD | ui::WS_CLIPCHILDREN);
  return kTemplate;
}

// The grid is kept by reference and its window is the parent, so it has to outlive this window.
CPlayWindow::CPlayWindow(IPlayWindowGrid& frame)
    : CLiveChildDialog(PlayWindowTemplate(), &frame.GridWindow()), frame_(frame) {}

// Destroyed here so that OnDestroy of this class still runs and lets go of the source while the
// members exist.
CPlayWindow::~CPlayWindow() { DestroyWindow(); }

bool CPlayWindow::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  topText_.Create("", ui::WS_CHILD, {0, 0, 0, 0}, this, 1001);
  topText_.SetTextColor(ui::RGB(255, 255, 255));
  video_.Create("", ui::WS_CHILD, {0, 0, 0, 0}, this, CVideoArea::kControlId);
  bottomText_.Create("", ui::WS_CHILD, {0, 0, 0, 0}, this, 1004);
  bottomText_.SetTextColor(ui::RGB(255, 255, 255));
  MapCommand(ID_PLAY_MAIN_STREAM, [this] { SwitchStream(KERROWIN_STREAM_MAIN); });
  MapCommand(ID_PLAY_SUB_STREAM, [this] { SwitchStream(KERROWIN_STREAM_SUB); });
  // SwitchStream hands the same constants to channels and to SetSubStream of a cloud device; this
  // holds only while main is 0 and sub is 1.
  static_assert(KERROWIN_STREAM_MAIN == 0 && KERROWIN_STREAM_SUB == 1, "a cloud device's sub-stream flag");
  MapCommand(ID_PLAY_CLOSE_PREVIEW, [this] { OnClosePreview(); });
  // Lays out the controls now that they exist; a size message that came earlier could not move the
  // video area.
  const ui::Rect client = GetClientRect();
  LayoutControls(client.Width(), client.Height());
  return true;
}

void CPlayWindow::OnDestroy() {
  // A cloud call still up here would draw into a window that is gone.
  if (cloud_ != nullptr) StopP2PPreview();
  // Covers a channel. When the grid is closing it has already released the window, and this call
  // finds nothing to do.
  ReleaseVideo();
  ui::Dialog::OnDestroy();
}

// ---- live video ----

void CPlayWindow::StartPreview(CIDevice* channel) {
  if (channel == nullptr) return;
  // Whatever the window shows stops first: it never holds two sources.
  if (channel_ != nullptr) StopPreview();
  if (cloud_ != nullptr) StopP2PPreview();
  // The channel already has a connection but no window, so the picture is only attached.
  // Connecting and connected are shown one after the other: the first sets the title, the second
  // clears the text and reads the picture size.
  if (channel->IsOpen()) {
    // The window holds a reference to the sink for as long as the channel has the plain pointer;
    // it is given up only after the channel has let go.
    heldSink_ = video_.Sink();
    channel->AttachWindow(heldSink_.get());
    channel_ = channel;
    channel->SetPlayWndIndex(index_);
    video_.ShowWindow(ui::SW_SHOW);
    plays_ = 1;
    SyncMark();
    ShowStatus(kStateConnecting, 1);
    ShowStatus(kStateConnected, 1);
    if (channel->IsRecording()) {
      // This sets manualRecord_, so a later StopPreview ends the recording, while DetachPreview
      // lets it run.
      ShowStatus(kStateRecording, 1);
      SetTreeState(channel, kStateRecording, 1);
    }
    RegisterDrawCallback();
    return;
  }
  heldSink_ = video_.Sink();
  const int opened = channel->OpenVideo(heldSink_.get());
  // Set before the result is checked because ShowStatus and RegisterDrawCallback below work on
  // channel_; the failure path sets it back to null.
  channel_ = channel;
  if (opened == 1) {
    channel->SetPlayWndIndex(index_);
    video_.ShowWindow(ui::SW_SHOW);
    plays_ = 1;
    SyncMark();
    ShowStatus(kStateConnecting, 1);
    ReportPreview("IDS_SEND_PREVIEW", "%s %s( %s_%d)", *channel, false);
    // The hook is registered after SyncMark has published the uid, so the first frame can already
    // be matched to this window.
    RegisterDrawCallback();
    return;
  }
  channel->SetPlayWndIndex(-1);
  video_.ShowWindow(ui::SW_HIDE);
  SetTitle("");
  Invalidate();
  plays_ = 0;
  // The failure goes to the operation log and also to a toast, since the window itself ends up
  // empty.
  ReportPreview("IDS_PREVIEW_FAILE", "%s%s( %s_%d)", *channel, true);
  channel_ = nullptr;
  heldSink_.reset();
  SyncMark();
  RefreshToolbar();
}

// Closes the connection and empties the window. Sound, talk and recording are ended first, while
// the channel is still open; the sink is given up only after CloseVideo, when no more pictures can
// arrive.
void CPlayWindow::StopPreview() {
  CIDevice* channel = channel_;
  if (channel == nullptr) return;
  SoundAndTalkOff(*channel);
  if (manualRecord_) {
    ToggleChannelRecord(channel);
    manualRecord_ = 0;
  }
  video_.ShowWindow(ui::SW_HIDE);
  channel->CloseVideo();  // no push and no hook runs after this
  channel->SetPlayWndIndex(-1);
  plays_ = 0;
  // The next picture starts without zoom, so OnMouseMove does not pan it.
  zoomLevel_ = 0;
  SetTreeState(channel, kStateConnected, 0);
  ShowStatus(kStateConnected, 0);
  RefreshToolbar();
  channel_ = nullptr;
  heldSink_.reset();
  // Needed although ShowStatus has just done the same: channel_ was still set then, and the uid
  // becomes 0 only now.
  SyncMark();
}

// Takes the window off the channel but leaves the connection and a recording running; StartPreview
// can attach to such a channel later. The hook and the sink are detached before the sink reference
// is dropped.
void CPlayWindow::DetachPreview() {
  CIDevice* channel = channel_;
  if (channel == nullptr) return;
  SoundAndTalkOff(*channel);
  manualRecord_ = 0;  // the recording goes on without this window
  video_.ShowWindow(ui::SW_HIDE);
  channel->SetDrawCallback(nullptr, reinterpret_cast<intptr_t>(this));
  channel->AttachWindow(nullptr);  // returns when no push into the sink can run
  channel->SetPlayWndIndex(-1);
  channel_ = nullptr;
  heldSink_.reset();
  plays_ = 0;
  SyncMark();
  ShowStatus(kStateConnected, 0);
}

// Calls the channel directly, not SetSound and SetTalk, which would refresh the toolbar each time.
// The grid's record of the holder is not touched; ToggleExclusive clears it on the next request.
void CPlayWindow::SoundAndTalkOff(CIDevice& channel) {
  if (sound_) {
    channel.SetSound(false);
    sound_ = 0;
  }
  if (talk_) {
    channel.SetTalk(false);
    talk_ = 0;
  }
}

// The short way out for a window that is being destroyed: it cuts the hook and the sink and clears
// the flags, without touching title, tree or toolbar. A second call does nothing, as channel_ is
// null by then.
void CPlayWindow::ReleaseVideo() {
  CIDevice* channel = channel_;
  if (channel == nullptr) return;
  channel->SetDrawCallback(nullptr, reinterpret_cast<intptr_t>(this));
  channel->AttachWindow(nullptr);
  channel->SetPlayWndIndex(-1);
  channel_ = nullptr;
  heldSink_.reset();
  plays_ = 0;
  sound_ = 0;
  talk_ = 0;
  manualRecord_ = 0;
  SyncMark();
}

// Returns what Call returned, with 0 meaning that no call was made. The picture does not start
// here: StartCloudDecoder hands over the sink later.
int CPlayWindow::StartP2PPreview(CP2PDevice* device) {
  if (device == nullptr || g_pP2PDeviceMng == nullptr) return 0;
  // The manager's shared pointer is taken before anything stops. SwitchStream passes the device
  // this window already shows, and StopP2PPreview drops cloud_, so the device must be held here
  // meanwhile.
  std::shared_ptr<CP2PDevice> held = g_pP2PDeviceMng->Find(device);
  if (held == nullptr) return 0;
  if (cloud_ != nullptr) StopP2PPreview();
  if (channel_ != nullptr) StopPreview();
  cloud_ = std::move(held);
  device->SetWindowIndex(index_);
  video_.ShowWindow(ui::SW_SHOW);
  plays_ = 1;
  SyncMark();
  ShowStatus(kStateConnecting, 1);
  const int called = device->Call();
  if (called != 0) {
    device->SetDrawCallback(frame_.VideoDrawHook(), this);
  } else {
    // No invite went out, so no progress will ever come: say so at once.
    ShowStatus(kStateNoData, 1);
  }
  return called;
}

int CPlayWindow::StartCloudDecoder() {
  // The local copy keeps the device alive through this method, whatever happens to cloud_ on the
  // way.
  const std::shared_ptr<CP2PDevice> device = cloud_;
  if (device == nullptr) return 0;
  if (device->StartDecoder(video_.Sink()) == 0) {
    // The device hung up: the window says so instead of waiting on.
    ShowStatus(kStateFailed, 1);
    return 0;
  }
  ShowStatus(kStateConnected, 1);
  return 1;
}

void CPlayWindow::StopP2PPreview() {
  // The copy is still needed after cloud_ is reset, and the recording must end before the call it
  // records.
  const std::shared_ptr<CP2PDevice> device = cloud_;
  if (device == nullptr) return;
  video_.ShowWindow(ui::SW_HIDE);
  if (manualRecord_) {
    device->StopRecord();
    manualRecord_ = 0;
  }
  device->HangUp();  // no picture and no hook runs after this
  device->SetWindowIndex(-1);
  plays_ = 0;
  SetCloudState(device.get(), kStateConnected, 0);
  ShowStatus(kStateConnected, 0);
  RefreshToolbar();
  cloud_.reset();
  SyncMark();
}

// Ends the call but keeps cloud_ and plays_, so the window still shows which device it was and can
// be closed from its menu.
void CPlayWindow::ShowCloudConnectionLost() {
  const std::shared_ptr<CP2PDevice> device = cloud_;
  if (device == nullptr) return;
  // Done here because the lost state in ShowStatus ends a recording only for a channel.
  if (manualRecord_) {
    device->StopRecord();
    manualRecord_ = 0;
  }
  device->HangUp();  // no picture and no hook runs after this
  ShowStatus(kStateLost, 1);
}

void CPlayWindow::OnClosePreview() {
  if (channel_ != nullptr) {
    StopPreview();
  } else if (cloud_ != nullptr) {
    StopP2PPreview();
  }
}

// Changing the stream means a full restart. For a channel StartPreview runs StopPreview first, so
// sound, talk, zoom and a recording marked in manualRecord_ end with it. Nothing happens if the
// source already has the type.
void CPlayWindow::SwitchStream(int type) {
  if (cloud_ != nullptr) {
    if (cloud_->GetSubStream() == type) return;  // the call already runs on it
    cloud_->SetSubStream(type);
    StartP2PPreview(cloud_.get());
    return;
  }
  CIDevice* channel = channel_;
  if (channel == nullptr || channel->GetStreamType() == type) return;
  // A database error is reported by the database function; the switch goes on.
  DbExecute("UPDATE ChannelMng SET StreamType = ? WHERE ChannelID = ?", {type, channel->GetID()});
  // The type is changed before the restart, so that the connection is opened again with the new
  // one.
  channel->SetStreamType(type);
  StartPreview(channel);
}

int CPlayWindow::SetTalk(bool on) {
  if (channel_ == nullptr) return 0;
  const int result = channel_->SetTalk(on);
  // The flag is set only when switching on succeeded; after switching off it is 0 whatever the
  // channel answered. ToggleExclusive reads the returned value to decide whether this window
  // becomes the holder.
  talk_ = on && result == 1 ? 1 : 0;
  RefreshToolbar();
  return result;
}

int CPlayWindow::SetSound(bool on) {
  if (channel_ == nullptr) return 0;
  const int result = channel_->SetSound(on);
  sound_ = on && result == 1 ? 1 : 0;
  RefreshToolbar();
  return result;
}

void CPlayWindow::RequestToggleTalk() {
  // The window does not switch itself: the grid first has to silence the current holder. The flag
  // sent is the present one, so 1 means that this window has it and wants to give it up.
  if (channel_ != nullptr) frame_.GridWindow().PostMessage(WM_TOGGLE_TALK, talk_, index_);
}

void CPlayWindow::RequestToggleSound() {
  if (channel_ != nullptr) frame_.GridWindow().PostMessage(WM_TOGGLE_SOUND, sound_, index_);
}

void CPlayWindow::ShowStatus(int state, int arg) {
  switch (state) {
    case kStateConnecting:
      // Title and tree or cloud icon are set here for both kinds of source, so callers need no
      // case of their own. The icon shows the lost state while the connection is being made.
      SetAreaText("IDS_CONNECT_STATUS01");
      if (channel_ != nullptr) {
        SetTitle(CameraName(*channel_));
        SetTreeState(channel_, kStateLost, 1);
      } else if (cloud_ != nullptr) {
        SetTitle(cloud_->GetAlias());
        SetCloudState(cloud_.get(), kStateLost, 1);
      }
      RefreshToolbar();
      Invalidate();
      break;
    case kStateLost:
    case kStateReconnecting:
      if (manualRecord_ && channel_ != nullptr) ToggleChannelRecord(channel_);
      RefreshToolbar();
      SetAreaText(state == kStateLost ? "IDS_CONNECT_STATUS02" : "IDS_CONNECT_STATUS03");
      break;
    case kStateConnected:
      if (arg == 1) {
        video_.SetText("");
        if (channel_ != nullptr) {
          RefreshToolbar();
          // Cleared first, so that the size of the previous picture cannot remain if the channel
          // fills in nothing. source_ then starts as the whole picture, which undoes an earlier
          // pan.
          videoSize_ = KerrowinVideoInfo{};
          channel_->GetVideoSize(&videoSize_);
          source_ = WholePicture(videoSize_.width, videoSize_.height);
        } else if (cloud_ != nullptr) {
          RefreshToolbar();
        }
      } else {
        // With arg 0 the source is going: the title is cleared and the window repainted without
        // it.
        SetTitle("");
        RefreshToolbar();
        Invalidate();
      }
      break;
    case kStateRecording:
      manualRecord_ = arg != 0 ? 1 : 0;
      RefreshToolbar();
      break;
    case kStateFailed:
      SetAreaText("IDS_CONNECT_STATUS04");
      break;
    case kStateNoData:
      video_.Invalidate();
      SetAreaText("数据回调失败");
      video_.Invalidate();
      break;
    case kStateUnauthorised:
      SetAreaText("IDS_UNAUTHORIZED");
      break;
    default:
      break;
  }
  // Run for all states, since a state change can come with a change of the recording flag.
  SyncMark();
}

// With indexOnly the number is just stored, as the grid does before the window is created. After a
// swap the source learns its new index too, and a channel gets back the hook that SwapWindows took
// off; the table must be filled again by then.
void CPlayWindow::SetIndex(int index, bool indexOnly) {
  index_ = index;
  if (indexOnly) return;
  if (channel_ != nullptr) {
    channel_->SetPlayWndIndex(index);
    RegisterDrawCallback();
  } else if (cloud_ != nullptr) {
    cloud_->SetWindowIndex(index);
  } else {
    SetTitle("");
  }
}

void CPlayWindow::UpdateTitle() {
  if (channel_ != nullptr) {
    SetTitle(CameraName(*channel_));
  } else if (cloud_ != nullptr) {
    SetTitle(cloud_->GetAlias());
  }
}

void CPlayWindow::DetachDrawCallback() {
  if (channel_ != nullptr) channel_->SetDrawCallback(nullptr, reinterpret_cast<intptr_t>(this));
}

// The window and the grid each keep a maximised flag. Changing the state only through this method
// keeps the two alike.
void CPlayWindow::ToggleMaximise() {
  if (!maximised_) {
    maximised_ = 1;
    frame_.LayoutMaximised(*this);
  } else {
    maximised_ = 0;
    frame_.RestoreFromMaximised(*this);
  }
}

void CPlayWindow::RefreshToolbar() {
  if (CLiveViewHost* host = frame_.Links().host) host->UpdatePreviewButtons();
}

// ---- helpers ----

void CPlayWindow::RegisterDrawCallback() {
  if (channel_ != nullptr) channel_->SetDrawCallback(frame_.VideoDrawHook(), reinterpret_cast<intptr_t>(this));
}

void CPlayWindow::SetTitle(const std::string& title) {
  // An equal title causes no repaint; a new one repaints just the title strip, not the video.
  if (title == title_) return;
  title_ = title;
  if (IsWindow()) InvalidateRect(&titleRect_);
}

void CPlayWindow::SetAreaText(const char* key) { video_.SetText(AppText("MSG_STRING", key)); }

void CPlayWindow::SyncMark() {
  if (cloud_ != nullptr) {
    // Release stores pair with the acquire load in DrawOnVideoCallback. Without a source the uid
    // is 0, an id the hook refuses.
    markUid_.store(cloud_->GetID(), std::memory_order_release);
    markRecording_.store(cloud_->IsRecording(), std::memory_order_release);
    return;
  }
  markUid_.store(channel_ != nullptr ? channel_->GetNodeUID() : 0, std::memory_order_release);
  markRecording_.store(channel_ != nullptr && channel_->IsRecording(), std::memory_order_release);
}

// The form must take three strings and a number in this order: message, camera name, device
// address, port. Text beyond 511 characters is cut off by snprintf.
void CPlayWindow::ReportPreview(const char* key, const char* form, CIDevice& channel, bool toast) {
  char text[512];
  std::snprintf(text, sizeof text, form, AppText("LOG_MSG_STRING", key).c_str(), CameraName(channel).c_str(),
                channel.GetIP().c_str(), channel.GetPort());
  g_OperationLog.AddLog(LOG_TYPE_OPERATION, LOG_SUB_PREVIEW, text);
  if (toast) ShowToast(text);
}

void CPlayWindow::SetTreeState(CIDevice* channel, int state, int flag) {
  // Each link may be unset, in which case the step is skipped; the other helpers that call out do
  // the same.
  if (CChannelStateView* view = frame_.Links().channelStates) view->SetChannelState(channel, state, flag);
}

void CPlayWindow::SetCloudState(CP2PDevice* device, int state, int flag) {
  if (CCloudStateView* view = frame_.Links().cloudStates) view->SetDeviceState(device, state, flag);
}

void CPlayWindow::ShowToast(const std::string& text) {
  if (CLiveViewHost* host = frame_.Links().host) host->ShowToast(0, text);
}

int CPlayWindow::ToggleChannelRecord(CIDevice* channel) {
  CRecordControl* control = frame_.Links().recordControl;
  return control != nullptr ? control->ToggleRecord(channel) : 0;
}

bool CPlayWindow::InVideoArea(ui::Point point) const {
  if (!video_.IsWindow()) return false;
  // The video area's rectangle comes in screen coordinates and is converted to this window's, the
  // ones mouse points use.
  ui::Rect area = video_.GetWindowRect();
  ScreenToClient(area);
  return area.Contains(point);
}

// ---- painting ----

void CPlayWindow::OnSize(ui::UINT type, int cx, int cy) {
  ui::Dialog::OnSize(type, cx, cy);
  LayoutControls(cx, cy);
}

void CPlayWindow::LayoutControls(int cx, int cy) {
  // The size is kept in atomics as well, so it can be read without asking the window from another
  // thread.
  markWidth_.store(cx);
  markHeight_.store(cy);
  // Leaves one pixel at the left, top and right and the title strip below: a width of 320 gives a
  // video 318 wide. The limit at 0 keeps a very small cell from producing a negative size.
  if (video_.IsWindow()) video_.MoveWindow(1, 1, std::max(0, cx - 2), std::max(0, cy - kPlayTitleHeight - 1));
  titleRect_ = ui::Rect{0, cy - kPlayTitleHeight, cx - 2, cy};
}

bool CPlayWindow::OnEraseBkgnd(ui::Dc& dc) {
  dc.FillSolidRect(GetClientRect(), 0);
  return true;
}

void CPlayWindow::OnPaint() {
  ui::PaintDc dc(*this);
  const ui::Rect client = GetClientRect();
  dc.FillSolidRect({client.left, client.top, client.right, client.top + 2}, kBorderColor);
  dc.FillSolidRect({client.left, client.bottom - 2, client.right, client.bottom}, kBorderColor);
  dc.FillSolidRect({client.left, client.top, client.left + 2, client.bottom}, kBorderColor);
  dc.FillSolidRect({client.right - 2, client.top, client.right, client.bottom}, kBorderColor);
  const ui::Bitmap& strip = TitlePicture();
  // Drawn after the border, so the strip covers the lower edge; without the picture the border
  // remains visible there.
  if (!strip.IsNull()) {
    ui::MemoryDc source(strip);
    dc.StretchBlt(client.left, client.bottom - kPlayTitleHeight, client.Width(), kPlayTitleHeight, source, 0, 0,
                  strip.Width(), strip.Height(), ui::SRCCOPY);
  }
  if (!title_.empty()) {
    dc.SetBkMode(ui::TRANSPARENT);
    dc.SetTextColor(ui::RGB(255, 255, 255));
    const ui::Font old = dc.SelectFont(TitleFont());
    ui::Rect text = titleRect_;
    text.left += 4;
    // DT_NOPREFIX shows an ampersand in a camera name as it is, and a name that is too long ends
    // in dots.
    dc.DrawText(title_, text, ui::DT_LEFT | ui::DT_VCENTER | ui::DT_SINGLELINE | ui::DT_NOPREFIX | ui::DT_END_ELLIPSIS);
    dc.SelectFont(old);
  }
}

// ---- mouse ----

void CPlayWindow::OnLButtonDown(ui::UINT, ui::Point point) {
  SetFocus();
  lastMouse_ = point;
  // Kept in screen coordinates, so the distance moved stays right even if the window itself moves.
  ClientToScreen(lastMouse_);
  pan_ = 1;
  if (InVideoArea(point)) {
    SetSelectedPlayWindow(this);
    frame_.SelectWindow(index_);
    // With the capture set, the release reaches this window even when the pointer is over another
    // one, which is what makes dragging between cells work.
    SetCapture();
    drag_ = 1;
  }
}

void CPlayWindow::OnLButtonUp(ui::UINT, ui::Point point) {
  pan_ = 0;
  if (!drag_) return;
  ui::Window::ReleaseCapture();
  drag_ = 0;
  ui::Point screen = point;
  ClientToScreen(screen);
  const int target = frame_.WindowIndexFromPoint(screen);
  // -1 means the drop hit no cell, and the same index is a plain click. While maximised the grid
  // answers with the selected window, so no swap happens.
  if (target != -1 && target != index_) frame_.SwapWindows(index_, target);
}

void CPlayWindow::OnLButtonDblClk(ui::UINT, ui::Point point) {
  if (!InVideoArea(point)) return;
  if (channel_ != nullptr) {
    // In a split of 9 a channel on the sub stream changes to main as it is maximised, and the next
    // double click takes it back to sub. In splits of 1 and 4 a channel on main keeps it both
    // ways.
    if (!maximised_ && channel_->GetStreamType() == KERROWIN_STREAM_SUB) {
      SwitchStream(KERROWIN_STREAM_MAIN);
    } else if (frame_.GetSplitCount() > 4) {
      SwitchStream(KERROWIN_STREAM_SUB);
    }
  }
  ToggleMaximise();
}

void CPlayWindow::OnMouseMove(ui::UINT flags, ui::Point point) {
  // Panning needs a zoomed channel picture and a held left button. The button state is checked as
  // well as pan_, in case the release went to another window.
  if (!pan_ || zoomLevel_ == 0 || channel_ == nullptr || !(flags & ui::MK_LBUTTON)) return;
  if (const art::ArtEntry* pan = art::FindArtResource(art::res::kCursorPan)) {
    ui::SetCursor(ui::Cursor::FromResource(art::res::kCursorPan, ui::Point{pan->hotSpotX, pan->hotSpotY}));
  }
  ui::Point now = point;
  ClientToScreen(now);
  ui::Point last = lastMouse_;
  ScreenToClient(last);
  const ui::Rect client = GetClientRect();
  const auto moved = PanBy(source_, videoSize_.width, videoSize_.height, client.Width(), client.Height(), last, point);
  // Updated even if the picture could not move, so the next step is measured from here and not
  // from an older point.
  lastMouse_ = now;
  if (!moved) return;
  source_ = *moved;
  const ui::Rect region = ZoomPixels(source_);
  channel_->SetDigitalZoom(&region);
  channel_->ResetDigitalZoom();
}

void CPlayWindow::OnContextMenu(ui::Window* window, ui::Point screenPoint) {
  if (!plays_ || (channel_ == nullptr && cloud_ == nullptr)) {
    ui::Dialog::OnContextMenu(window, screenPoint);
    return;
  }
  frame_.SelectWindow(index_);
  // The owner-drawn items keep only the addresses of these objects, so they must live until
  // TrackPopupMenu has returned.
  MenuItemData change{AppText("MSG_STRING", "IDS_CHANGE_STREAM"), MenuItemData::kText};
  MenuItemData mainStream{AppText("MSG_STRING", "IDS_STREAM1"), MenuItemData::kText};
  MenuItemData subStream{AppText("MSG_STRING", "IDS_STREAM2"), MenuItemData::kText};
  MenuItemData close{AppText("MSG_STRING", "IDS_CLOSE_PREVIEW"), MenuItemData::kText};
  CMyMenu menu(165, 20);
  CMyMenu streams(150, 20);
  if (!menu.CreatePopupMenu() || !streams.CreatePopupMenu()) return;
  streams.AppendMenu(ui::MF_OWNERDRAW, ID_PLAY_MAIN_STREAM, reinterpret_cast<std::intptr_t>(&mainStream));
  streams.AppendMenu(ui::MF_OWNERDRAW, ID_PLAY_SUB_STREAM, reinterpret_cast<std::intptr_t>(&subStream));
  // Reading cloud_ is allowed here because the check at the top has turned away a window with
  // neither source.
  const int stream = channel_ != nullptr ? channel_->GetStreamType() : cloud_->GetSubStream();
  streams.CheckMenuItem(stream == KERROWIN_STREAM_MAIN ? ID_PLAY_MAIN_STREAM : ID_PLAY_SUB_STREAM, ui::MF_CHECKED);
  menu.AppendSubMenu(ui::MF_OWNERDRAW, streams, "", reinterpret_cast<std::intptr_t>(&change));
  menu.AppendMenu(ui::MF_OWNERDRAW, ID_PLAY_CLOSE_PREVIEW, reinterpret_cast<std::intptr_t>(&close));
  // The chosen command comes back to this window, where OnInitDialog has mapped the three ids.
  menu.TrackPopupMenu(ui::TPM_RIGHTBUTTON, screenPoint.x, screenPoint.y, this);
}
