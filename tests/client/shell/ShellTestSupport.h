#pragma once
// Shared pieces of the shell's tests: an app root laid out as the build lays
// it out, application services over a language file, the libraries counted,
// a stand-in main window and reading files as bytes.
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "client/devices/app/AppServices.h"
#include "client/devices/base/IniFile.h"
#include "client/devices/base/LanguageIds.h"
#include "client/shell/MediaLibraries.h"
#include "platform/ui/TrayIcon.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/platform/sys/TestSupport.h"

namespace shell_test {

// The languages of the screenshots, the tag ending each file name.
struct ShotLanguage {
  int id;
  const char* tag;
};
inline constexpr ShotLanguage kShotLanguages[] = {{LANG_ID_CHINESE, "zh"}, {1033, "en"}};
// Every language the program ships, for windows whose texts were mended.
inline constexpr ShotLanguage kEveryShotLanguage[] = {{LANG_ID_CHINESE, "zh"}, {1033, "en"}, {1000, "pt"}};
inline void PrintTo(const ShotLanguage& language, std::ostream* out) { *out << language.tag; }

// A temporary app root (below `subfolder` of the scratch folder when one is
// given) with the build's "lang", "Skin" and "Sound" and a database file
// "access" from make_access_db (one operator admin / admin), made the
// process's app root; the user configuration folder is one of its own. The
// database connection is closed again at the end.
class TestAppRoot {
 public:
  explicit TestAppRoot(const std::string& subfolder = "", bool withDatabase = true);
  ~TestAppRoot();
  TestAppRoot(const TestAppRoot&) = delete;
  TestAppRoot& operator=(const TestAppRoot&) = delete;

  const std::filesystem::path& Path() const { return root_; }
  std::filesystem::path File(const std::string& relative) const { return root_ / relative; }
  void WriteLanguageIni(int languageId) const;
  // The database file made by the build's tool; false when it failed.
  bool MakeDatabase() const;

 private:
  platform::sys::testing_support::TempDir scratch_;
  std::filesystem::path root_;
  std::filesystem::path savedRoot_;
  platform::sys::testing_support::ScopedEnv xdg_;
};

// Application services for windows tested on their own: a language file of
// the app root, the built-in settings, a signed-in operator of the test's.
class TestServices final : public AppServices {
 public:
  TestServices(const std::filesystem::path& appRoot, int languageId);
  ~TestServices() override;
  int LanguageId() const override { return languageId_; }
  std::filesystem::path AppRoot() const override { return appRoot_; }
  const CIniFile& Language() const override { return language_; }
  AppConfig& Config() override { return config_; }
  bool SaveConfig(std::string* = nullptr) override {
    ++saves;
    return true;
  }
  SignedInOperator Operator() const override { return signedIn; }

  SignedInOperator signedIn;
  int saves = 0;

 private:
  std::filesystem::path appRoot_;
  int languageId_;
  CIniFile language_;
  AppConfig config_;
};

// Counts the starts and stops of the two libraries, which it never really
// starts; the device library refuses when asked to.
class CountingLibraries final : public MediaLibraries {
 public:
  bool StartDeviceLibrary() override;
  void ConfigureDeviceLibrary(int connectTimeoutSeconds, int reserved, int reconnectSeconds) override;
  void StopDeviceLibrary() override { ++deviceStops; }
  void StartPlayerLibrary() override { ++playerStarts; }
  void StopPlayerLibrary() override { ++playerStops; }

  bool refuseDevice = false;
  int deviceStarts = 0;
  int deviceStops = 0;
  int playerStarts = 0;
  int playerStops = 0;
  int configures = 0;
  int configuredReconnect = 0;
};

// The main window in place of the main frame: it counts WM_MAINFRAME_CREATED.
class StandInFrame final : public ui::Window {
 public:
  StandInFrame();
  int created = 0;
};

// A tray that is there and shows its icon.
class StandInTray final : public ui::TrayIcon {
 public:
  bool IsAvailable() const override { return true; }
  bool Add(ui::HWND, ui::UINT, ui::UINT, const ui::Bitmap&, const std::string& tipText) override {
    shown = true;
    tip = tipText;
    ++adds;
    return true;
  }
  bool Modify(const ui::Bitmap&, const std::string&) override { return true; }
  void Remove() override { shown = false; }
  bool IsShown() const override { return shown; }
  bool shown = false;
  std::string tip;
  int adds = 0;
};

// Answers the next modal run, the login dialog, by signing in admin / admin.
void AnswerLoginAsAdmin(ui::testing::ModalScript& script);

// A single-instance name of this test alone, new on every call.
std::string UniqueInstanceName();

// The rows of the open database's Log as "LogType/LogSubType", oldest first.
std::vector<std::string> LogRows();

std::string ReadBytes(const std::filesystem::path& file);
void WriteBytes(const std::filesystem::path& file, const std::string& bytes);

}  // namespace shell_test
