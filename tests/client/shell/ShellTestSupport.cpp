#include "tests/client/shell/ShellTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "client/controls/ArtResources.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/base/LanguageIds.h"
#include "client/devices/stores/LanguageChoice.h"
#include "client/devices/base/WindowMessages.h"
#include "client/shell/LoginDlg.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/SystemPath.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/TestNamespaces.h"

namespace shell_test {
namespace {

// The tests' pictures are the build's art.
class ArtResourcesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { RegisterArtResources(); }
};

// Added during static initialisation because gtest wants environments before RUN_ALL_TESTS; gtest
// then owns and deletes the object.
[[maybe_unused]] ::testing::Environment* const g_art = ::testing::AddGlobalTestEnvironment(new ArtResourcesEnvironment);

}  // namespace

// Member order matters: root_ and xdg_ are built from scratch_, and savedRoot_ must take the old
// root before the body replaces it. Subfolder "x" gives x/app below the scratch folder, an empty
// one just app.
TestAppRoot::TestAppRoot(const std::string& subfolder, bool withDatabase)
    : root_(subfolder.empty() ? scratch_.path() / "app" : scratch_.path() / subfolder / "app"),
      savedRoot_(platform::sys::AppRoot()),
      xdg_("XDG_CONFIG_HOME", (scratch_.path() / "xdg").string()) {
  const std::filesystem::path build = test_support::kAppRoot;
  std::filesystem::create_directories(root_);
  std::filesystem::copy(build / "lang", root_ / "lang", std::filesystem::copy_options::recursive);
  // Linked, not copied: a test that removes "Skin" from its root takes away only the link.
  std::filesystem::create_directory_symlink(build / "Skin", root_ / "Skin");
  std::filesystem::create_directory_symlink(build / "Sound", root_ / "Sound");
  platform::sys::SetAppRoot(root_);
  if (withDatabase) {
    EXPECT_TRUE(MakeDatabase());
  }
}

TestAppRoot::~TestAppRoot() {
  // Runs before the members are destroyed, so the connection closes while scratch_ still exists.
  AppDatabase().Close();
  platform::sys::SetAppRoot(savedRoot_);
}

bool TestAppRoot::MakeDatabase() const {
  std::string output;
  const int status = test_support::RunProgram({std::string(test_support::kToolsDir) + "/make_access_db", "--schema",
                                               std::string(test_support::kSourceDir) + "/data/schema.sql", "--output",
                                               (root_ / "access").string()},
                                              &output);
  // EXPECT lets the function go on to return its bool; ASSERT would need a void function.
  EXPECT_EQ(status, 0) << output;
  return status == 0;
}

void TestAppRoot::WriteLanguageIni(int languageId) const {
  platform::sys::testing_support::WriteBytes(root_ / "Language.ini",
                                             "[SelectedLanguage]\nLanguageID=" + std::to_string(languageId) + "\n");
}

TestServices::TestServices(const std::filesystem::path& appRoot, int languageId)
    : appRoot_(appRoot), languageId_(languageId) {
  language_.SetFile(platform::sys::JoinSystemPath(appRoot, LanguageFileFor(languageId)).c_str());
  SetAppServices(this);
}

// Sets null instead of restoring earlier services, so two of these must not overlap.
TestServices::~TestServices() { SetAppServices(nullptr); }

bool CountingLibraries::StartDeviceLibrary() {
  // Counted before the refusal: a refused start still leaves deviceStarts at 1.
  ++deviceStarts;
  return !refuseDevice;
}

void CountingLibraries::ConfigureDeviceLibrary(int, int, int reconnectSeconds) {
  ++configures;
  configuredReconnect = reconnectSeconds;
}

StandInFrame::StandInFrame() {
  MapMessage(WM_MAINFRAME_CREATED, [this](ui::WPARAM, ui::LPARAM) {
    ++created;
    return ui::LRESULT{1};
  });
}

std::string ReadBytes(const std::filesystem::path& file) { return platform::sys::testing_support::ReadBytes(file); }

void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  platform::sys::testing_support::WriteBytes(file, bytes);
}

// Only queues the answer, so call it before the code that opens the login.
void AnswerLoginAsAdmin(ui::testing::ModalScript& script) {
  script.Answer(ui::IDCANCEL, [](ui::Dialog& login) {
    ui::testing::SetText(login, IDC_LOGIN_NAME, "admin");
    ui::testing::SetText(login, IDC_LOGIN_PASSWORD, "admin");
    ui::testing::Click(login, ui::IDOK);
  });
}

std::string UniqueInstanceName() {
  static std::atomic<int> counter{0};
  // The process id separates parallel test processes, the counter calls within one: process 4321
  // gets names ending in 4321-0, then 4321-1.
  return "vistrel-shell-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

std::vector<std::string> LogRows() {
  std::vector<std::string> rows;
  // The end is checked before the first read, so an empty Log gives an empty list.
  for (DbRecordset r = DbOpenRecordset("SELECT * FROM Log ORDER BY ID"); !r.IsEOF(); r.MoveNext()) {
    rows.push_back(std::to_string(DbGetInt(r.Field("LogType"))) + "/" + std::to_string(DbGetInt(r.Field("LogSubType"))));
  }
  return rows;
}

}  // namespace shell_test
