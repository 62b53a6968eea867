#include "client/shell/mainframe/MainFrame.h"

#include "client/controls/MyMenu.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/app/AppQueues.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/model/IDevice.h"
#include "client/devices/logs/LogCodes.h"
#include "client/devices/stores/StoreSchemeStore.h"
#include "client/devices/stores/AlarmSchemeStore.h"
#include "client/devices/stores/TimingTaskStore.h"
#include "client/devices/base/WindowMessages.h"
#include "client/manage/settings/SettingsRunners.h"
#include "client/shell/users/UserRunners.h"
#include "client/shell/ExitDlg.h"
#include "client/shell/engine/IEngine.h"
#include "client/shell/MainWindowFactory.h"
#include "client/shell/MsgPaoDlg.h"
#include "client/shell/SplashWnd.h"
#include "client/shell/VistrelApp.h"
#include "client/video/grid/RecordMark.h"
#include "data/ArtManifest.h"
#include "platform/sys/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Gdi.h"
#include "platform/ui/WindowLimits.h"

#include <deque>

namespace {

constexpr int kSpareLogRecords = 1024;
constexpr int kTrayMenuItemWidth = 100;
constexpr int kTrayMenuItemHeight = 25;

}  // namespace

bool IsEngineMessage(ui::UINT message) {
  return message == WM_START_LAN_SEARCH || message == WM_LAN_SEARCH_END ||
         (message >= WM_ALARM_EVENT && message <= WM_FOLDER_DELETED) || message == WM_POLL_NEXT_DEVICE ||
         (message >= WM_DEV_CONNECTED && message <= WM_CAPTURE_FAILED) || message == WM_LAN_SEARCH_REPLY;
}

CMainFrame::CMainFrame(CVistrelApp& app, MainFrameParts parts)
    : app_(app),
      parts_(std::move(parts)),
      view_(CChildView::Links{this, this, this}) {
  MapCommand(ID_TRAY_SHOW, [this] { OnTrayShow(); });
  MapCommand(ID_APP_EXIT, [this] { OnAppExit(); });
  MapMessage(WM_SET_SPLIT, [this](ui::WPARAM count, ui::LPARAM) {
    view_.Grid().SetSplitCount(static_cast<int>(count));
    return ui::LRESULT{1};
  });
  MapMessage(WM_MAINFRAME_CREATED, [this](ui::WPARAM, ui::LPARAM) {
    view_.SendMessage(WM_VIEW_CREATED, 0, 0);
    return ui::LRESULT{1};
  });
  // The desktop session may end: what the exit saves is saved now.
  MapMessage(ui::WM_QUERYENDSESSION, [this](ui::WPARAM, ui::LPARAM) {
    view_.Grid().SaveLayout();
    app_.SaveConfig();
    return ui::LRESULT{1};
  });
  MapMessage(ui::WM_ENDSESSION, [this](ui::WPARAM ends, ui::LPARAM) {
    if (ends != 0) CloseWithoutAsking();
    return ui::LRESULT{0};
  });
}

CMainFrame::~CMainFrame() { DestroyWindow(); }

ControlPanelRunners CMainFrame::Runners() {
  ControlPanelRunners runners;
  runners.options = [this](ui::Window* parent) { RunOptionsSheet(this, parent); };
  // The user manager and the log viewer open without a parent, as top-level
  // dialogs of their own.
  runners.users = parts_.users ? parts_.users : [](ui::Window*) { RunUserManagerDialog(); };
  runners.schedule = [](ui::Window* parent) { RunScheduleDialog(parent); };
  runners.scheme = [](ui::Window* parent) { RunSchemeDialog(parent); };
  runners.logs = parts_.logs ? parts_.logs : [](ui::Window*) { RunLogSearchDialog(); };
  runners.batch = [](ui::Window* parent) { RunBatchConfigDialog(parent); };
  return runners;
}

int CMainFrame::OnCreate() {
  // 1. No maximise box and no sizing border.
  if (ui::Window::OnCreate() == -1) return -1;
  ModifyStyle(ui::WS_MAXIMIZEBOX | ui::WS_THICKFRAME, 0);
  ui::SetMinimumWindowSize(*this, kMainFrameMinWidth, kMainFrameMinHeight);
  // 2.
  if (CSplashWnd::IsSplashEnabled()) CSplashWnd::ShowSplashScreen(this);
  // 3. The view and all its pages.
  view_.ControlPanel().SetRunners(Runners());
  if (!view_.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_BORDER, {}, this, IDC_CHILD_VIEW)) return -1;
  view_.MoveWindow(GetClientRect());
  // 4.
  const ui::Bitmap icon = ui::Bitmap::FromResource(art::res::kIconApp);
  SetIcon(icon, true);
  SetIcon(icon, false);
  // 5. Without a toast nothing of the rest starts.
  CreateToast();
  if (!toast_) return 0;
  // 6. Owned by this window, as the pop-ups are: kept above it, a click
  // here never buries a snapshot.
  picture_.CreateOwned(this);
  PlacePictureWindow();
  picture_.ShowWindow(ui::SW_HIDE);
  // 7. Esc leaves full screen, key down or up alike.
  hookToken_ = ui::Application::AddKeyboardHook([this](int virtualKey, bool) {
    if (virtualKey == ui::VK_ESCAPE && view_.Grid().IsFullScreen()) ToggleFullScreen();
  });
  hookInstalled_ = true;
  // 8. The single-instance mark: a second start brings this window to the front.
  listening_ = app_.RunningInstanceMark().Listen([this] { OnTrayShow(); });
  if (!listening_) {
    // The app home's lock still keeps a second copy out; it only cannot ask
    // this one to come forward.
    platform::sys::LogWarning("the single-copy socket is taken by another program: a second start cannot bring "
                              "this window to the front");
  }
  // 10.
  AddTrayIcon();
  SetForegroundWindow();
  // 11 to 15: the engine's stores, record day, delete worker, pending
  // deletes and record drive.
  if (parts_.engine != nullptr) {
    parts_.engine->Start();
    engineStarted_ = true;
  } else {
    StoreSchemeStore::GetInstance().Load();
    AlarmSchemeStore::GetInstance().Load();
    TimingTaskStore::Load();
  }
  // 16.
  StartTimers();
  // 17.
  view_.Grid().PostMessage(WM_RESTORE_LAYOUT, 0, 0);
  view_.EmapPage().PostMessage(WM_EMAP_RELOAD, 0, 0);
  // 18.
  g_OperationLog.AddLog(LOG_TYPE_SYSTEM, LOG_SUB_LOGIN, GetAppServices().GetString("LOG_MSG_STRING", "IDS_LOGIN"));
  // 19.
  StartServices();
  return 0;
}

void CMainFrame::CreateToast() {
  auto toast = std::make_unique<CMsgPaoDlg>(this);
  if (!toast->Create(this)) return;
  const ui::Rect work = ui::GetWorkArea();
  // Hidden until a message raises it: a window of no size is still a
  // window on a desktop.
  toast->MoveWindow(work.right, work.bottom, 0, 0);
  toast_ = std::move(toast);
}

void CMainFrame::PlacePictureWindow() {
  const ui::Rect screen = ui::GetScreenRect();
  picture_.MoveWindow((screen.Width() - 512) / 2 - 20, (screen.Height() - 384) / 2 - 50, 532, 434);
}

void CMainFrame::AddTrayIcon() {
  tray_ = parts_.makeTray ? parts_.makeTray() : ui::CreateTrayIcon();
  ReAddTrayIcon();
}

void CMainFrame::ReAddTrayIcon() {
  if (!tray_) return;
  tray_->Remove();
  tray_->Add(GetSafeHwnd(), kTrayIconId, WM_TRAY_NOTIFY, ui::Bitmap::FromResource(art::res::kIconApp), app_.Title());
}

void CMainFrame::StartTimers() {
  if (parts_.engine == nullptr) return;
  for (const IEngine::Timer& timer : parts_.engine->Timers()) SetTimer(timer.id, timer.periodMs);
}

void CMainFrame::StartServices() {
  g_OperationLog.Preallocate(kSpareLogRecords);
  const platform::msg::TargetHandle frame = GetSafeHwnd();
  g_OperationLog.SetDiskFullNotice([frame] { platform::msg::PostTargetMessage(frame, WM_APPHOME_DISK_FULL, 0, 0); });
  logStarted_ = g_OperationLog.Start();
  g_AlarmEventQueue.SetListener(GetSafeHwnd());
  queueStarted_ = g_AlarmEventQueue.Start();
  if (parts_.engine != nullptr) parts_.engine->StartServices();
  CreateOverlayObjects();
  servicesStarted_ = true;
}

// The alarm queue goes first (nothing new reaches the engine), then the
// engine joins its threads, then the log writer writes what is queued (the
// logout row among it) and ends: all before the registry and the database go.
void CMainFrame::StopServices() {
  if (queueStarted_) g_AlarmEventQueue.Stop();
  queueStarted_ = false;
  if (engineStarted_) parts_.engine->Stop();
  engineStarted_ = false;
  if (logStarted_) g_OperationLog.Stop();
  logStarted_ = false;
  g_OperationLog.SetDiskFullNotice({});
  if (servicesStarted_) DeleteOverlayObjects();
  servicesStarted_ = false;
}

void CMainFrame::OnClose() {
  ExitDlg exit(app_.Operator(), loginService_, this);
  if (exit.DoModal() != ui::IDOK) return;
  CloseWithoutAsking();
}

void CMainFrame::CloseWithoutAsking() {
  if (view_.Grid().IsFullScreen()) ToggleFullScreen();
  CPlayFrame& grid = view_.Grid();
  grid.SaveLayout();
  if (g_pDeviceMng != nullptr) {
    // What the schedules record stops as a schedule's end stops it, with its
    // row in the log; the recordings by hand stop with their windows next.
    CDeviceMng::NodeList scheduled;
    g_pDeviceMng->GetScheduledChannels(scheduled);
    for (CIDevice* channel : scheduled) {
      if (channel->GetRecordState() != 0) ToggleRecord(channel);
    }
    // An alarm recording ends with its connection below, and the device
    // library's report of that end would come after this window is gone:
    // it stops now the way that report stops it, with its row in the log.
    CDeviceMng::NodeList open;
    g_pDeviceMng->GetOpenDevices(open);
    for (CIDevice* channel : open) {
      if (channel->IsAlarmRecording()) {
        SendMessage(WM_DEV_LINK_RECORD_STOPPED, static_cast<ui::WPARAM>(channel->GetNodeUID()), 0);
      }
    }
  }
  grid.CloseAll();
  if (g_pDeviceMng != nullptr) {
    CDeviceMng::NodeList open;
    g_pDeviceMng->GetOpenDevices(open);
    for (CIDevice* node : open) node->CloseVideo();
  }
  DestroyWindow();
}

void CMainFrame::OnDestroy() {
  ui::Window::OnDestroy();
  if (tray_) tray_->Remove();
  if (toast_) {
    toast_->DestroyWindow();
    toast_.reset();
  }
  if (hookInstalled_) ui::Application::RemoveKeyboardHook(hookToken_);
  hookInstalled_ = false;
  if (listening_) app_.RunningInstanceMark().StopListening();
  listening_ = false;
  for (const IEngine::Timer& timer : parts_.engine != nullptr ? parts_.engine->Timers() : std::span<const IEngine::Timer>{}) {
    KillTimer(timer.id);
  }
  if (servicesStarted_) {
    g_OperationLog.AddLog(LOG_TYPE_SYSTEM, LOG_SUB_LOGOUT, GetAppServices().GetString("LOG_MSG_STRING", "IDS_LOGOUT"));
  }
  StopServices();
  // Nothing may show a node once the registry is gone: windows that still
  // play (a destruction without the exit dialog) and busy pop-ups let go.
  view_.Grid().CloseAll();
  for (int i = 0; i < CVideoPopupSet::kCount; ++i) ClosePopup(i);
  app_.DestroyDeviceManagers();
}

void CMainFrame::OnTimer(ui::UINT id) {
  if (parts_.engine != nullptr) {
    for (const IEngine::Timer& timer : parts_.engine->Timers()) {
      if (timer.id == id) {
        parts_.engine->OnTimer(id);
        break;
      }
    }
  }
  ui::Window::OnTimer(id);
}

bool CMainFrame::OnEraseBkgnd(ui::Dc& dc) {
  dc.FillSolidRect(GetClientRect(), ui::RGB(0, 0, 0));
  return true;
}

void CMainFrame::OnSize(ui::UINT type, int cx, int cy) {
  ui::Window::OnSize(type, cx, cy);
  if (view_.IsWindow() && cx > 0 && cy > 0) view_.MoveWindow(0, 0, cx, cy);
}

ui::LRESULT CMainFrame::WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
  // A tray host that came (again) has no icon of ours: the icon goes in anew.
  if (message == ui::WM_TRAY_HOST_CREATED) {
    ReAddTrayIcon();
    return 0;
  }
  if (message == ui::WM_SYSCOMMAND && (wParam & 0xFFF0) == ui::SC_MINIMIZE) {
    if (tray_) {
      ui::MinimizeToTray(*this, *tray_);
    } else {
      ShowWindow(ui::SW_MINIMIZE);
    }
    return 0;
  }
  if (message == ui::WM_SYSCOMMAND && (wParam & 0xFFF0) == ui::SC_CLOSE && view_.Grid().IsFullScreen()) {
    ToggleFullScreen();
  }
  if (message == WM_TRAY_NOTIFY) {
    if (static_cast<ui::UINT>(lParam) == ui::WM_LBUTTONDBLCLK) {
      OnTrayShow();
      return 0;
    }
    if (static_cast<ui::UINT>(lParam) == ui::WM_RBUTTONDOWN) ShowTrayMenu();
    return 0;
  }
  if (message == WM_APPHOME_DISK_FULL) {
    OnAppHomeDiskFull();
    return 0;
  }
  if (IsEngineMessage(message)) return OnEngineMessage(message, wParam, lParam);
  return ui::Window::WindowProc(message, wParam, lParam);
}

void CMainFrame::OnAppHomeDiskFull() {
  const std::string text = GetAppServices().GetString("LOG_MSG_STRING", "IDS_APPHOME_DISK_FULL");
  platform::sys::LogWarning(text + " (" + GetAppServices().AppRoot().string() + ")");
  ShowToast(0, text);
}

// The payload of WM_ALARM_EVENT and WM_LAN_SEARCH_REPLY lives in the message
// being handled: the engine may take it; what it leaves goes with the message.
ui::LRESULT CMainFrame::OnEngineMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
  if (message == WM_ALARM_EVENT && wParam == 0) return 1;
  if (parts_.engine == nullptr || !parts_.engine->HandlesMessage(message)) {
    return ui::Window::WindowProc(message, wParam, lParam);
  }
  return parts_.engine->OnMessage(message, wParam, lParam);
}

void CMainFrame::ToggleFullScreen() {
  if (toast_) toast_->OnClose();
  CPlayFrame& grid = view_.Grid();
  if (grid.IsFullScreen()) {
    grid.SetFullScreen(false);
  } else {
    grid.SetFullScreen(true);
    Invalidate(true);
  }
}

// With the main window come the windows it owns, from wherever the window
// manager put them, the dialog that waits on top.
void CMainFrame::OnTrayShow() { ui::ShowWithOwnedWindows(*this, ui::SW_SHOWMAXIMIZED); }

void CMainFrame::OnAppExit() {
  if (ui::IsModalRunWaiting()) {
    OnTrayShow();
    return;
  }
  OnClose();
}

void CMainFrame::ShowTrayMenu() {
  CMyMenu menu(kTrayMenuItemWidth, kTrayMenuItemHeight);
  if (!menu.CreatePopupMenu()) return;
  const AppServices& app = GetAppServices();
  std::deque<MenuItemData> items;
  items.emplace_back(app.GetString("MSG_STRING", "IDS_SHOW"), MenuItemData::kText);
  menu.AppendMenu(ui::MF_OWNERDRAW, ID_TRAY_SHOW, reinterpret_cast<std::intptr_t>(&items.back()));
  items.emplace_back(app.GetString("MSG_STRING", "IDS_EXIT"), MenuItemData::kText);
  menu.AppendMenu(ui::MF_OWNERDRAW, ID_APP_EXIT, reinterpret_cast<std::intptr_t>(&items.back()));
  const ui::Point at = ui::GetCursorPos();
  ui::Window* owner = ui::Application::GetMainWindow();
  menu.TrackPopupMenu(ui::TPM_RIGHTBUTTON, at.x, at.y, owner != nullptr ? owner : this);
}

int CMainFrame::FindFreePopup() const { return const_cast<CMainFrame*>(this)->view_.EmapPage().Popups().FindFreePopup(); }

bool CMainFrame::FindPopupOfChannel(int channelId, int& index) {
  return view_.EmapPage().Popups().FindPopupOfChannel(channelId, index);
}

void CMainFrame::ClosePopup(int index) { view_.EmapPage().Popups().ClosePopup(index); }

int CMainFrame::PopupChannelVideo(CIDevice* channel, int open) {
  return view_.EmapPage().Popups().PopupChannelVideo(channel, open);
}

int CMainFrame::PopupAlarmVideo(int uid) { return view_.EmapPage().Popups().PopupAlarmVideo(uid); }

void CMainFrame::ShowToast(int kind, std::string_view text) {
  if (toast_) toast_->ShowMessage(kind, std::string(text));
}

void CMainFrame::UpdatePreviewButtons() { view_.ToolBar().UpdatePreviewButtons(); }

// The e-map page's view keeps the icons and their rows.
void CMainFrame::DeleteIconByID(int iconId) { view_.EmapPage().View().DeleteIconByID(iconId); }

int CMainFrame::ToggleRecord(CIDevice* channel) {
  return parts_.engine != nullptr ? parts_.engine->ToggleRecord(channel) : 0;
}

bool CMainFrame::IsScheduleActive(int scheduleId) const {
  return parts_.engine != nullptr && parts_.engine->IsScheduleActive(scheduleId);
}

char CMainFrame::GetRecordDrive() const { return parts_.engine != nullptr ? parts_.engine->GetRecordDrive() : 'D'; }

void CMainFrame::SetRecordDrive(char letter) {
  if (parts_.engine != nullptr) parts_.engine->SetRecordDrive(letter);
}

char CMainFrame::ChooseRecordDrive() const {
  return parts_.engine != nullptr ? parts_.engine->ChooseRecordDrive() : 'D';
}

void CMainFrame::RestartRecords() {
  if (parts_.engine != nullptr) parts_.engine->RestartRecords();
}

void InstallMainFrame(CVistrelApp& app, MainFrameParts parts) {
  SetMainWindowFactory([&app, parts]() -> std::unique_ptr<ui::Window> {
    return std::make_unique<CMainFrame>(app, parts);
  });
}
