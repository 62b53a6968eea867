#pragma once
// What the tests of the configuration dialogs share: a temporary app root as
// the build lays it out, the application services over it, config.xml as the
// application object keeps it, the files of "config" for before-and-after
// comparisons, a failing disk, and screenshots.
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "client/devices/app/AppServices.h"
#include "client/devices/base/IniFile.h"
#include "platform/sys/AtomicFile.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ListView.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/platform/sys/TestSupport.h"

namespace settings_test {

struct Language {
  int id;
  const char* name;  // for screenshot names
};
// Every window test runs in Chinese and in English.
inline constexpr Language kLanguages[] = {{2052, "cn"}, {1033, "en"}};
// Every language the program ships, for windows whose texts change.
inline constexpr Language kEveryLanguage[] = {{2052, "cn"}, {1033, "en"}, {1000, "pt"}};

// A fresh app root: "lang" with the real language files, "Sound\Alarm1.wav",
// "access" made by make_access_db, "config\config.xml" with the first-run
// settings, and "config\drives.xml" mapping C, D and E to folders of their
// own under "drives". It is installed as the process's app root, as the
// application services (the language of `languageId`, an operator with every
// right) and as the stores' context; the destructor restores what was before.
class TestApp : public AppServices {
 public:
  explicit TestApp(int languageId = 2052);
  ~TestApp() override;
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  int LanguageId() const override { return languageId_; }
  std::filesystem::path AppRoot() const override { return dir_.path(); }
  const CIniFile& Language() const override { return language_; }
  AppConfig& Config() override { return config_; }
  // Writes config.xml as the application object does.
  bool SaveConfig(std::string* error = nullptr) override;
  SignedInOperator Operator() const override { return operator_; }

  void SetRights(int rights) { operator_.userRight = rights; }
  std::filesystem::path Root() const { return dir_.path(); }
  std::filesystem::path ConfigFile(const std::string& name) const { return dir_.path() / "config" / name; }
  std::filesystem::path DriveFolder(char letter) const;
  int SaveCount() const { return saves_; }

 private:
  platform::sys::testing_support::TempDir dir_;
  std::filesystem::path savedRoot_;
  int languageId_;
  CIniFile language_;
  AppConfig config_;
  SignedInOperator operator_;
  int saves_ = 0;
};

// config.xml in the application object's form (Config: softConfig,
// RecordConfig, Path, Sounfile, each value the text of its own element).
bool WriteConfigXml(const AppConfig& config, const std::filesystem::path& file, std::string* error = nullptr);
// A fresh load of it; nothing when it cannot be read.
std::optional<AppConfig> ReadConfigXml(const std::filesystem::path& file);
bool SameConfig(const AppConfig& a, const AppConfig& b);

// Every file of "config" by name with its bytes.
std::map<std::string, std::string> ConfigFiles(const TestApp& app);

// The disk is full for every file written in the scope: the first write of
// each fails with ENOSPC.
class DiskFull {
 public:
  DiskFull()
      : hook_([](int, const void*, std::size_t) -> ssize_t {
          errno = ENOSPC;
          return -1;
        }) {}

 private:
  platform::sys::ScopedFileWriteHook hook_;
};

// Runs a modal dialog made of `args` and acts on it while it is shown; the
// dialog ends with IDCANCEL unless the action ended it.
template <class Dialog, class... Args>
void RunModal(const std::function<void(Dialog&)>& act, Args&&... args) {
  Dialog dialog(std::forward<Args>(args)...);
  ui::testing::ModalScript script;
  script.Answer(ui::IDCANCEL, [&](ui::Dialog&) { act(dialog); });
  dialog.DoModal();
  EXPECT_EQ(script.Unexpected(), 0);
}

// Record `id` of a fresh load of a store's file.
template <class Store, class Record>
Record StoredRecord(const TestApp& app, int id) {
  Store fresh(app);
  fresh.Load();
  Record record;
  EXPECT_TRUE(fresh.Get(id, record)) << id;
  return record;
}

// A row of a list clicked with the mouse, at its left.
void ClickListRow(ui::ListView& list, int row);

// The centre of a control in its own client coordinates, and a real click
// there (on its box, for a check box).
ui::Point CentreOf(const ui::Window& window);
void ClickControl(ui::Dialog& dialog, int id);

// The dialog as it shows now under a drawn title bar, written under the
// build's screenshot folder; the path.
std::string SaveDialogShot(ui::Window& dialog, const std::string& name);

}  // namespace settings_test
