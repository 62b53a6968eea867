#pragma once
// CMainFrame: the one top-level window of the program and the hub of its
// user-interface thread. It holds the main view with all pages, the
// notification toast and the picture window; it owns the tray icon, the
// keyboard hook, the single-instance listening and the engine's timers, and
// routes what other threads post to it: the engine's messages (device
// events, alarms, LAN search, recording) to the engine, split changes to the
// grid, tray clicks to the tray menu, a new tray host to a new tray icon.
// It runs the exit dialog on close and shuts everything down in order when
// destroyed. The desktop session's end and the stop signals reach it from
// the application object as WM_QUERYENDSESSION (the layout and config.xml
// are saved, the frame stays) and WM_ENDSESSION (it closes as after the exit
// dialog's OK, without the dialog).
//
// Creation (OnCreate), in order: the splash, the view and its pages, the
// icon, the toast, the picture window, the keyboard hook, the single-
// instance mark (one taken by another program is warned about), the tray
// icon; then the engine's Start and its timers, WM_RESTORE_LAYOUT to the
// grid and WM_EMAP_RELOAD to the e-map page, the login entry, and the
// services (log writer, alarm queue, the engine's own services, the overlay
// objects). A toast that cannot be made ends creation
// early; destruction then stops only what started.
//
// Destruction (OnDestroy), in order: the tray icon, the toast, the hook, the
// single-instance mark, the logout entry, StopServices (the alarm queue,
// awaited; the engine's Stop, which joins its threads; the log writer, which
// writes what is queued and is awaited; the overlay objects), then the
// device registry. The application's exit follows.
//
// Without an engine the frame frees what each engine message carries and
// does nothing more. User-interface thread only.
#include <functional>
#include <memory>
#include <string_view>

#include "client/controls/hosts/DeviceTreeHost.h"
#include "client/controls/hosts/LiveViewHost.h"
#include "client/controls/hosts/RecordControl.h"
#include "client/shell/LoginService.h"
#include "client/shell/mainframe/ChildView.h"
#include "client/shell/mainframe/ControlPanelDlg.h"
#include "client/video/tools/PictureWnd.h"
#include "platform/ui/TrayIcon.h"
#include "platform/ui/Window.h"

class CMsgPaoDlg;
class CVistrelApp;
class IEngine;

inline constexpr int ID_TRAY_SHOW = 32938;
inline constexpr int ID_APP_EXIT = 57665;
inline constexpr int kTrayIconId = 128;
inline constexpr int kMainFrameMinWidth = 1024;
inline constexpr int kMainFrameMinHeight = 600;

// What the frame is made with besides the application object.
struct MainFrameParts {
  IEngine* engine = nullptr;  // not owned; null: no engine
  // Makes the tray icon; empty: ui::CreateTrayIcon.
  std::function<std::unique_ptr<ui::TrayIcon>()> makeTray;
  // The control panel's users (1717) and log viewer (1721) buttons; empty:
  // the user manager and the log viewer.
  ControlPanelRunners::Runner users;
  ControlPanelRunners::Runner logs;
};

// Whether `message` is one the engine handles (1330, 1331, 2048 to 2051,
// 2067, 2074 to 2094, 2118).
bool IsEngineMessage(ui::UINT message);

class CMainFrame : public ui::Window, public CLiveViewHost, public CDeviceTreeHost, public CRecordControl {
 public:
  CMainFrame(CVistrelApp& app, MainFrameParts parts);
  ~CMainFrame() override;

  CChildView& View() { return view_; }
  CMsgPaoDlg* Toast() const { return toast_.get(); }
  CPictureWnd& PictureWnd() { return picture_; }
  ui::TrayIcon* Tray() const { return tray_.get(); }
  IEngine* Engine() const { return parts_.engine; }

  // ---- operations ----
  void ToggleFullScreen() override;
  void StartTimers();
  void StartServices();
  void StopServices();
  int FindFreePopup() const;
  bool FindPopupOfChannel(int channelId, int& index) override;
  void ClosePopup(int index) override;
  int PopupChannelVideo(CIDevice* channel, int open);
  int PopupAlarmVideo(int uid);
  // The operation log's rows wait for room on the app home's full disk:
  // told without a box that would stop the operator.
  void OnAppHomeDiskFull();
  void OnTrayShow();
  void ShowTrayMenu();
  // The tray menu's exit: the exit dialog, or, while a dialog waits for the
  // operator, that dialog brought back on top (it is answered first).
  void OnAppExit();
  // The close after the exit dialog's OK, or at a request to end from
  // outside: the layout saved, the schedules' recordings stopped (logged),
  // every play window and device connection closed (recordings by hand stop
  // logged with their windows), then the window destroyed.
  void CloseWithoutAsking();

  // ---- CLiveViewHost ----
  void ShowToast(int kind, std::string_view text) override;
  void UpdatePreviewButtons() override;
  ui::Window* SplitTarget() override { return this; }

  // ---- CDeviceTreeHost ----
  void DeleteIconByID(int iconId) override;
  ui::Window* LanSearchTarget() override { return this; }

  // ---- CRecordControl: forwards to the engine ----
  int ToggleRecord(CIDevice* channel) override;
  bool IsScheduleActive(int scheduleId) const override;
  char GetRecordDrive() const override;
  void SetRecordDrive(char letter) override;
  char ChooseRecordDrive() const override;
  ui::Window* RestartRecordsTarget() override { return this; }
  void RestartRecords();

  ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

 protected:
  int OnCreate() override;
  void OnClose() override;
  void OnDestroy() override;
  void OnTimer(ui::UINT id) override;
  bool OnEraseBkgnd(ui::Dc& dc) override;
  void OnSize(ui::UINT type, int cx, int cy) override;

 private:
  void AddTrayIcon();
  // Removes and adds the tray icon with the same record.
  void ReAddTrayIcon();
  void CreateToast();
  void PlacePictureWindow();
  ui::LRESULT OnEngineMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam);
  ControlPanelRunners Runners();

  CVistrelApp& app_;
  MainFrameParts parts_;
  LoginService loginService_;
  CChildView view_;
  std::unique_ptr<CMsgPaoDlg> toast_;
  CPictureWnd picture_;
  std::unique_ptr<ui::TrayIcon> tray_;
  int hookToken_ = 0;
  bool hookInstalled_ = false;
  bool listening_ = false;
  bool engineStarted_ = false;
  bool logStarted_ = false;
  bool queueStarted_ = false;
  bool servicesStarted_ = false;
};

// Installs the factory that makes the program's main frame (start-up's
// main-window factory) over `app` with these parts.
void InstallMainFrame(CVistrelApp& app, MainFrameParts parts);
