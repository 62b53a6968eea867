/*
 * Builds a temporary app folder, installs it for the whole process, and gives the dialog tests
 * ways to click controls and inspect the results. The TestApp constructor creates the files first,
 * then fills the settings and writes config.xml, and only then switches the app root, services and
 * store context to itself; the destructor undoes that switch. WriteConfigXml, ReadConfigXml and
 * SameConfig handle the same set of settings, so a new setting has to be added to all three.
 */
#include "tests/client/manage/settings/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "client/devices/stores/LanguageChoice.h"
#include "client/devices/stores/StoreFile.h"
#include "client/devices/xml/XmlDoc.h"
#include "client/devices/base/UserRights.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/SystemPath.h"
#include "platform/sys/TextLimit.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/controls/ControlsTestSupport.h"
#include "tests/support/BuildPaths.h"

namespace settings_test {
namespace {

namespace fs = std::filesystem;
using platform::sys::testing_support::WriteBytes;

// The error from creating the folder is not looked at separately: copy_file sets the code again,
// and it fails itself if the folder is not there. A failure is reported but does not stop the
// setup.
void CopyInto(const fs::path& from, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  fs::copy_file(from, folder / from.filename(), fs::copy_options::overwrite_existing, ec);
  EXPECT_FALSE(ec) << "cannot copy " << from << ": " << ec.message();
}

// The settings keep their texts in fixed char arrays, so callers pass sizeof the array itself to
// bound the read.
std::string Field(const char* field, std::size_t size) { return std::string(platform::sys::FieldText(field, size)); }

}  // namespace

TestApp::TestApp(int languageId) : languageId_(languageId) {
  const fs::path root = dir_.path();
  const fs::path built = test_support::kAppRoot;
  // All three language files are copied whatever language was asked for; the choice is made
  // further down by SetFile.
  for (const char* file : {"Lang_CN.ini", "Lang_EN.ini", "Lang_Portuguese.ini"}) {
    CopyInto(built / "lang" / file, root / "lang");
  }
  CopyInto(built / "Sound" / "Alarm1.wav", root / "Sound");
  // The single quotes keep a path that contains spaces together as one shell argument.
  const std::string command = std::string("'") + test_support::kMakeAccessDb + "' --schema '" + test_support::kSourceDir +
                              "/data/schema.sql' --output '" + (root / "access").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;

  // The folder has to exist before drives.xml and config.xml are written into it.
  fs::create_directories(root / "config");
  std::string drives = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Drives>\r\n";
  for (char letter : {'C', 'D', 'E'}) {
    fs::create_directories(DriveFolder(letter));
    drives += std::string("<Item letter=\"") + letter + "\" path=\"" + DriveFolder(letter).string() + "\"/>\r\n";
  }
  drives += "</Drives>\r\n";
  WriteBytes(root / "config" / "drives.xml", drives);

  // Must come after the copies above, since it points at a file inside the new root.
  language_.SetFile(platform::sys::JoinSystemPath(root, LanguageFileFor(languageId)).c_str());
  operator_ = SignedInOperator{"admin", 1, RIGHT_ALL, USER_LEVEL_ADMIN};

  // The first-run settings of a program in this folder.
  platform::sys::CopyToField(config_.RecDisk, sizeof config_.RecDisk, "C");
  config_.ReservedSpace = 10240;
  platform::sys::CopyToField(config_.Capture, sizeof config_.Capture, (DriveFolder('C') / "Capture").string());
  const std::string sound = (root / "Sound" / "Alarm1.wav").string();
  platform::sys::CopyToField(config_.md, sizeof config_.md, sound);
  platform::sys::CopyToField(config_.alarmin, sizeof config_.alarmin, sound);
  // Calls WriteConfigXml directly rather than SaveConfig, so SaveCount is still 0 when a test
  // begins.
  EXPECT_TRUE(WriteConfigXml(config_, ConfigFile("config.xml")));

  // The old root has to be read before it is replaced, or the destructor would have nothing to go
  // back to.
  savedRoot_ = platform::sys::AppRoot();
  platform::sys::SetAppRoot(root);
  // Published last, when the files, language, operator and settings are all in place for whoever
  // asks for them.
  SetAppServices(this);
  SetProcessStoreContext(this);
}

// Runs before the members are destroyed, so the process stops pointing at this object while it is
// still whole. Services and context become null rather than an earlier value, so one TestApp
// should not live inside another.
TestApp::~TestApp() {
  SetProcessStoreContext(nullptr);
  SetAppServices(nullptr);
  platform::sys::SetAppRoot(savedRoot_);
}

// For 'C' this gives drives/C under the temporary root.
fs::path TestApp::DriveFolder(char letter) const { return dir_.path() / "drives" / std::string(1, letter); }

// Counts the attempt before writing, so a save that fails is counted too.
bool TestApp::SaveConfig(std::string* error) {
  ++saves_;
  return WriteConfigXml(config_, ConfigFile("config.xml"), error);
}

// Works with a current position in the document: EnterElement goes inside the element just added
// and LeaveElement comes back out, so every enter needs its leave or later groups end up nested in
// the wrong place.
bool WriteConfigXml(const AppConfig& config, const fs::path& file, std::string* error) {
  CXmlDoc doc;
  doc.SetDocText("<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Config></Config>");
  doc.FindElement("Config");
  doc.EnterElement();
  doc.AddElement("softConfig");
  doc.EnterElement();
  doc.AddElementInt("AutoRun", config.AutoRun);
  doc.AddElementInt("PreviewWndSpliter", config.PreviewWndSpliter);
  doc.AddElementInt("PreviewWndSave", config.PreviewWndSave);
  doc.AddElementInt("ShowPicture", config.ShowPicture);
  doc.AddElementInt("ping_interval", config.ping_interval);
  doc.LeaveElement();
  doc.AddElement("RecordConfig");
  doc.EnterElement();
  doc.AddElementInt("ReservedSpace", config.ReservedSpace);
  doc.AddElementInt("PackaginTime", config.PackaginTime);
  doc.AddElement("RecDisk", Field(config.RecDisk, sizeof config.RecDisk));
  doc.LeaveElement();
  doc.AddElement("Path");
  doc.EnterElement();
  doc.AddElement("Capture", Field(config.Capture, sizeof config.Capture));
  doc.LeaveElement();
  doc.AddElement("Sounfile");
  doc.EnterElement();
  doc.AddElement("md", Field(config.md, sizeof config.md));
  doc.AddElement("alarmin", Field(config.alarmin, sizeof config.alarmin));
  doc.LeaveElement();
  // The leave above closes Sounfile; this one closes Config.
  doc.LeaveElement();
  return SaveStoreDocument(doc, file, error);
}

// Asks for the elements in the order WriteConfigXml adds them. The two must also agree on the
// exact spelling of each name, odd ones included.
std::optional<AppConfig> ReadConfigXml(const fs::path& file) {
  CXmlDoc doc;
  if (!doc.LoadFile(file) || !doc.FindElement("Config") || !doc.EnterElement()) return std::nullopt;
  AppConfig config;
  // A missing group is skipped and its settings keep their defaults. LeaveElement runs only after
  // a successful enter, so the position stays right for the next group.
  auto group = [&](const char* name, const std::function<void()>& read) {
    if (doc.FindElement(name) && doc.EnterElement()) {
      read();
      doc.LeaveElement();
    }
  };
  auto integer = [&](const char* name, int& value) {
    if (doc.FindElement(name)) value = StoreIntFromText(doc.GetText());
  };
  // The size travels with the pointer because a char* no longer knows the length of its array.
  auto text = [&](const char* name, char* field, std::size_t size) {
    if (doc.FindElement(name)) platform::sys::CopyToField(field, size, doc.GetText());
  };
  group("softConfig", [&] {
    integer("AutoRun", config.AutoRun);
    integer("PreviewWndSpliter", config.PreviewWndSpliter);
    integer("PreviewWndSave", config.PreviewWndSave);
    integer("ShowPicture", config.ShowPicture);
    integer("ping_interval", config.ping_interval);
  });
  group("RecordConfig", [&] {
    integer("ReservedSpace", config.ReservedSpace);
    integer("PackaginTime", config.PackaginTime);
    text("RecDisk", config.RecDisk, sizeof config.RecDisk);
  });
  group("Path", [&] { text("Capture", config.Capture, sizeof config.Capture); });
  group("Sounfile", [&] {
    text("md", config.md, sizeof config.md);
    text("alarmin", config.alarmin, sizeof config.alarmin);
  });
  return config;
}

// Texts are compared through Field rather than as whole arrays, so leftover bytes behind the end
// of a text make no difference.
bool SameConfig(const AppConfig& a, const AppConfig& b) {
  return a.AutoRun == b.AutoRun && a.PreviewWndSpliter == b.PreviewWndSpliter &&
         a.PreviewWndSave == b.PreviewWndSave && a.ShowPicture == b.ShowPicture &&
         a.ping_interval == b.ping_interval && a.PackaginTime == b.PackaginTime &&
         a.ReservedSpace == b.ReservedSpace && Field(a.RecDisk, sizeof a.RecDisk) == Field(b.RecDisk, sizeof b.RecDisk) &&
         Field(a.Capture, sizeof a.Capture) == Field(b.Capture, sizeof b.Capture) &&
         Field(a.md, sizeof a.md) == Field(b.md, sizeof b.md) &&
         Field(a.alarmin, sizeof a.alarmin) == Field(b.alarmin, sizeof b.alarmin);
}

// Directory order is unspecified, but the map sorts by name, so two snapshots compare directly. A
// file added, removed or changed by a single byte makes them differ.
std::map<std::string, std::string> ConfigFiles(const TestApp& app) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(app.Root() / "config")) {
    files[entry.path().filename().string()] = platform::sys::testing_support::ReadBytes(entry.path());
  }
  return files;
}

// Clicks 20 to the right of the row's left edge at half its height: a row from 40 to 60 is clicked
// at 50. If the row has no rectangle, the assertion leaves only this helper and the calling test
// goes on without the click.
void ClickListRow(ui::ListView& list, int row) {
  ui::Rect r;
  ASSERT_TRUE(list.GetItemRect(row, r, ui::LVIR_BOUNDS)) << row;
  ui::testing::ClickAt(list, ui::Point{r.left + 20, (r.top + r.bottom) / 2});
}

// Client coordinates start at 0, so half the size is the centre: 80 by 24 gives 40, 12.
ui::Point CentreOf(const ui::Window& window) {
  const ui::Rect r = window.GetClientRect();
  return ui::Point{r.Width() / 2, r.Height() / 2};
}

void ClickControl(ui::Dialog& dialog, int id) {
  ui::Window* control = dialog.GetDlgItem(id);
  // Fails the test and returns before the null pointer is used; the caller still continues.
  ASSERT_NE(control, nullptr) << "control " << id;
  ui::Point at = CentreOf(*control);
  // A check box takes clicks on its box and its text, at its left.
  if (control->Kind() == ui::WidgetKind::CheckBox || control->Kind() == ui::WidgetKind::RadioButton) at.x = 6;
  ui::testing::ClickAt(*control, at);
}

// The title bar is drawn separately from the window text, because the rendered picture is extended
// with one before it is saved.
std::string SaveDialogShot(ui::Window& dialog, const std::string& name) {
  return controls_test::SaveShot(controls_test::WithTitleBar(ui::testing::Render(dialog), dialog.GetWindowText()),
                                 name);
}

}  // namespace settings_test
