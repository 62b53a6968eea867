#include "client/shell/VistrelApp.h"

#include <cctype>
#include <cstdio>
#include <system_error>

#include "client/controls/ArtResources.h"
#include "client/controls/MessageBoxHooks.h"
#include "client/controls/WindowPieces.h"
#include "client/devices/app/AppFolders.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/app/AppQueues.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/model/IDevice.h"
#include "client/devices/stores/LanguageChoice.h"
#include "client/devices/base/LanguageIds.h"
#include "client/devices/model/P2PDeviceMng.h"
#include "client/devices/stores/StoreFile.h"
#include "client/devices/base/WindowMessages.h"
#include "client/shell/AppConfigFile.h"
#include "client/shell/DeviceEventCallback.h"
#include "client/shell/LoginDlg.h"
#include "client/shell/LoginService.h"
#include "client/shell/MainWindowFactory.h"
#include "client/shell/MediaLibraries.h"
#include "client/shell/SplashWnd.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/Log.h"
#include "platform/sys/SystemPath.h"
#include "platform/sys/TextLimit.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"

namespace {

constexpr char kChineseTitle[] = "网络视频集中监控管理平台";
constexpr char kEnglishTitle[] = "Network video surveillance management platform";
constexpr char kPortugueseTitle[] = "Plataforma de gestão de videovigilância em rede";

// The frame style of the main window: the framework adds the document title.
constexpr ui::DWORD kAddToTitle = 0x00008000;

bool SwitchIs(std::string_view arg, std::string_view name) {
  if (arg.size() != name.size() + 1 || (arg[0] != '-' && arg[0] != '/')) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(arg[i + 1])) != name[i]) return false;
  }
  return true;
}

}  // namespace

bool CommandLineShowsSplash(const std::vector<std::string>& commandLine) {
  for (const std::string& arg : commandLine) {
    if (SwitchIs(arg, "embedding") || SwitchIs(arg, "automation")) return false;
  }
  return true;
}

CVistrelApp::CVistrelApp(std::vector<std::string> commandLine) : CVistrelApp(std::move(commandLine), Seams{}) {}

CVistrelApp::CVistrelApp(std::vector<std::string> commandLine, Seams seams)
    : commandLine_(std::move(commandLine)),
      libraries_(seams.libraries != nullptr ? *seams.libraries : RealMediaLibraries()),
      fileVersion_(seams.fileVersion ? std::move(seams.fileVersion) : std::function<int(std::string&)>(GetFileVersionText)),
      instance_(seams.instanceName.empty() ? ui::SingleInstance::DefaultName(platform::sys::AppRoot())
                                           : seams.instanceName),
      appRoot_(platform::sys::AppRoot()) {
  platform::sys::CopyToField(title_, sizeof title_, kChineseTitle);
  SetAppServices(this);
  SetProcessStoreContext(this);
  // The log writer starts later, with the main window; the operator is set
  // once, by the sign-in, before it starts.
  g_OperationLog.SetOperatorSource([this] { return operator_; });
  ui::Application::SetInputPreFilter(
      [this](ui::Window* target, ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
        return PreTranslateMessage(target, message, wParam, lParam);
      });
}

CVistrelApp::~CVistrelApp() {
  ExitInstance();
  g_OperationLog.SetOperatorSource({});
  ui::Application::SetInputPreFilter(nullptr);
  RemoveMessageBoxHooks();
  SetProcessStoreContext(nullptr);
  SetAppServices(nullptr);
}

std::string CVistrelApp::Title() const { return std::string(platform::sys::FieldText(title_, sizeof title_)); }

bool CVistrelApp::InitInstance() {
  const bool up = RunStartup();
  // A start-up cut short by a request to end did what was asked of it.
  if (up || (endRequested_ && !handedOver_)) exitCode_ = 0;
  return up;
}

bool CVistrelApp::RunStartup() {
  // 1. The app home is this process's, or it is another copy's: before
  // anything of it is opened or written.
  homeLock_.emplace(appRoot_);
  if (homeLock_->GetState() == platform::sys::AppHomeLock::State::kTakenByAnother) {
    handedOver_ = true;
    long answered = 0;
    const bool shown = instance_.AskToShow(&answered);
    runningCopyProcess_ = homeLock_->HolderProcess() > 0 ? homeLock_->HolderProcess() : answered;
    std::string which = runningCopyProcess_ > 0 ? " (process " + std::to_string(runningCopyProcess_) + ")" : "";
    std::printf("Vistrel: another copy runs for %s%s; %s\n", appRoot_.c_str(), which.c_str(),
                shown ? "its window was brought to the front" : "it did not answer");
    std::fflush(stdout);
    return false;
  }
  if (!homeLock_->IsHeld()) {
    std::fprintf(stderr, "Vistrel: the app home %s cannot be made this client's: %s\n", appRoot_.c_str(),
                 homeLock_->Error().c_str());
    return false;
  }

  // 2. The program folder and its skin folder, whose pictures the program
  // names by resource id.
  skinFolder_ = appRoot_ / "Skin";
  RegisterArtResources();

  // 3. The language, and the program's message box from here on.
  languageId_ = LANG_ID_CHINESE;
  languageId_ = ReadLanguageId(appRoot_);
  language_.SetFile(platform::sys::JoinSystemPath(appRoot_, LanguageFileFor(languageId_)).c_str());
  InstallMessageBoxHooks(language_);
  // The framework's own dialogs (file and folder choosers) speak it too.
  ui::SetFrameworkLanguage(BuiltInText("zh_CN", "", "pt"));

  // 5. The libraries.
  if (!InitSdk()) {
    platform::sys::LogWarning("the device library did not start; the program ends");
    return false;
  }

  // 6. The settings.
  std::error_code ec;
  std::filesystem::create_directories(appRoot_ / "config", ec);
  LoadConfig();
  configurationRead_ = true;

  // 7. The database file.
  if (!std::filesystem::exists(AppDatabaseFile(), ec)) {
    ui::SystemMessageBox("find database fail !", "Warning");
    return false;
  }

  // 9. The connection; an open error has been shown and start-up goes on.
  OpenAppDatabase();

  // 10.
  EnsureRootArea();
  BuildTreeImageList();

  // 11. The sign-in.
  LoginService service;
  {
    CLoginDlg login(appRoot_, service);
    if (login.DoModal() == ui::IDCANCEL) return false;
    operator_ = login.SignedIn();
  }

  // 12. The splash switch, the registry.
  CSplashWnd::EnableSplashScreen(CommandLineShowsSplash(commandLine_));
  CreateDeviceManagers();
  SetRegistryGlobals(deviceMng_.get(), p2pDeviceMng_.get());

  // 13. The main window.
  if (!GetMainWindowFactory()) {
    std::printf("signed in: %s (UserID %d, level %d, rights 0x%02X)\n", operator_.name.c_str(), operator_.userId,
                operator_.userLevel, static_cast<unsigned>(operator_.userRight));
    std::fflush(stdout);
    exitCode_ = 0;
    return false;
  }
  if (!CreateMainWindow()) {
    ui::SystemMessageBox("Create main window failed !", "Warning");
    return false;
  }

  // 14.
  SetDeviceStatusCallback(DeviceEventCallback);
  librariesStarted_ = true;
  return true;
}

bool CVistrelApp::CreateMainWindow() {
  std::unique_ptr<ui::Window> frame = GetMainWindowFactory() ? GetMainWindowFactory()() : nullptr;
  if (!frame) return false;
  platform::sys::CopyToField(title_, sizeof title_, BuiltInText(kChineseTitle, kEnglishTitle, kPortugueseTitle));
  std::string title = Title();
  if (std::string version; fileVersion_ && fileVersion_(version) != 0 && !version.empty()) {
    title += " (V" + version + ")";
  }
  mainWindow_ = std::move(frame);
  ui::Application::SetMainWindow(mainWindow_.get());
  // Within the work area and shown maximised: the window manager's frame
  // and title bar stay on screen (a window over the whole screen would push
  // them above its top edge).
  if (!mainWindow_->Create(title, ui::WS_OVERLAPPEDWINDOW | kAddToTitle, ui::GetWorkArea(), nullptr)) {
    ui::Application::SetMainWindow(nullptr);
    mainWindow_.reset();
    return false;
  }
  mainWindow_->ShowWindow(ui::SW_SHOWMAXIMIZED);
  mainWindow_->UpdateWindow();
  mainWindow_->SendMessage(WM_MAINFRAME_CREATED, 0, 0);
  return mainWindow_ != nullptr && mainWindow_->IsWindow();
}

void CVistrelApp::RequestEnd(const ui::EndRequest& request) {
  if (endRequested_) {
    std::fprintf(stderr, "Vistrel: %s: the client is ending already\n", request.Name().c_str());
    return;
  }
  endRequested_ = true;
  std::fprintf(stderr, "Vistrel: %s: the client ends\n", request.Name().c_str());
  // Every loop ends, a modal dialog's (answered as if cancelled) and the
  // main one, and no dialog waits for an answer any more; ExitInstance
  // closes what is open.
  ui::Application::EndAllLoops();
}

void CVistrelApp::SaveForSessionEnd() {
  if (mainWindow_ && mainWindow_->IsWindow()) {
    mainWindow_->SendMessage(ui::WM_QUERYENDSESSION, 0, 0);
  } else if (configurationRead_) {
    SaveConfig();
  }
}

int CVistrelApp::ExitInstance() {
  if (exited_) return exitCode_;
  exited_ = true;
  // A main window still up after a request to end closes as the exit
  // dialog's OK closes it; whatever is still up goes first, then what it
  // left of the registry.
  if (endRequested_ && mainWindow_ && mainWindow_->IsWindow()) mainWindow_->SendMessage(ui::WM_ENDSESSION, 1, 0);
  if (mainWindow_ && mainWindow_->IsWindow()) mainWindow_->DestroyWindow();
  if (ui::Application::GetMainWindow() == mainWindow_.get()) ui::Application::SetMainWindow(nullptr);
  mainWindow_.reset();
  CSplashWnd::HideSplashScreen();
  DestroyDeviceManagers();
  if (configurationRead_) SaveConfig();
  if (sdkStarted_) UninitSdk();
  AppDatabase().Close();
  return exitCode_;
}

bool CVistrelApp::PreTranslateMessage(ui::Window*, ui::UINT message, ui::WPARAM, ui::LPARAM) {
  return CSplashWnd::PreTranslateAppMessage(message);
}

void CVistrelApp::LoadConfig() {
  const std::filesystem::path file = appRoot_ / "config" / "config.xml";
  const ConfigFileRead read = LoadConfigFile(file, config_);
  if (read == ConfigFileRead::Missing) {
    // No file, or a link to a file not made yet: the save makes it (through
    // the link, which stays).
    WriteDefaultConfig();
  } else if (read == ConfigFileRead::Damaged) {
    // The built-in values stand; the file is kept aside before it would be
    // written over.
    platform::sys::LogWarning(file.string() + " is damaged; the built-in settings are used");
    configFile_.MarkDamaged();
    configRebuilt_ = true;
  }
}

void CVistrelApp::WriteDefaultConfig() {
  SetFirstRunValues(config_, appRoot_);
  SaveConfig();
}

bool CVistrelApp::SaveConfig(std::string* error) {
  const std::filesystem::path file = appRoot_ / "config" / "config.xml";
  if (!configFile_.MayWrite(file, error)) return false;
  return SaveConfigFile(file, config_, error);
}

bool CVistrelApp::InitSdk() {
  if (!libraries_.StartDeviceLibrary()) return false;
  sdkStarted_ = true;
  libraries_.ConfigureDeviceLibrary(-1, -1, 10);
  libraries_.StartPlayerLibrary();
  return true;
}

void CVistrelApp::UninitSdk() {
  if (!sdkStarted_) return;
  sdkStarted_ = false;
  libraries_.StopDeviceLibrary();
  libraries_.StopPlayerLibrary();
}

void CVistrelApp::CreateDeviceManagers() {
  deviceMng_ = std::make_unique<CDeviceMng>();
  p2pDeviceMng_ = std::make_unique<CP2PDeviceMng>();
}

void CVistrelApp::DestroyDeviceManagers() {
  if (!deviceMng_ && !p2pDeviceMng_) return;
  SetRegistryGlobals(nullptr, nullptr);
  deviceMng_.reset();  // every node goes, and with it its device connection
  p2pDeviceMng_.reset();
}

void CVistrelApp::EnsureRootArea() {
  if (DbCountRows("AreaMng") != 0) return;
  DbExecute("INSERT INTO AreaMng (AreaName, ParentAreaID) VALUES (?, '00000')",
            {std::string(BuiltInText("设备列表", "Device List", "Lista de dispositivos"))});
}
