// The options sheet and its four pages, driven offscreen: tabs clicked with
// the mouse, the choosers answered by script, each page's checks, the drive
// switch, the autostart entry, the automatic sign-in, failed writes, and
// config.xml read back from disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "client/controls/hosts/RecordControl.h"
#include "client/devices/base/AutoRun.h"
#include "client/devices/base/WindowMessages.h"
#include "client/devices/xml/XmlDoc.h"
#include "client/manage/settings/SheetSysParam.h"
#include "platform/sys/TextLimit.h"
#include "platform/ui/Controls.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/manage/settings/SettingsTestSupport.h"

namespace {

using settings_test::TestApp;
namespace testing = ui::testing;
using platform::sys::testing_support::ReadBytes;
using platform::sys::testing_support::ScopedEnv;
using platform::sys::testing_support::TempDir;
using platform::sys::testing_support::WriteBytes;

// Unsigned 64-bit on purpose: the largest drive below is 2048 * kGb, which is 2 to the power 41
// and would not fit in 32 bits. kGb builds on kMb, so both are binary units.
constexpr std::uint64_t kMb = 1024ull * 1024;
constexpr std::uint64_t kGb = 1024 * kMb;

// Config strings are fixed-size char arrays, so callers pass the array together with its sizeof.
// The result is a std::string of its own, which lets the tests compare contents and not addresses,
// and it stays the same if the field is rewritten later.
std::string Field(const char* field, std::size_t size) { return std::string(platform::sys::FieldText(field, size)); }

// Drive sizes offered to the recording page.
struct Drives {
  // Keyed by drive letter. The pair in the initialisers is the total size and then the free bytes:
  // {'C', {100 * kGb, 9 * kGb}} is a 100 GB drive with 9 GB free.
  std::map<char, DriveSpace> space;
  // The returned function holds this pointer and looks the letter up at each call, so the Drives
  // object must stay where it is and outlive the sheet that was given the query. A letter missing
  // from the map gives nullopt, which is not the same as a drive with 0 bytes free.
  DriveSpaceQuery Query() const {
    return [this](char letter) -> std::optional<DriveSpace> {
      const auto it = space.find(letter);
      if (it == space.end()) return std::nullopt;
      return it->second;
    };
  }
};

// The window that takes WM_RESTART_RECORDS.
class RestartTarget : public ui::Window {
 public:
  // The handler captures this, so the window must not move in memory while messages can still
  // reach it. A restart counts when the message is handled, not when it is sent, which is why the
  // tests pump or wait before they read restarts.
  RestartTarget() {
    Create("", ui::WS_POPUP, {0, 0, 10, 10}, nullptr);
    MapMessage(WM_RESTART_RECORDS, [this](ui::WPARAM, ui::LPARAM) -> ui::LRESULT {
      ++restarts;
      return 0;
    });
  }
  int restarts = 0;
};

// The recording engine as far as the recording page uses it: the record
// drive, and the checked drive with the most free space.
class RecordEngineStandIn : public CRecordControl {
 public:
  // Keeps a reference to the drives, not a copy, so they must be declared before the engine and
  // outlive it. The second argument is the drive recording at the start.
  explicit RecordEngineStandIn(const Drives& drives, char drive) : drives_(drives), drive_(drive) {}
  int ToggleRecord(CIDevice*) override { return 0; }
  bool IsScheduleActive(int) const override { return false; }
  char GetRecordDrive() const override { return drive_; }
  void SetRecordDrive(char letter) override { drive_ = letter; }
  // Walks the letters in the live RecDisk, so the page must have put its new choice into AppConfig
  // before it asks. 'D' serves both as "nothing found yet" and as the answer when no listed letter
  // is known. With RecDisk "CE", C at 30 GB free and E at 20 GB, C is taken first, 20 is not more
  // than 30, and C is returned. On a tie the earlier letter stays.
  char ChooseRecordDrive() const override {
    ++chosen;
    const AppConfig& config = GetAppServices().Config();
    char best = 'D';
    std::uint64_t most = 0;
    for (char letter : Field(config.RecDisk, sizeof config.RecDisk)) {
      const auto it = drives_.space.find(letter);
      if (it != drives_.space.end() && (best == 'D' || it->second.freeBytes > most)) {
        best = letter;
        most = it->second.freeBytes;
      }
    }
    return best;
  }
  // Hands out the address of a member, so the engine has to live until a restart message on its
  // way has been delivered. The drive test pumps while its engine is still in scope.
  ui::Window* RestartRecordsTarget() override { return &target; }

  // Counts the calls to ChooseRecordDrive, which is const, hence mutable. A test can so tell
  // "chosen again with the same result" from "not asked at all".
  mutable int chosen = 0;
  RestartTarget target;

 private:
  const Drives& drives_;
  char drive_;
};

// What a run of the sheet asked for and how it ended.
struct SheetRun {
  // Overwritten by what DoModal returns. IDCANCEL is also what a run ends with when the sheet is
  // still open after the test's actions.
  int result = ui::IDCANCEL;
  // Index 0 is the sheet itself, so the first chooser is runs[1] and a run with two choosers has
  // three entries.
  std::vector<testing::ModalScript::Run> runs;  // the sheet's, then each chooser's
  int unexpected = 0;
};

// Runs the sheet (caption as the control panel gives it) and acts on it while
// it is up; the choosers it opens get `chosen` in order.
SheetRun RunSheet(const std::function<void(CSheetSysParam&)>& act, CRecordControl* engine = nullptr,
                  const Drives* drives = nullptr, const std::vector<std::string>& chosen = {}) {
  // The engine and the drive query are handed over before DoModal, so they are in place when the
  // record page is first shown. A null engine is passed on as it is; without drives the page keeps
  // the query it was built with.
  CSheetSysParam sheet(OptionsSheetCaption(), nullptr, 0);
  sheet.RecordPage().SetRecordControl(engine);
  if (drives != nullptr) sheet.RecordPage().SetDriveSpaceQuery(drives->Query());
  testing::ModalScript script;
  // The first answer belongs to the sheet and runs act inside DoModal. If act closes the sheet
  // with OK, that result stands; if the sheet is still open when act returns, IDCANCEL ends it.
  // What must be seen on an open sheet therefore has to be read inside act.
  script.Answer(ui::IDCANCEL, [&](ui::Dialog&) { act(sheet); });
  // Queued after the sheet's own answer and used up while act is still running, so the order of
  // `chosen` must match the order in which act presses the browse buttons.
  for (const std::string& path : chosen) script.AnswerFile(path);
  SheetRun run;
  run.result = sheet.DoModal();
  run.runs = script.Runs();
  run.unexpected = script.Unexpected();
  return run;
}

// A real click on a page's tab.
void ClickTab(CSheetSysParam& sheet, int index) {
  // The tab's rectangle is in the sheet's client coordinates while the mouse helper works on the
  // screen, so the middle of the tab is converted before the press and release. A failed ASSERT
  // leaves this helper only; the caller carries on.
  const ui::Rect tab = sheet.GetTabRect(index);
  ASSERT_FALSE(tab.IsEmpty());
  ui::Point at{(tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2};
  sheet.ClientToScreen(at);
  testing::ScreenMouse(ui::WM_LBUTTONDOWN, at);
  testing::ScreenMouse(ui::WM_LBUTTONUP, at);
  ASSERT_EQ(sheet.GetActiveIndex(), index) << "the tab was clicked";
}

// Returning does not mean that the sheet has closed: a refused value or a failed save leaves it
// open, so callers look at HasEnded or at the run's result.
void PressOk(CSheetSysParam& sheet) { settings_test::ClickControl(sheet, ui::IDOK); }
void PressCancel(CSheetSysParam& sheet) { settings_test::ClickControl(sheet, ui::IDCANCEL); }

// Goes to the file and not to app.Config(), so that a test can tell what was written from what is
// merely held in memory.
std::optional<AppConfig> ConfigOnDisk(const TestApp& app) { return settings_test::ReadConfigXml(app.ConfigFile("config.xml")); }

TEST(OptionsSheet, TabsTitlesAndButtonsInTheLanguageAndOnlyShownPagesWrite) {
  for (const auto& language : settings_test::kLanguages) {
    TestApp app(language.id);
    // 2052 is the Windows language id for Simplified Chinese; 1033, used further down, is US
    // English.
    const bool cn = language.id == 2052;
    Drives drives{{{'C', {100 * kGb, 30 * kGb}}, {'D', {900 * kMb, 500 * kMb}}, {'E', {2048 * kGb, 20 * kGb}}}};
    // Taken before the sheet opens and compared after Cancel, so a write by any of the four pages
    // shown in between would be noticed.
    const auto before = settings_test::ConfigFiles(app);
    RunSheet(
        [&](CSheetSysParam& sheet) {
          EXPECT_EQ(sheet.GetWindowText(), cn ? "参数" : "Parameter");
          EXPECT_EQ(sheet.GetDlgItemText(ui::IDOK), cn ? "确定" : "Ok");
          EXPECT_EQ(sheet.GetDlgItemText(ui::IDCANCEL), cn ? "取消" : "Cancel");
          EXPECT_EQ(sheet.GetPage(2)->Title(), cn ? "录像设置" : "Record Configuration");
          EXPECT_EQ(sheet.GetActiveIndex(), 0);
          const std::string suffix = std::string("-") + language.name;
          settings_test::SaveDialogShot(sheet, "options-path" + suffix);
          ClickTab(sheet, 1);
          settings_test::SaveDialogShot(sheet, "options-general" + suffix);
          ClickTab(sheet, 2);
          settings_test::SaveDialogShot(sheet, "options-record" + suffix);
          ClickTab(sheet, 3);
          settings_test::SaveDialogShot(sheet, "options-alarm-sound" + suffix);
          EXPECT_EQ(sheet.SoundPage().GetDlgItemText(IDC_STATIC_MD_SOUND), cn ? "移动侦测" : "Motion Detect");
          PressCancel(sheet);
        },
        nullptr, &drives);
    EXPECT_EQ(app.SaveCount(), 0) << "Cancel writes nothing";
    EXPECT_EQ(settings_test::ConfigFiles(app), before);
  }

  // Only the first page shown: only it writes, and the general page's
  // autostart entry is left as it is.
  TestApp app(1033);
  // The autostart entry lives below XDG_CONFIG_HOME. Pointing that at a temporary folder before
  // SetAutoRun runs keeps the test away from the autostart folder of whoever runs it.
  TempDir xdg;
  ScopedEnv home("XDG_CONFIG_HOME", xdg.path().string());
  // SetAutoRun acts on AppConfig, so the flag has to be 1 before the call for the entry to be
  // created. The flag then goes back to 0 so that entry and setting disagree: a general page that
  // saved would remove the file, and its survival proves that the page did not run.
  app.Config().AutoRun = 1;
  SetAutoRun();
  ASSERT_TRUE(std::filesystem::exists(xdg.path() / "autostart" / "Vistrel.desktop"));
  app.Config().AutoRun = 0;  // what a general page would act on, were it shown
  EXPECT_EQ(RunSheet([](CSheetSysParam& sheet) { PressOk(sheet); }).result, ui::IDOK);
  // One save for the one page that was shown, although the sheet holds four.
  EXPECT_EQ(app.SaveCount(), 1);
  EXPECT_TRUE(std::filesystem::exists(xdg.path() / "autostart" / "Vistrel.desktop"));
}

TEST(OptionsSheet, PathPageStoresTheChosenAbsoluteFolderAndRefusesOneTooLong) {
  for (const auto& language : settings_test::kLanguages) {
    TestApp app(language.id);
    // The folder has a Chinese name in every language run, so the path also has to come through
    // config.xml unchanged when the program is not in Chinese.
    const std::filesystem::path chosen = app.DriveFolder('E') / "快照";
    std::filesystem::create_directories(chosen);
    testing::MessageBoxScript boxes;
    const SheetRun run = RunSheet(
        [&](CSheetSysParam& sheet) {
          CPathCfgPage& page = sheet.PathPage();
          EXPECT_EQ(page.GetDlgItemText(IDC_EDIT_CAPTURE_PATH), (app.DriveFolder('C') / "Capture").string());
          // The first press gets the usable folder. The second gets a path of 301 characters, a
          // slash and 300 letters, which is too long to store; the edit must then still show the
          // first choice.
          settings_test::ClickControl(page, IDC_BUTTON_LOCAL_PIC);
          EXPECT_EQ(page.GetDlgItemText(IDC_EDIT_CAPTURE_PATH), chosen.string());
          settings_test::ClickControl(page, IDC_BUTTON_LOCAL_PIC);
          EXPECT_EQ(page.GetDlgItemText(IDC_EDIT_CAPTURE_PATH), chosen.string()) << "a cut path is never taken";
          // Enter and Esc on the page neither close the sheet nor press a button.
          testing::Key(*page.GetDlgItem(IDC_BUTTON_LOCAL_PIC), ui::VK_RETURN);
          testing::Key(*page.GetDlgItem(IDC_EDIT_CAPTURE_PATH), ui::VK_ESCAPE);
          EXPECT_FALSE(sheet.HasEnded());
          PressOk(sheet);
        },
        nullptr, nullptr, {chosen.string(), "/" + std::string(300, 'p')});
    EXPECT_EQ(run.result, ui::IDOK);
    // One entry for the sheet and one for each of the two presses. A fourth would mean that Enter
    // had opened the chooser again.
    ASSERT_EQ(run.runs.size(), 3u) << "Enter pressed no browse button";
    EXPECT_EQ(run.unexpected, 0);
    EXPECT_EQ(run.runs[1].kind, ui::ModalRequest::Kind::FolderDialog);
    EXPECT_EQ(run.runs[1].caption, language.id == 2052 ? "选择抓图保存文件夹" : "Choose the snapshot folder");
    // The one message comes from the overlong path, and its text is looked up in the language file
    // of the current run.
    ASSERT_EQ(boxes.Asked().size(), 1u);
    EXPECT_EQ(boxes.Asked()[0].text, app.GetString("MSG_STRING", "IDS_PATH_TOO_LONG"));
    const std::optional<AppConfig> stored = ConfigOnDisk(app);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(Field(stored->Capture, sizeof stored->Capture), chosen.string());
    // Memory and disk must agree after OK in the whole configuration, not just in the field that
    // was changed.
    EXPECT_TRUE(settings_test::SameConfig(*stored, app.Config()));
  }
}

// A snapshot folder stored with its drive letter shows as the folder it maps
// to, and is stored as it was when the operator leaves it alone.
TEST(OptionsSheet, PathPageShowsAStoredDriveLetterAsItsFolderAndKeepsIt) {
  TestApp app(1033);
  platform::sys::CopyToField(app.Config().Capture, sizeof app.Config().Capture, "C:\\VistrelPath\\Capture");
  const SheetRun run = RunSheet([&](CSheetSysParam& sheet) {
    // The edit shows the mapped form, so C:\VistrelPath\Capture appears as the folder of drive C
    // followed by VistrelPath/Capture.
    EXPECT_EQ(sheet.PathPage().GetDlgItemText(IDC_EDIT_CAPTURE_PATH),
              (app.DriveFolder('C') / "VistrelPath" / "Capture").string());
    PressOk(sheet);
  });
  EXPECT_EQ(run.result, ui::IDOK);
  const std::optional<AppConfig> stored = ConfigOnDisk(app);
  ASSERT_TRUE(stored.has_value());
  // The path page is the one shown at the start, so OK saves it even though nothing was touched.
  // Writing back the text in the edit would replace the drive letter by the mapped folder; the
  // stored form has to survive.
  EXPECT_EQ(Field(stored->Capture, sizeof stored->Capture), "C:\\VistrelPath\\Capture");
}

TEST(OptionsSheet, GeneralPageSwitchesTheAutostartEntryAndCancelsTheAutomaticSignInAtOnce) {
  TestApp app(2052);
  TempDir xdg;
  ScopedEnv home("XDG_CONFIG_HOME", xdg.path().string());
  const std::filesystem::path entry = xdg.path() / "autostart" / "Vistrel.desktop";
  const std::string user =
      "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<User>\r\n<Default Name=\"admin\" Password=\"\" "
      "RememberPsw=\"1\" AutoLogin=\"1\"/>\r\n</User>\r\n";
  // Written byte for byte, CR LF line ends and encoding line included, because the whole file is
  // compared later and not just the one attribute.
  WriteBytes(app.ConfigFile("User.xml"), user);

  // The tab is clicked first because a page that was never shown does not save on OK. The return
  // type is spelled out because a plain auto would try to return the page by value.
  auto general = [](CSheetSysParam& sheet) -> TGeneralcfgPage& {
    ClickTab(sheet, 1);
    return sheet.GeneralPage();
  };
  RunSheet([&](CSheetSysParam& sheet) {
    TGeneralcfgPage& page = general(sheet);
    EXPECT_EQ(page.IsDlgButtonChecked(IDC_CHECK_AUTORUN), 0);
    // The box is hidden, yet ShowPicture is expected to be 1 after OK: saving the page must not
    // clear a setting the operator cannot see.
    EXPECT_FALSE(page.GetDlgItem(IDC_CHECK_SHOWPIC)->IsWindowVisible());
    EXPECT_EQ(page.GetDlgItemText(IDC_CHECK_CANCEL_AUTOLOGIN), "取消自动登录");
    settings_test::ClickControl(page, IDC_CHECK_AUTORUN);
    settings_test::ClickControl(page, IDC_CHECK_SAVEWND);
    PressOk(sheet);
  });
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_NE(ReadBytes(entry).find("Exec="), std::string::npos);
  std::optional<AppConfig> stored = ConfigOnDisk(app);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->AutoRun, 1);
  EXPECT_EQ(stored->PreviewWndSave, 1);
  EXPECT_EQ(stored->ShowPicture, 1);

  // A second sheet on the same app: the box must come up ticked from the saved setting, and
  // unticking it has to remove the entry as well as store 0.
  RunSheet([&](CSheetSysParam& sheet) {
    TGeneralcfgPage& page = general(sheet);
    EXPECT_EQ(page.IsDlgButtonChecked(IDC_CHECK_AUTORUN), 1);
    settings_test::ClickControl(page, IDC_CHECK_AUTORUN);
    PressOk(sheet);
  });
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(ConfigOnDisk(app)->AutoRun, 0);

  // The automatic sign-in is cancelled by the click itself, even when the
  // sheet is then cancelled; config.xml stays as it was.
  const std::string config = ReadBytes(app.ConfigFile("config.xml"));
  RunSheet([&](CSheetSysParam& sheet) {
    TGeneralcfgPage& page = general(sheet);
    settings_test::ClickControl(page, IDC_CHECK_CANCEL_AUTOLOGIN);
    // The file is read while the sheet is still open, which is what shows that the click itself
    // wrote it and not the later closing of the sheet.
    CXmlDoc doc;
    ASSERT_TRUE(doc.LoadFile(app.ConfigFile("User.xml")));
    // The document is walked step by step: find User, go inside it, then find Default. Each step
    // depends on the one before, and && stops at the first that fails.
    ASSERT_TRUE(doc.FindElement("User") && doc.EnterElement() && doc.FindElement("Default"));
    EXPECT_EQ(doc.GetAttribute("AutoLogin"), "0");
    EXPECT_EQ(doc.GetAttribute("Name"), "admin");
    settings_test::ClickControl(page, IDC_CHECK_CANCEL_AUTOLOGIN);  // unchecking writes 0 as well
    PressCancel(sheet);
  });
  std::string expected = user;
  // 13 is the length of AutoLogin="1", quotes included. Only the digit differs, so the comparison
  // demands that every other byte of User.xml is left alone.
  expected.replace(expected.find("AutoLogin=\"1\""), 13, "AutoLogin=\"0\"");
  EXPECT_EQ(ReadBytes(app.ConfigFile("User.xml")), expected);
  EXPECT_EQ(ReadBytes(app.ConfigFile("config.xml")), config);

  // A page whose save fails: AppConfig goes back, the entry stays as it was.
  testing::MessageBoxScript boxes;
  RunSheet([&](CSheetSysParam& sheet) {
    TGeneralcfgPage& page = general(sheet);
    settings_test::ClickControl(page, IDC_CHECK_AUTORUN);
    // Read after the click, so it holds the operator's unsaved choice, which must still be there
    // after the failed OK.
    const int typed = testing::GetCheck(page, IDC_CHECK_AUTORUN);
    // Declared just before OK and gone at the end of the lambda, so the disk is full for this save
    // alone. Setting it up earlier would also cover the clicks that prepare the page.
    settings_test::DiskFull full;
    PressOk(sheet);
    EXPECT_FALSE(sheet.HasEnded());
    // The general page was in front when OK was pressed, but the path page had been shown too and
    // saves first. Its failure brings the sheet back to index 0.
    EXPECT_EQ(sheet.GetActiveIndex(), 0) << "on the page whose save failed";
    EXPECT_EQ(testing::GetCheck(page, IDC_CHECK_AUTORUN), typed) << "the general page's input kept";
  });
  // The path page and the general page were shown: the first save fails,
  // says so, and the sheet stays open on the path page (the general page
  // not run, its check kept for another OK).
  ASSERT_EQ(boxes.Asked().size(), 1u);
  for (const auto& box : boxes.Asked()) {
    EXPECT_NE(box.text.find("No space left on device"), std::string::npos);
    EXPECT_EQ(box.caption, "提示");
  }
  EXPECT_EQ(app.Config().AutoRun, 0);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(ReadBytes(app.ConfigFile("config.xml")), config);
}

// Sets the recording page's form: the checked drives, reserved space and packing time.
void FillRecordPage(TRecordcfgPage& page, const std::string& checked, const std::string& reserved,
                    const std::string& packing) {
  // Callers click the page's tab before they come here. Values go in unchecked, as the operator
  // would type them; the page judges them on OK.
  auto* disks = page.Item<ui::ListView>(IDC_LIST_DISK);
  for (int row = 0; row < disks->GetItemCount(); ++row) {
    // The text of column 1 starts with the drive letter, as in "C: (folder)", so its first
    // character identifies the row.
    const bool want = checked.find(disks->GetItemText(row, 1)[0]) != std::string::npos;
    // Toggling only where the state differs makes the outcome independent of what was ticked
    // before. With C ticked and "E" wanted, row C is switched off, row E on and row D left alone.
    if (disks->GetCheck(row) != want) disks->ToggleCheckByUser(row);
  }
  testing::SetText(page, IDC_EDIT_RESERVED_SPACE, reserved);
  testing::SetText(page, IDC_EDIT_PACKING_TIME, packing);
}

TEST(OptionsSheet, RecordPageChecksItsLimitsAndStoresNothingWhenOneFails) {
  TestApp app(1033);
  // Measured against the 10240 MB reserve, C has 9 * 1024 = 9216 MB free and D 500 MB, so both are
  // too small; E with 20480 MB is enough.
  Drives drives{{{'C', {100 * kGb, 9 * kGb}}, {'D', {900 * kMb, 500 * kMb}}, {'E', {2048 * kGb, 20 * kGb}}}};
  // The accepted set is drive E, 10240 MB and 20 to 60 minutes. Each refused row breaks one of
  // these and keeps the rest valid, so the message names the rule under test. 10239, 19 and 61 lie
  // one step outside the limits; 10240, 20 and 60 lie exactly on them.
  const struct {
    const char* what;
    std::string checked, reserved, packing;
    const char* message;  // null: accepted
  } cases[] = {
      {"reserved space below 10240", "E", "10239", "30", "The reserved space must be at least 10240 MB."},
      {"packing time 19", "E", "10240", "19", "The record file length must be between 20 and 60 minutes."},
      {"packing time 61", "E", "10240", "61", "The record file length must be between 20 and 60 minutes."},
      {"a drive with 9 GB free", "CE", "10240", "30", "A selected disk has less free space than the reserved space."},
      {"a drive below 1 GB", "D", "10240", "30", "A selected disk has less free space than the reserved space."},
      {"letters in a digit field", "E", "10x40", "30", "Please enter an integer."},
      {"packing time 20", "E", "10240", "20", nullptr},
      {"packing time 60, reserved 10240", "E", "10240", "60", nullptr},
  };
  for (const auto& c : cases) {
    // Taken anew for each case, since the app is shared by all rows and an accepted row changes
    // both the files and AppConfig.
    const auto before = settings_test::ConfigFiles(app);
    const AppConfig held = app.Config();
    testing::MessageBoxScript boxes;
    bool stayedOpen = false;
    const SheetRun run = RunSheet(
        [&](CSheetSysParam& sheet) {
          ClickTab(sheet, 2);
          FillRecordPage(sheet.RecordPage(), c.checked, c.reserved, c.packing);
          PressOk(sheet);
          // Has to be noted here: once act returns, the script ends a sheet that is still open,
          // and afterwards it could no longer be told whether the refusal had kept it up.
          stayedOpen = !sheet.HasEnded() && sheet.GetActiveIndex() == 2;
        },
        nullptr, &drives);
    EXPECT_EQ(stayedOpen, c.message != nullptr) << c.what << ": a refusal keeps the sheet open on the page";
    EXPECT_EQ(run.result, c.message != nullptr ? ui::IDCANCEL : ui::IDOK) << c.what;
    if (c.message != nullptr) {
      ASSERT_EQ(boxes.Asked().size(), 1u) << c.what;
      EXPECT_EQ(boxes.Asked()[0].text, c.message) << c.what;
      EXPECT_EQ(settings_test::ConfigFiles(app), before) << c.what;
      EXPECT_TRUE(settings_test::SameConfig(app.Config(), held)) << c.what;
    } else {
      EXPECT_TRUE(boxes.Asked().empty()) << c.what;
      const std::optional<AppConfig> stored = ConfigOnDisk(app);
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(stored->PackaginTime, std::stoi(c.packing)) << c.what;
      EXPECT_EQ(stored->ReservedSpace, std::stoi(c.reserved)) << c.what;
      EXPECT_EQ(Field(stored->RecDisk, sizeof stored->RecDisk), c.checked) << c.what;
    }
  }
}

TEST(OptionsSheet, RecordPageShowsTheDrivesAndKeepsARefusedValueAsTyped) {
  TestApp app(2052);
  // The extra 512 MB on E makes the free space 20.5 GB, so the two decimals in the list are really
  // tested. D, below 1 GB, is to be shown in M and not in GB.
  Drives drives{{{'C', {100 * kGb, 9 * kGb}}, {'D', {900 * kMb, 500 * kMb}}, {'E', {2048 * kGb, 20 * kGb + 512 * kMb}}}};
  testing::MessageBoxScript boxes;
  RunSheet(
      [&](CSheetSysParam& sheet) {
        ClickTab(sheet, 2);
        TRecordcfgPage& page = sheet.RecordPage();
        auto* disks = page.Item<ui::ListView>(IDC_LIST_DISK);
        ASSERT_EQ(disks->GetItemCount(), 3);
        // Each letter with the folder it maps to; the record folders as the
        // folders on disk they are.
        const auto drive = [&](char letter) {
          // The braces matter: std::string{letter, ':'} is the two characters "C:", whereas round
          // brackets would be read as a count and a fill character.
          return std::string{letter, ':'} + " (" + app.DriveFolder(letter).string() + ")";
        };
        const auto records = [&](char letter) {
          return (app.DriveFolder(letter) / "VistrelPath" / "Record" / "Normal").string();
        };
        const std::string expected[3][4] = {
            {drive('C'), "100.00 GB", "9.00 GB", records('C')},
            {drive('D'), "900.00 M", "500.00 M", records('D')},
            {drive('E'), "2048.00 GB", "20.50 GB", records('E')},
        };
        for (int row = 0; row < 3; ++row) {
          for (int column = 0; column < 4; ++column) {
            // The expected texts start at list column 1, hence column + 1 on the list side and
            // column in the array.
            EXPECT_EQ(disks->GetItemText(row, column + 1), expected[row][column]) << row << "," << column;
          }
        }
        EXPECT_TRUE(disks->GetCheck(0)) << "C is in RecDisk";
        EXPECT_FALSE(disks->GetCheck(2));
        EXPECT_EQ(page.GetDlgItemText(IDC_EDIT_RESERVED_SPACE), "10240");
        // Only the reserve is wrong, by one; 45 minutes is within limits, so a single message is
        // expected. The edits are read afterwards, still inside act, to show that the refusal did
        // not reset them.
        FillRecordPage(page, "E", "10239", "45");
        PressOk(sheet);
        EXPECT_EQ(page.GetDlgItemText(IDC_EDIT_RESERVED_SPACE), "10239") << "as typed, to be mended";
        EXPECT_EQ(page.GetDlgItemText(IDC_EDIT_PACKING_TIME), "45");
        EXPECT_TRUE(disks->GetCheck(2)) << "the drive checked stays checked";
      },
      nullptr, &drives);
  ASSERT_EQ(boxes.Asked().size(), 1u);
  EXPECT_EQ(boxes.Asked()[0].text, "保留空间不能小于10240 MB");
  EXPECT_EQ(boxes.Asked()[0].caption, "提示");
}

// A refused value says why and leaves the sheet open on its page with
// everything the operator typed on every page; OK from another page comes
// back to the refused one; once mended, OK stores every page and closes.
TEST(OptionsSheet, ARefusedValueKeepsTheSheetOpenOnItsPageAndOkAgainApplies) {
  for (const auto& language : settings_test::kEveryLanguage) {
    SCOPED_TRACE(language.name);
    TestApp app(language.id);
    Drives drives{{{'C', {100 * kGb, 30 * kGb}}, {'D', {900 * kMb, 500 * kMb}}, {'E', {2048 * kGb, 20 * kGb}}}};
    const auto before = settings_test::ConfigFiles(app);
    // Remembered before the click so that the expected value is the opposite of whatever the app
    // starts with: 0 becomes 1, anything else becomes 0.
    const int savedLayout = app.Config().PreviewWndSave;
    testing::MessageBoxScript boxes;
    const SheetRun run = RunSheet(
        [&](CSheetSysParam& sheet) {
          ClickTab(sheet, 1);
          settings_test::ClickControl(sheet.GeneralPage(), IDC_CHECK_SAVEWND);
          ClickTab(sheet, 2);
          TRecordcfgPage& page = sheet.RecordPage();
          // 12000 MB fits E, which has 20480 MB free, so the 15 minutes are the one value to be
          // refused.
          FillRecordPage(page, "E", "12000", "15");
          PressOk(sheet);
          // A failed ASSERT leaves the lambda, after which the script cancels the sheet and the
          // run still ends. The index into Asked() further down relies on this count.
          ASSERT_EQ(boxes.Asked().size(), 1u);
          EXPECT_FALSE(sheet.HasEnded()) << "the sheet stays open";
          EXPECT_TRUE(sheet.IsWindowVisible());
          EXPECT_EQ(sheet.GetActiveIndex(), 2);
          EXPECT_EQ(page.GetDlgItemText(IDC_EDIT_PACKING_TIME), "15");
          EXPECT_EQ(page.GetDlgItemText(IDC_EDIT_RESERVED_SPACE), "12000");
          EXPECT_EQ(testing::GetCheck(sheet.GeneralPage(), IDC_CHECK_SAVEWND), savedLayout == 0 ? 1 : 0);
          settings_test::SaveDialogShot(sheet, std::string("options-refused-") + language.name);

          // OK from another page: the same refusal, back on the record page.
          ClickTab(sheet, 3);
          PressOk(sheet);
          ASSERT_EQ(boxes.Asked().size(), 2u);
          EXPECT_EQ(boxes.Asked()[1].text, boxes.Asked()[0].text);
          EXPECT_FALSE(sheet.HasEnded());
          EXPECT_EQ(sheet.GetActiveIndex(), 2) << "the refused page is shown";

          testing::SetText(page, IDC_EDIT_PACKING_TIME, "45");
          PressOk(sheet);
          EXPECT_TRUE(sheet.HasEnded());
        },
        nullptr, &drives);
    EXPECT_EQ(run.result, ui::IDOK);
    EXPECT_EQ(boxes.Asked().size(), 2u);
    ASSERT_FALSE(boxes.Asked().empty());
    // The wording differs from language to language, so the test looks for the upper limit, 60,
    // which each translation must mention.
    EXPECT_NE(boxes.Asked()[0].text.find("60"), std::string::npos) << boxes.Asked()[0].text;
    EXPECT_NE(settings_test::ConfigFiles(app), before);
    const std::optional<AppConfig> stored = ConfigOnDisk(app);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->PackaginTime, 45);
    EXPECT_EQ(stored->ReservedSpace, 12000);
    EXPECT_EQ(Field(stored->RecDisk, sizeof stored->RecDisk), "E");
    EXPECT_EQ(stored->PreviewWndSave, savedLayout == 0 ? 1 : 0) << "the general page's change was not lost";
  }
}

TEST(OptionsSheet, TheRecordDriveMovesOnlyWhenItIsNoLongerCheckedOrTheReserveChanged) {
  TestApp app(1033);
  Drives drives{{{'C', {100 * kGb, 30 * kGb}}, {'D', {900 * kMb, 500 * kMb}}, {'E', {2048 * kGb, 20 * kGb}}}};
  // RecDisk and the engine both start on E, so the first run really is the case in which the
  // recording drive is still checked.
  platform::sys::CopyToField(app.Config().RecDisk, sizeof app.Config().RecDisk, "E");
  RecordEngineStandIn engine(drives, 'E');
  auto run = [&](const std::string& checked, const std::string& reserved) {
    RunSheet(
        [&](CSheetSysParam& sheet) {
          ClickTab(sheet, 2);
          FillRecordPage(sheet.RecordPage(), checked, reserved, "30");
          PressOk(sheet);
        },
        &engine, &drives);
    // Gives a restart message time to arrive. It matters most where none is expected: without the
    // pump a wrongly sent one would still be waiting and the count would look right.
    testing::Pump(50);
  };

  run("E", "10240");  // the drive recording now, the same reserve: nothing moves
  EXPECT_EQ(engine.chosen, 0);
  EXPECT_EQ(engine.GetRecordDrive(), 'E');
  EXPECT_EQ(engine.target.restarts, 0);

  // E is no longer in RecDisk, so the engine is asked once. C is the only letter left, and
  // recording moves there.
  run("C", "10240");  // the recording drive unchecked: the checked drive with the most space
  EXPECT_EQ(engine.chosen, 1);
  EXPECT_EQ(engine.GetRecordDrive(), 'C');
  EXPECT_TRUE(testing::WaitUntil([&] { return engine.target.restarts == 1; }));

  // C has 30 GB free against 20 GB on E, so the second choice lands on C again. The drive does not
  // change, yet a restart is expected because the reserve did.
  run("CE", "12000");  // still checked, but another reserve: chosen again
  EXPECT_EQ(engine.chosen, 2);
  EXPECT_EQ(engine.GetRecordDrive(), 'C');
  EXPECT_TRUE(testing::WaitUntil([&] { return engine.target.restarts == 2; }));

  // A failed save moves nothing.
  testing::MessageBoxScript boxes;
  RunSheet(
      [&](CSheetSysParam& sheet) {
        ClickTab(sheet, 2);
        // Unticks C, the recording drive, and also changes the reserve from 12000 to 10240. Either
        // would have moved the drive if the save had worked, so unchanged counts show that the
        // failure stopped it.
        FillRecordPage(sheet.RecordPage(), "E", "10240", "30");
        settings_test::DiskFull full;
        PressOk(sheet);
      },
      &engine, &drives);
  testing::Pump(50);
  EXPECT_EQ(boxes.Asked().size(), 1u) << "the path page's save fails first; the sheet stays open on it";
  EXPECT_EQ(engine.chosen, 2);
  EXPECT_EQ(engine.target.restarts, 2);
  // AppConfig must still hold what the last good run stored; the values on the form are not to
  // linger in memory after the failure.
  EXPECT_EQ(Field(app.Config().RecDisk, sizeof app.Config().RecDisk), "CE");
  EXPECT_EQ(app.Config().ReservedSpace, 12000);
}

TEST(OptionsSheet, AlarmSoundPageChoosesWavFilesAndRefusesAnEmptyOne) {
  for (const auto& language : settings_test::kLanguages) {
    TestApp app(language.id);
    const bool cn = language.id == 2052;
    const std::filesystem::path door = app.Root() / "Sound" / "门铃.wav";
    WriteBytes(door, "RIFF");
    const auto before = settings_test::ConfigFiles(app);
    testing::MessageBoxScript boxes;
    const SheetRun run = RunSheet(
        [&](CSheetSysParam& sheet) {
          ClickTab(sheet, 3);
          TAlarmsoundcfgPage& page = sheet.SoundPage();
          // The motion file is emptied while the other field gets a good new one. OK must refuse
          // both together: storing the good half would show up as a changed config file.
          testing::SetText(page, IDC_EDIT_MD_SOUND, "");
          settings_test::ClickControl(page, IDC_BTN_ALARMIN_SOUND);
          EXPECT_EQ(page.GetDlgItemText(IDC_EDIT_ALARMIN_SOUND), door.string());
          PressOk(sheet);
        },
        nullptr, nullptr, {door.string()});
    ASSERT_EQ(run.runs.size(), 2u);
    EXPECT_EQ(run.runs[1].kind, ui::ModalRequest::Kind::FileDialog);
    EXPECT_EQ(run.runs[1].filter, "(*.wav)|*.wav|");
    // The chooser opens at the file currently set for this alarm, not just in some default folder.
    EXPECT_EQ(run.runs[1].initialPath, (app.Root() / "Sound" / "Alarm1.wav").string());
    ASSERT_EQ(boxes.Asked().size(), 1u);
    EXPECT_EQ(boxes.Asked()[0].text, cn ? "选择移动侦测报警声音文件" : "Choose the motion detect alarm sound file");
    EXPECT_EQ(boxes.Asked()[0].caption, "warning:");
    EXPECT_EQ(settings_test::ConfigFiles(app), before) << "both files stay as they were";

    // Takes the messages of the second run while `boxes` is still alive, so the count starts again
    // at zero. This time the motion file is as stored and the alarm-in file is empty, which leads
    // to the other message.
    testing::MessageBoxScript second;
    RunSheet([&](CSheetSysParam& sheet) {
      ClickTab(sheet, 3);
      testing::SetText(sheet.SoundPage(), IDC_EDIT_ALARMIN_SOUND, "");
      PressOk(sheet);
    });
    ASSERT_EQ(second.Asked().size(), 1u);
    EXPECT_EQ(second.Asked()[0].text, cn ? "选择报警输入报警声音文件" : "Choose the  alarm in sound file");
    EXPECT_EQ(settings_test::ConfigFiles(app), before);
  }
}

TEST(OptionsSheet, AfterOkAFreshLoadOfConfigXmlHoldsEveryValue) {
  TestApp app(1033);
  TempDir xdg;
  // The general page is shown and saved here, and its save deals with the autostart entry, so that
  // entry is kept inside a temporary folder.
  ScopedEnv home("XDG_CONFIG_HOME", xdg.path().string());
  Drives drives{{{'C', {100 * kGb, 30 * kGb}}, {'D', {900 * kMb, 500 * kMb}}, {'E', {2048 * kGb, 20 * kGb}}}};
  const std::filesystem::path folder = app.DriveFolder('D') / "shots";
  const std::filesystem::path motion = app.Root() / "Sound" / "motion.wav";
  RunSheet(
      [&](CSheetSysParam& sheet) {
        // The path page's button is pressed first and the sound page's last, so the answers are
        // listed as folder and then wav file.
        settings_test::ClickControl(sheet.PathPage(), IDC_BUTTON_LOCAL_PIC);
        ClickTab(sheet, 1);
        settings_test::ClickControl(sheet.GeneralPage(), IDC_CHECK_SAVEWND);
        ClickTab(sheet, 2);
        // 15000 MB is below the free space of both drives, 30720 MB on C and 20480 MB on E, so the
        // pair is accepted.
        FillRecordPage(sheet.RecordPage(), "CE", "15000", "45");
        ClickTab(sheet, 3);
        settings_test::ClickControl(sheet.SoundPage(), IDC_BTN_MD_SOUND);
        PressOk(sheet);
      },
      nullptr, &drives, {folder.string(), motion.string()});
  EXPECT_EQ(app.SaveCount(), 4) << "each page that accepts its values writes the file";
  const std::optional<AppConfig> stored = ConfigOnDisk(app);
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(settings_test::SameConfig(*stored, app.Config()));
  EXPECT_EQ(Field(stored->Capture, sizeof stored->Capture), folder.string());
  EXPECT_EQ(stored->PreviewWndSave, 1);
  // AutoRun and, below, the alarm-in sound were not touched. They must come back with the values
  // they had, although their pages were saved.
  EXPECT_EQ(stored->AutoRun, 0);
  EXPECT_EQ(Field(stored->RecDisk, sizeof stored->RecDisk), "CE");
  EXPECT_EQ(stored->ReservedSpace, 15000);
  EXPECT_EQ(stored->PackaginTime, 45);
  EXPECT_EQ(Field(stored->md, sizeof stored->md), motion.string());
  EXPECT_EQ(Field(stored->alarmin, sizeof stored->alarmin), (app.Root() / "Sound" / "Alarm1.wav").string());
}

}  // namespace
