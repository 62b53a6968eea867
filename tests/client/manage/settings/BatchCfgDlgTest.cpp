// The batch IR-cut tool against simulated cameras on 127.0.0.x (each on free
// ports): the registry's cameras loaded from the database as at start-up,
// each asked with its own credential; results, progress and second runs; a
// close while the worker waits on a silent camera; the timed setting.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/model/DeviceNodes.h"
#include "client/devices/model/DevicePassword.h"
#include "client/devices/model/DeviceRecordRows.h"
#include "client/devices/stores/TimingTaskStore.h"
#include "client/devices/xml/XmlDoc.h"
#include "client/manage/settings/BatchCfgDlg.h"
#include "platform/ui/Controls.h"
#include "platform/ui/testing/UiTesting.h"
#include "sim/camsim/Camera.h"
#include "tests/client/manage/settings/SettingsTestSupport.h"

namespace {
namespace batch_cfg_dlg_test_cpp {

using namespace std::chrono_literals;
using settings_test::TestApp;
namespace testing = ui::testing;

// Short time-outs, so that a silent camera costs a second.
constexpr CameraCommandTimeouts kQuick{2000, 1000, 1000, false};

// What each simulated camera does with a request. Silent takes the connection and never replies,
// so it costs a time-out; Stopped cannot be connected to at all. NoLoginName is about the database
// row: its login and password are empty.
enum class Camera { Answers, RefusesThePassword, Silent, Stopped, NoLoginName };

// Simulated cameras with their DevMng rows, loaded into a registry the way
// start-up loads it. The database connection is the application's one, on
// the app root's "access"; it is closed again at the end.
class CameraBench {
 public:
  // Failures are recorded with EXPECT, since the fatal ASSERT macros cannot be used in a
  // constructor; building goes on after one, so a test may see fewer devices than its plan has
  // entries.
  explicit CameraBench(const std::vector<Camera>& plan) {
    EXPECT_TRUE(OpenAppDatabase());
    for (std::size_t i = 0; i < plan.size(); ++i) {
      camsim::CameraConfig config;
      config.name = "cam" + std::to_string(i + 1);
      // Each camera has an address of its own, counted from 11: entry 4 of the plan is cam5 at
      // 127.0.0.15.
      config.address = "127.0.0." + std::to_string(11 + i);
      config.discovery = false;
      config.audio = false;
      config.frameRate = 1;
      std::string login = "user" + std::to_string(i + 1);
      // The password differs for each camera, so a credential sent to the wrong one is refused.
      // The quotes and the Chinese character check that it survives storage and the request
      // unchanged.
      std::string password = "pw-" + std::to_string(i + 1) + "-\"秘\"";
      config.accounts = {{login, password}};
      // The camera accepts the shipped credential while its row stays empty, so a request succeeds
      // only if the tool falls back to the shipped login.
      if (plan[i] == Camera::NoLoginName) {
        config.accounts = {{kShippedDeviceLoginName, kShippedDevicePassword}};
        login.clear();
        password.clear();
      }
      // Changed only after the account was given to the camera: the camera still wants the
      // generated password and the row holds another one.
      if (plan[i] == Camera::RefusesThePassword) password = "an old password";
      auto camera = std::make_unique<camsim::Camera>(config);
      std::string error;
      // The camera must be started before the insert below, which writes the ports it reports into
      // the row.
      EXPECT_TRUE(camera->Start(&error)) << error;
      if (plan[i] == Camera::Silent) camera->SetHttpFaults({.silent = true});
      if (plan[i] == Camera::Stopped) camera->Stop();
      const std::optional<std::string> stored = ProtectLoginPsw(password);
      EXPECT_TRUE(stored.has_value());
      // An empty password is stored as an empty string, not in protected form, so the row really
      // has no credential.
      EXPECT_TRUE(DbExecute(
          "INSERT INTO DevMng (AreaID, ServerName, DevIP, DevPort, HttpPort, nType, ChannelNum, LoginName, LoginPsw) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {1, config.name, config.address, std::to_string(camera->DevicePort()), std::to_string(camera->HttpPort()),
           NODE_TYPE_CAMERA, 1, login, password.empty() ? std::string() : *stored}));
      cameras.push_back(std::move(camera));
    }
    // Reading in DevID order adds the devices in the order of the plan. The tests depend on this:
    // list row i, plan[i] and bench[i] are the same camera.
    for (DbRecordset row = DbOpenRecordset("SELECT * FROM DevMng ORDER BY DevID"); !row.IsEOF(); row.MoveNext()) {
      const std::optional<TDeviceRecord> record = CameraRecordFromRow(row, 1);
      EXPECT_TRUE(record.has_value());
      if (record) registry.AddDevice(std::make_unique<CIPCamera>(*record));
    }
  }
  // Each test declares its TestApp before the bench, so this runs while the application still
  // exists, and before the registry and the cameras are destroyed.
  ~CameraBench() { AppDatabase().Close(); }

  camsim::Camera& operator[](std::size_t i) { return *cameras[i]; }

  std::vector<std::unique_ptr<camsim::Camera>> cameras;
  CDeviceMng registry;
};

// The dialog over the bench, acting on it while it is shown.
void RunDialog(CameraBench& bench, TimingTaskConfig& task, const StoreContext& context,
               const CameraCommandTimeouts& timeouts, const std::function<void(CBatchCfgDlg&)>& act) {
  // Registry, timed setting and time-outs are all handed over before DoModal. The script is also
  // in place by then, because DoModal returns only when the dialog has ended.
  CBatchCfgDlg dialog;
  dialog.SetDeviceRegistry(&bench.registry);
  dialog.SetTimingTask(context, task);
  dialog.SetTimeouts(timeouts);
  testing::ModalScript script;
  // The action uses the captured dialog instead of the parameter, since it needs members that
  // ui::Dialog does not have. When it returns, IDCANCEL ends the dialog.
  script.Answer(ui::IDCANCEL, [&](ui::Dialog&) { act(dialog); });
  dialog.DoModal();
  EXPECT_EQ(script.Unexpected(), 0);
}

// Makes the checked rows exactly the given ones: a row that is checked but not listed is cleared.
// With 1 and 3 checked, passing {5} toggles all three. The toggle goes through the user's path,
// and rows already right are left alone.
void CheckRows(CBatchCfgDlg& dialog, const std::vector<int>& rows) {
  ui::ListView& list = *dialog.List();
  for (int row = 0; row < list.GetItemCount(); ++row) {
    const bool want = std::find(rows.begin(), rows.end(), row) != rows.end();
    if (list.GetCheck(row) != want) list.ToggleCheckByUser(row);
  }
}

// Counts the rows whose result column, column 4, has text; each comparison adds 0 or 1. Results
// left by an earlier run in the same dialog count too.
int ResultsShown(CBatchCfgDlg& dialog) {
  int shown = 0;
  for (int row = 0; row < dialog.List()->GetItemCount(); ++row) shown += !dialog.List()->GetItemText(row, 4).empty();
  return shown;
}

// Waits with messages being handled, so results can arrive meanwhile. A time-out gives false,
// which the callers turn into a fatal failure.
bool Finished(CBatchCfgDlg& dialog, std::chrono::seconds timeout = 60s) {
  return testing::WaitUntil([&] { return !dialog.IsRunning(); }, timeout);
}

TEST(BatchCfgDlg, EveryCheckedCameraIsAskedWithItsOwnCredentialAndShowsItsResult) {
  TestApp app(1033);
  // All the special cases sit on even rows, the ones that the first run checks; the odd rows would
  // answer if asked, so a contact there would show.
  std::vector<Camera> plan(32, Camera::Answers);
  plan[4] = Camera::RefusesThePassword;
  plan[6] = plan[14] = plan[20] = Camera::Silent;
  plan[10] = Camera::Stopped;
  plan[12] = Camera::NoLoginName;
  CameraBench bench(plan);
  ASSERT_EQ(bench.cameras.size(), 32u);
  const std::string stored = DbGetFieldByKey("DevMng", "LoginPsw", "DevID", 1);
  EXPECT_TRUE(stored.starts_with("vp1:")) << "the database holds the password protected";
  TimingTaskConfig task;
  TimingTaskStore::Load(app, task);

  std::vector<int> even;
  for (int row = 0; row < 32; row += 2) even.push_back(row);
  RunDialog(bench, task, app, kQuick, [&](CBatchCfgDlg& dialog) {
    ui::ListView& list = *dialog.List();
    ASSERT_EQ(list.GetItemCount(), 32);
    EXPECT_EQ(list.GetItemText(4, 0), "5");
    EXPECT_EQ(list.GetItemText(4, 1), "cam5");
    EXPECT_EQ(list.GetItemText(4, 2), "127.0.0.15");
    EXPECT_EQ(list.GetItemText(4, 3), std::to_string(bench[4].HttpPort()));
    EXPECT_FALSE(list.GetCheck(4));
    // The row's item data is the address of the device in the registry, so the registry must
    // outlive the dialog.
    EXPECT_EQ(reinterpret_cast<CIDevice*>(list.GetItemData(4))->GetIP(), "127.0.0.15");
    auto* mode = dialog.Item<ui::ComboBox>(IDC_COMBO_MODE);
    ASSERT_EQ(mode->GetCount(), 4);
    EXPECT_EQ(mode->GetCurSel(), 0);
    EXPECT_FALSE(dialog.GetDlgItem(IDC_PROGRESS_IRCUT)->IsWindowVisible());

    // The index of the entry is also the mode sent: the cameras below are expected to report 2.
    mode->UserSelect(2);
    CheckRows(dialog, even);
    settings_test::ClickControl(dialog, IDC_BTN_EXEC_IRCUT);
    ASSERT_TRUE(dialog.IsRunning());
    EXPECT_TRUE(dialog.GetDlgItem(IDC_PROGRESS_IRCUT)->IsWindowVisible());
    auto* progress = dialog.Item<ui::ProgressCtrl>(IDC_PROGRESS_IRCUT);
    int lower = 0, upper = 0;
    progress->GetRange(lower, upper);
    // The range is the number of checked rows, 16, and not the 32 rows of the list.
    EXPECT_EQ(upper, 16);
    // The bar counts the cameras done, whatever their rows.
    ASSERT_TRUE(testing::WaitUntil([&] { return ResultsShown(dialog) >= 5; }, 30s));
    EXPECT_EQ(progress->GetPos(), ResultsShown(dialog));
    settings_test::ClickControl(dialog, IDC_BTN_EXEC_IRCUT);  // inert during a run
    ASSERT_TRUE(Finished(dialog));
    EXPECT_FALSE(dialog.GetDlgItem(IDC_PROGRESS_IRCUT)->IsWindowVisible());
    EXPECT_EQ(dialog.RunRows().size(), 16u);
    // RunRows has only the checked rows, in list order. With every even row checked, index k is
    // row 2k: index 6 is row 12, and index 1 is row 2, which is cam3 with login user3.
    EXPECT_EQ(dialog.RunRows()[6].loginName, kShippedDeviceLoginName) << "row 12 has no login name";
    EXPECT_EQ(dialog.RunRows()[1].loginName, "user3");

    for (int row = 0; row < 32; ++row) {
      const bool checked = row % 2 == 0;
      // NoLoginName counts as a success, thanks to the shipped credential. So row 4 shows Failed,
      // row 12 Success, and row 5, unchecked, stays blank.
      const bool fails = plan[static_cast<std::size_t>(row)] != Camera::Answers &&
                         plan[static_cast<std::size_t>(row)] != Camera::NoLoginName;
      EXPECT_EQ(list.GetItemText(row, 4), !checked ? "" : fails ? "Failed" : "Success") << "row " << row;
    }
  });
  for (std::size_t i = 0; i < 32; ++i) {
    // The list shows only what the dialog believes; the state kept by the camera shows what really
    // arrived.
    const camsim::HttpState http = bench[i].Http();
    const bool checked = i % 2 == 0;
    if (!checked) {
      EXPECT_EQ(http.connections, 0) << "no request reaches unchecked camera " << i;
      continue;
    }
    switch (plan[i]) {
      case Camera::Answers:
      case Camera::NoLoginName:
        EXPECT_EQ(http.irCutMode, 2) << i;
        EXPECT_EQ(http.unauthorised, 0) << i;
        break;
      case Camera::RefusesThePassword:
        EXPECT_FALSE(http.irCutMode.has_value());
        // Exactly one refusal: the tool does not try again with another credential.
        EXPECT_EQ(http.unauthorised, 1);
        break;
      case Camera::Silent:
        EXPECT_FALSE(http.irCutMode.has_value());
        // One held request means that the time-out was not followed by a retry.
        EXPECT_EQ(http.silentHeld, 1) << i;
        break;
      case Camera::Stopped:
        EXPECT_EQ(http.connections, 0);
        break;
    }
  }

  // A second run contacts only its own rows.
  RunDialog(bench, task, app, kQuick, [&](CBatchCfgDlg& dialog) {
    // A new dialog, whose mode is left at its first entry; the cameras are checked for mode 0 at
    // the end.
    CheckRows(dialog, {1, 3});
    settings_test::ClickControl(dialog, IDC_BTN_EXEC_IRCUT);
    ASSERT_TRUE(Finished(dialog));
    EXPECT_EQ(dialog.List()->GetItemText(1, 4), "Success");
    EXPECT_EQ(dialog.List()->GetItemText(3, 4), "Success");
    CheckRows(dialog, {5});
    dialog.Item<ui::ComboBox>(IDC_COMBO_MODE)->UserSelect(3);
    settings_test::ClickControl(dialog, IDC_BTN_EXEC_IRCUT);
    ASSERT_TRUE(Finished(dialog));
    // Starting the second run does not wipe the results of the first: rows 1 and 3 keep theirs and
    // row 5 adds the third.
    EXPECT_EQ(ResultsShown(dialog), 3);
  });
  for (std::size_t i = 0; i < 32; ++i) {
    // The conditions joined by || are evaluated before the ?:. The counts cover both dialogs:
    // camera 1 has one connection from the second dialog, camera 4 one from the first, camera 10
    // none because it is stopped, and camera 7 none because it was never checked. A run that also
    // contacted earlier rows would give 2.
    const int expected = i == 1 || i == 3 || i == 5 || (i % 2 == 0 && plan[i] != Camera::Stopped) ? 1 : 0;
    EXPECT_EQ(bench[i].Http().connections, expected) << "camera " << i;
  }
  EXPECT_EQ(bench[1].Http().irCutMode, 0) << "the first entry is mode 0";
  EXPECT_EQ(bench[5].Http().irCutMode, 3);
}

// Handles a posted message and a timer, to show the user-interface thread is free.
class Responder : public ui::Window {
 public:
  // Above WM_USER, the range left to a window class for messages of its own.
  static constexpr ui::UINT kPing = ui::WM_USER + 77;
  Responder() {
    Create("", ui::WS_POPUP, {0, 0, 10, 10}, nullptr);
    MapMessage(kPing, [this](ui::WPARAM, ui::LPARAM) -> ui::LRESULT {
      ++pings;
      return 0;
    });
  }
  void OnTimer(ui::UINT id) override {
    // The timer would otherwise repeat, and the test waits for a tick count of exactly 1.
    KillTimer(id);
    ++ticks;
  }
  int pings = 0;
  int ticks = 0;
};

TEST(BatchCfgDlg, ClosingDuringARunDropsTheRequestInFlightAndContactsNoFurtherCamera) {
  TestApp app(1033);
  // The silent camera is second on purpose: one camera is finished before the close, and two would
  // still be due after it.
  CameraBench bench({Camera::Answers, Camera::Silent, Camera::Answers, Camera::Answers});
  TimingTaskConfig task;
  TimingTaskStore::Load(app, task);
  // The camera's own time-outs, far longer than the test waits.
  const CameraCommandTimeouts patient{2000, 600'000, 600'000, false};
  // Built here and not through RunDialog, because the test needs the value DoModal returns and the
  // state of the dialog after it.
  CBatchCfgDlg dialog;
  dialog.SetDeviceRegistry(&bench.registry);
  dialog.SetTimingTask(app, task);
  dialog.SetTimeouts(patient);
  testing::ModalScript script;
  std::chrono::steady_clock::time_point closed;
  // The script would answer IDOK, but the close box gives IDCANCEL. The result checked below
  // therefore shows that the close box is what ended the dialog.
  script.Answer(ui::IDOK, [&](ui::Dialog&) {
    CheckRows(dialog, {0, 1, 2, 3});
    settings_test::ClickControl(dialog, IDC_BTN_EXEC_IRCUT);
    // The close has to come while a request is in flight, and the camera holding one is the proof
    // of that.
    ASSERT_TRUE(testing::WaitUntil([&] { return bench[1].Http().silentHeld == 1; }, 20s));
    // The worker waits on the silent camera; the user-interface thread goes on.
    Responder responder;
    responder.PostMessage(Responder::kPing);
    responder.SetTimer(5, 20);
    EXPECT_TRUE(testing::WaitUntil([&] { return responder.pings == 1 && responder.ticks == 1; }, 10s));
    // Results are shown as each camera finishes, not at the end of the run.
    EXPECT_EQ(dialog.List()->GetItemText(0, 4), "Success");
    EXPECT_TRUE(dialog.IsRunning());
    // Taken just before the close, so the measured time covers the close itself and the return
    // from DoModal.
    closed = std::chrono::steady_clock::now();
    testing::CloseBox(dialog);
  });
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  const auto took = std::chrono::steady_clock::now() - closed;
  EXPECT_FALSE(dialog.IsRunning());
  // The limit is far below the 600,000 ms, or ten minutes, that the request was allowed, yet
  // generous enough for a slow machine.
  EXPECT_LT(took, 60s) << "the close did not wait for the camera's time-out";
  // The camera may notice the closed connection a little later than the dialog ends, so this waits
  // instead of reading the count once.
  EXPECT_TRUE(bench[1].WaitUntil([&] { return bench[1].Http().silentClosed == 1; }, 10s))
      << "the camera sees the connection closed";
  EXPECT_EQ(bench[2].Http().connections, 0);
  EXPECT_EQ(bench[3].Http().connections, 0);
  // The reported mode is optional, and an empty one does not equal 0. This therefore shows that
  // the first camera really received the mode.
  EXPECT_EQ(bench[0].Http().irCutMode, 0);
}

TEST(BatchCfgDlg, ResultsScreenshotsInBothLanguages) {
  for (const auto& language : settings_test::kLanguages) {
    TestApp app(language.id);
    // Together with row 2, left unchecked below, this plan puts success, failure and a blank
    // result into one picture.
    CameraBench bench({Camera::Answers, Camera::RefusesThePassword, Camera::Answers, Camera::NoLoginName,
                       Camera::Answers});
    TimingTaskConfig task;
    TimingTaskStore::Load(app, task);
    RunDialog(bench, task, app, kQuick, [&](CBatchCfgDlg& dialog) {
      EXPECT_EQ(dialog.GetWindowText(), language.id == 2052 ? "批量配置" : "Batch Configuration");
      CheckRows(dialog, {0, 1, 3, 4});
      settings_test::ClickControl(dialog, IDC_BTN_EXEC_IRCUT);
      ASSERT_TRUE(Finished(dialog));
      const std::string failed = language.id == 2052 ? "失败" : "Failed";
      const std::string success = language.id == 2052 ? "成功" : "Success";
      EXPECT_EQ(dialog.List()->GetItemText(0, 4), success);
      EXPECT_EQ(dialog.List()->GetItemText(1, 4), failed);
      EXPECT_EQ(dialog.List()->GetItemText(2, 4), "");
      EXPECT_EQ(dialog.List()->GetItemText(3, 4), success);
      settings_test::SaveDialogShot(dialog, std::string("batch-dialog-") + language.name);
    });
  }
}

// The attributes of ircut in TaskConfig.xml.
std::map<std::string, std::string> StoredTask(const TestApp& app) {
  // Reads the file afresh from the disk, so it shows what was written and not what the dialog or
  // the task holds in memory.
  CXmlDoc doc;
  std::map<std::string, std::string> values;
  if (!doc.LoadFile(app.ConfigFile("TaskConfig.xml")) || !doc.FindElement("TimingTask") || !doc.EnterElement() ||
      !doc.FindElement("ircut")) {
    // An unreadable file or a missing element gives an empty map, which cannot equal the three
    // values that the caller expects.
    return values;
  }
  for (const char* name : {"enable", "starttime", "stoptime"}) values[name] = doc.GetAttribute(name);
  return values;
}

void SetTimes(CBatchCfgDlg& dialog, int startHour, int startMinute, int stopHour, int stopMinute) {
  // Both times start from a single reading of the clock and differ only in hour and minute. Date
  // and seconds are the same, so 8:00 to 8:00 is equal to the second and not decided by when the
  // test runs.
  platform::sys::LocalTime time = platform::sys::ProcessClock().LocalNow();
  time.hour = startHour;
  time.minute = startMinute;
  ASSERT_TRUE(dialog.Item<ui::DateTimeCtrl>(IDC_TIME_START)->SetTime(time));
  time.hour = stopHour;
  time.minute = stopMinute;
  ASSERT_TRUE(dialog.Item<ui::DateTimeCtrl>(IDC_TIME_STOP)->SetTime(time));
}

TEST(BatchCfgDlg, TheTimedSettingNeedsAStopAfterItsStart) {
  for (const auto& language : settings_test::kLanguages) {
    TestApp app(language.id);
    // The timed setting does not depend on any camera, so the list can be empty; that also covers
    // a start with nothing to run.
    CameraBench bench({});
    TimingTaskConfig task;
    TimingTaskStore::Load(app, task);
    const auto before = settings_test::ConfigFiles(app);
    testing::MessageBoxScript boxes;
    RunDialog(bench, task, app, kQuick, [&](CBatchCfgDlg& dialog) {
      EXPECT_EQ(dialog.List()->GetItemCount(), 0);
      settings_test::ClickControl(dialog, IDC_BTN_EXEC_IRCUT);
      EXPECT_FALSE(dialog.IsRunning()) << "no camera, nothing to run";
      EXPECT_EQ(dialog.IsDlgButtonChecked(IDC_CHECK_TIMER), 0);
      settings_test::ClickControl(dialog, IDC_CHECK_TIMER);
      // The first refusal is for equal times, the second for a stop at 8:30 before a start at
      // 9:00. There the stop has the larger minute, so comparing minutes alone would let it pass.
      SetTimes(dialog, 8, 0, 8, 0);
      settings_test::ClickControl(dialog, IDC_BTN_TIMER);
      SetTimes(dialog, 9, 0, 8, 30);
      settings_test::ClickControl(dialog, IDC_BTN_TIMER);
    });
    ASSERT_EQ(boxes.Asked().size(), 2u);
    EXPECT_EQ(boxes.Asked()[0].text, app.GetString("MSG_STRING", "IDS_END_TIME_LESS"));
    EXPECT_EQ(boxes.Asked()[0].caption, app.GetString("SYS_STRING", "MB_CAPTION_TIPS"));
    EXPECT_EQ(settings_test::ConfigFiles(app), before) << "TaskConfig.xml stays as it was";

    RunDialog(bench, task, app, kQuick, [&](CBatchCfgDlg& dialog) {
      // This click turns the timer on: the refused attempts stored nothing, so the reopened dialog
      // starts with the box clear again.
      settings_test::ClickControl(dialog, IDC_CHECK_TIMER);
      // The shortest window that is accepted, one minute across a change of hour. The stop's
      // minute, 0, is smaller than the start's 59, so the hours have to be taken into account.
      SetTimes(dialog, 7, 59, 8, 0);
      settings_test::ClickControl(dialog, IDC_BTN_TIMER);
    });
    EXPECT_EQ(StoredTask(app), (std::map<std::string, std::string>{
                                   {"enable", "1"}, {"starttime", "07:59"}, {"stoptime", "08:00"}}));
    // The caller's task is passed by reference and must follow the file, not only the file itself.
    EXPECT_EQ(task.enable, 1);

    // Reopened, the stored window shows; a failed write is shown and keeps both.
    const auto stored = settings_test::ConfigFiles(app);
    // A copy, since the dialog works on the task itself; the last check compares the two.
    const TimingTaskConfig held = task;
    testing::MessageBoxScript failure;
    RunDialog(bench, task, app, kQuick, [&](CBatchCfgDlg& dialog) {
      EXPECT_EQ(dialog.IsDlgButtonChecked(IDC_CHECK_TIMER), 1);
      platform::sys::LocalTime start;
      dialog.Item<ui::DateTimeCtrl>(IDC_TIME_START)->GetTime(start);
      EXPECT_EQ(start.hour, 7);
      EXPECT_EQ(start.minute, 59);
      // A valid window, 6:00 to 20:00, so the only thing that can fail is the write.
      SetTimes(dialog, 6, 0, 20, 0);
      // Lasts until the end of this callback. It is made only now so that opening the dialog and
      // setting the times run under normal conditions.
      settings_test::DiskFull full;
      settings_test::ClickControl(dialog, IDC_BTN_TIMER);
    });
    ASSERT_EQ(failure.Asked().size(), 1u);
    EXPECT_NE(failure.Asked()[0].text.find("No space left on device"), std::string::npos);
    EXPECT_EQ(settings_test::ConfigFiles(app), stored);
    // The memory still holds 07:59 to 08:00, as the file does: the new times must not be taken
    // over before the write has succeeded.
    EXPECT_EQ(task, held);
  }
}

}  // namespace batch_cfg_dlg_test_cpp
}  // namespace
