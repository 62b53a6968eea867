#pragma once
// What every window needs of the application object: the language texts and
// id, the settings kept in "config\config.xml" and their save, and the
// signed-in operator. The application object (client/shell) implements it and
// installs itself at start-up; client/video and client/manage reach it only
// through GetAppServices, so they stand without client/shell, and tests
// install services of their own.
#include <string>
#include <string_view>

#include "client/devices/base/SignedInOperator.h"
#include "client/devices/stores/StoreContext.h"

class CIniFile;
struct DefaultDeviceLogin;
struct LanSearchSettings;

// The settings record behind "config\config.xml". The member initialisers are
// the built-in values, which stand until the file is read; the first-run
// values are the application object's. Texts are NUL-terminated UTF-8, cut on
// a character boundary to the field less one byte (platform/sys/TextLimit.h).
struct AppConfig {
  int AutoRun = 0;            // 1 = start with the desktop session
  int PreviewWndSpliter = 4;  // split count of the preview grid at start
  int PreviewWndSave = 0;     // 1 = the grid saves and restores its layout
  int ShowPicture = 1;        // 1 = show the picture window after a snapshot
  int ping_interval = 40;     // seconds between device status polls
  int PackaginTime = 30;      // minutes of video per record file
  char RecDisk[64] = {};      // record drives, one drive letter per character
  int ReservedSpace = 2048;   // megabytes kept free on the record drive
  char Capture[260] = {};     // root folder of snapshots (a drive-letter path)
  char md[260] = {};          // sound file of motion alarms
  char alarmin[260] = {};     // sound file of alarm-input alarms
  // The cloud service that sign-in and registration go to: a host name or
  // address, with ":port" for another port than the service's own. Shipped:
  // the service on this machine.
  char CloudServer[128] = "127.0.0.1";
  // The credential given to cameras that were given no other. Shipped: the
  // cameras' factory account (kShippedDeviceLoginName and
  // kShippedDevicePassword). The password is plain here and protected in the
  // file.
  char DeviceLoginName[32] = "qelwo";
  char DevicePassword[32] = "qelwo";
};

// The settings' default camera credential.
DefaultDeviceLogin DeviceLoginOf(const AppConfig& config);

// Used on the user-interface thread only, except where a member says so.
class AppServices : public StoreContext {
 public:
  // The selected language file. Its lookups read the file and may run on any
  // thread.
  virtual const CIniFile& Language() const = 0;

  // The settings record; the option pages and the preview grid change it in
  // place and then call SaveConfig.
  virtual AppConfig& Config() = 0;
  // Rewrites "config\config.xml" whole from Config(). True when the file was
  // written; false when it could not be (the old file stays as it was), with
  // the system's reason in *error, which the caller shows.
  virtual bool SaveConfig(std::string* error = nullptr) = 0;
  // Whether Config() holds the built-in values in place of a config.xml that
  // was found damaged this run: they are then no choice of the operator's.
  virtual bool ConfigRebuilt() const { return false; }

  // The signed-in operator (empty before sign-in). Safe from any thread once
  // the sign-in has ended: it does not change afterwards.
  virtual SignedInOperator Operator() const = 0;

  // The credential given to cameras that were given no other (the add-device
  // dialog's defaults, the LAN auto-add's rows, the batch IR-cut command):
  // the settings DeviceLoginName and DevicePassword.
  DefaultDeviceLogin DeviceLogin();
  // Where the LAN searches of the windows send and how long they listen. By
  // default the cameras' own destinations (multicast group and broadcast).
  virtual LanSearchSettings LanSearch() const;
  // The cloud service that sign-in and registration go to: the setting
  // CloudServer.
  std::string CloudServer();

  // [section] key of the language file, empty when missing.
  std::string GetString(std::string_view section, std::string_view key) const;
  // LanguageId() == LANG_ID_CHINESE: the few built-in texts that choose
  // between Chinese and English by the language id.
  bool IsChinese() const;
  // The built-in text of the language: Chinese under 2052, Portuguese under
  // 1000, English under any other id.
  const char* BuiltInText(const char* chinese, const char* english, const char* portuguese) const;
};

// The installed application services. Without an installation it answers
// built-in settings, no language file (every text empty), the language of
// ProcessStoreContext(), no operator, and a SaveConfig that writes nothing
// and answers true.
AppServices& GetAppServices();

// Installs the services (null restores the fallback). They must outlive the
// installation. Called on the user-interface thread, at start-up or by a test.
void SetAppServices(AppServices* services);
