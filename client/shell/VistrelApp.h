#pragma once
// CVistrelApp: the one application object. It holds what every window needs
// (app root and skin folder, the language texts, the settings of
// "config\config.xml", the signed-in operator, the device registry and the
// cloud device map), runs the start-up that ends with the main window on
// screen and undoes it at exit. It is the AppServices and the StoreContext
// of the process and the operation log's operator source.
//
// Start-up, InitInstance, in order; a step that stops makes it answer false:
//   1  one client per app home: the lock of the home (AppHomeLock), before
//      anything of it is opened or written. Another copy holds it: that copy
//      is asked to bring its window to the front (the single-instance
//      socket), this one says so in one line, naming it, and stops (status
//      1); the lock cannot be taken at all: the reason, and a stop
//   3  the language: "Language.ini" (2052 without it) and its language file;
//      the message boxes go through the program's own box from here on
//   5  starts the device library (a refusal stops, with a warning line) and
//      the player library
//   6  reads "config\config.xml", or writes it with the first-run values
//   7  no database file "access": the system box "find database fail !"
//   9  opens the database (an error is shown and start-up goes on)
//  10  the root area row, the device-tree images
//  11  the login dialog (cancel stops)
//  12  the splash switch of the command line, the device registry and the
//      cloud device map, published
//  13  the main window, from the installed factory, over the whole screen
//      with the title; it is sent WM_MAINFRAME_CREATED once. No factory
//      installed: the signed-in operator is printed and start-up ends here
//  14  the device status callback for every later device login
//
// ExitInstance runs once, whatever happened: it destroys what the main
// window left of the registry, saves config.xml when step 6 ran, stops the
// libraries that were started and closes the database last. The home's lock
// goes with the object, after all of it.
//
// A request to end from outside (RequestEnd: a stop signal, the desktop
// session's end) is not the operator's: it ends every modal loop, a dialog's
// or the main one, each as if cancelled; ExitInstance then closes the main
// window the way the exit dialog's OK does, without the dialog (recordings
// closed whole, the layout saved, the sign-out logged), and the status is 0.
//
// User-interface thread only, except where AppServices says so.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/devices/app/AppServices.h"
#include "client/devices/base/IniFile.h"
#include "client/devices/stores/StoreFile.h"
#include "platform/sys/AppHomeLock.h"
#include "platform/ui/EndRequests.h"
#include "platform/ui/SingleInstance.h"
#include "platform/ui/Window.h"

class CDeviceMng;
class CP2PDeviceMng;
class MediaLibraries;

class CVistrelApp final : public AppServices {
 public:
  // What tests put in place of the real things.
  struct Seams {
    // Empty: ui::SingleInstance::DefaultName of the app root.
    std::string instanceName;
    MediaLibraries* libraries = nullptr;  // null: the real libraries
    // The program's file version for the title (GetFileVersionText).
    std::function<int(std::string&)> fileVersion;
  };

  // `commandLine`: the program's arguments (argv[1] ...). The app root is
  // platform::sys::AppRoot() as it stands now. Installs itself as the
  // application services and the stores' context.
  explicit CVistrelApp(std::vector<std::string> commandLine);
  CVistrelApp(std::vector<std::string> commandLine, Seams seams);
  ~CVistrelApp() override;
  CVistrelApp(const CVistrelApp&) = delete;
  CVistrelApp& operator=(const CVistrelApp&) = delete;

  // True when the main window is up (the caller then runs the message loop).
  bool InitInstance();
  // The exit sequence, once; the program's exit status: 0 after a run that
  // ended normally or by a request to end, 1 when start-up stopped (another
  // copy holding the home among it).
  int ExitInstance();
  // A request to end from outside the program; the first one counts, later
  // ones only say so. User-interface thread.
  void RequestEnd(const ui::EndRequest& request);
  bool EndRequested() const { return endRequested_; }
  // The desktop session may end: what the exit saves is saved now (the
  // layout and config.xml), the client runs on.
  void SaveForSessionEnd();
  // The application's input pre-filter: the splash window sees every key
  // and button press first. True swallows the message.
  bool PreTranslateMessage(ui::Window* target, ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam);

  void LoadConfig();
  void WriteDefaultConfig();
  bool InitSdk();
  void UninitSdk();
  void CreateDeviceManagers();
  // The main window calls it while it is destroyed; again it does nothing.
  void DestroyDeviceManagers();
  void EnsureRootArea();
  bool CreateMainWindow();

  // AppServices
  int LanguageId() const override { return languageId_; }
  std::filesystem::path AppRoot() const override { return appRoot_; }
  const CIniFile& Language() const override { return language_; }
  AppConfig& Config() override { return config_; }
  bool SaveConfig(std::string* error = nullptr) override;
  bool ConfigRebuilt() const override { return configRebuilt_; }
  SignedInOperator Operator() const override { return operator_; }

  // The program title without the version ("网络视频集中监控管理平台", or the
  // English one), for the tray tip.
  std::string Title() const;
  const std::filesystem::path& SkinFolder() const { return skinFolder_; }
  ui::Window* MainWindow() const { return mainWindow_.get(); }
  CDeviceMng* DeviceMng() const { return deviceMng_.get(); }
  CP2PDeviceMng* P2PDeviceMng() const { return p2pDeviceMng_.get(); }
  bool ConfigurationRead() const { return configurationRead_; }
  bool LibrariesStarted() const { return librariesStarted_; }
  // Whether start-up stopped because another copy holds the app home, and
  // that copy's process id (0 when neither the lock file nor the copy said).
  bool HandedOver() const { return handedOver_; }
  long RunningCopyProcess() const { return runningCopyProcess_; }
  // The single-running-instance mark; the main window listens on it.
  ui::SingleInstance& RunningInstanceMark() { return instance_; }

 private:
  bool RunStartup();

  // Taken first by start-up and let go last, after everything else of the
  // object: the app home is this process's while it is held.
  std::optional<platform::sys::AppHomeLock> homeLock_;
  std::vector<std::string> commandLine_;
  MediaLibraries& libraries_;
  std::function<int(std::string&)> fileVersion_;
  ui::SingleInstance instance_;
  std::filesystem::path appRoot_;
  std::filesystem::path skinFolder_;
  int languageId_ = 0;
  CIniFile language_;
  AppConfig config_;
  SignedInOperator operator_;
  char title_[128] = {};
  std::unique_ptr<CDeviceMng> deviceMng_;
  std::unique_ptr<CP2PDeviceMng> p2pDeviceMng_;
  std::unique_ptr<ui::Window> mainWindow_;
  bool handedOver_ = false;
  long runningCopyProcess_ = 0;
  bool sdkStarted_ = false;       // InitSdk succeeded: ExitInstance stops the libraries
  bool librariesStarted_ = false; // start-up completed
  bool configurationRead_ = false;
  DamagedFileGuard configFile_;   // a damaged config.xml goes aside before the first save
  bool configRebuilt_ = false;    // the built-in values stand in for a damaged config.xml
  bool endRequested_ = false;
  bool exited_ = false;
  int exitCode_ = 1;
};

// Whether the command line asks for the splash: not with the framework's
// "Embedding" or "Automation" switch ('-' or '/', any letter case).
bool CommandLineShowsSplash(const std::vector<std::string>& commandLine);
