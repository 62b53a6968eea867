/*
 * Sends an IR-cut command to the checked cameras from a worker thread, and edits the stored times
 * of the daily task. A run starts in OnExecIrCut, which copies the checked rows into rows_ and
 * calls StartWorker; RunBatch walks that copy and posts a message per answer, which OnItemDone
 * turns into a result text and a progress step. The closing message reaches OnBatchDone, which
 * joins the thread through StopWorker; until then IsRunning blocks another run. The timed group
 * needs no thread: OnTimerSet compares the two times and hands them to the store.
 */
#include "client/manage/settings/BatchCfgDlg.h"

#include <cstdio>
#include <system_error>

#include "client/controls/WindowPieces.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/stores/StoreFile.h"
#include "client/devices/base/WindowMessages.h"
#include "client/manage/settings/SettingsTexts.h"
#include "platform/sys/Clock.h"
#include "platform/ui/Controls.h"

namespace {


// Takes seconds and passes on milliseconds, so 60 becomes 60000.
platform::sys::LocalTime LocalOf(std::int64_t seconds) { return platform::sys::ToLocalTime(seconds * 1000); }

// Pads to two digits so that comparing texts also compares times, as OnTimerSet does: "09:05"
// sorts before "10:00", while "9:05" would sort after it.
std::string HourMinute(const platform::sys::LocalTime& time) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", time.hour, time.minute);
  return text;
}

}  // namespace

const ui::DialogTemplate& BatchCfgDlgTemplate() {
  using ui::ControlKind;
  static const ui::DialogTemplate kTemplate{
      IDD_DLG_BATCH,
      CBatchCfgDlg::kSection,
      {0, 0, 414, 274},
      "宋体",
      9,
      ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::DS_MODALFRAME,
      0,
      "批量配置",
      {
          // A table of one control a row, which the formatter would split field by field.
          // clang-format off
          {ControlKind::Static, IDC_STATIC_DEVICELIST, "IDC_STATIC_DEVICELIST", {7, 6, 150, 10}, "设备列表"},
          {ControlKind::ListView, IDC_LIST_DEVICES, "", {7, 18, 400, 140}, "", ui::LVS_REPORT | ui::LVS_SHOWSELALWAYS | ui::WS_TABSTOP},
          {ControlKind::GroupBox, IDC_STATIC_MANUAL, "IDC_STATIC_MANUAL", {7, 163, 400, 38}, "手动设置"},
          {ControlKind::Static, IDC_STATIC_MODEL, "IDC_STATIC_MODEL", {15, 181, 62, 10}, "模式:"},
          {ControlKind::ComboBox, IDC_COMBO_MODE, "", {80, 178, 110, 100}, "", ui::WS_TABSTOP},
          {ControlKind::PushButton, IDC_BTN_EXEC_IRCUT, "IDC_BTN_EXEC_IRCUT", {198, 177, 60, 15}, "设置", ui::WS_TABSTOP},
          {ControlKind::Progress, IDC_PROGRESS_IRCUT, "", {266, 179, 133, 12}, ""},
          {ControlKind::GroupBox, IDC_STATIC_TIMER, "IDC_STATIC_TIMER", {7, 206, 400, 60}, "定时设置"},
          {ControlKind::CheckBox, IDC_CHECK_TIMER, "IDC_CHECK_TIMER", {15, 220, 200, 10}, "启用", ui::WS_TABSTOP},
          {ControlKind::Static, IDC_STATIC_COLOR, "IDC_STATIC_COLOR", {15, 243, 70, 10}, "彩色时间:"},
          {ControlKind::TimePicker, IDC_TIME_START, "", {88, 240, 60, 14}, ""},
          {ControlKind::Static, -1, "", {152, 243, 8, 10}, "-"},
          {ControlKind::TimePicker, IDC_TIME_STOP, "", {162, 240, 60, 14}, ""},
          {ControlKind::PushButton, IDC_BTN_TIMER, "IDC_BTN_TIMER", {232, 239, 60, 15}, "设置", ui::WS_TABSTOP},
          // clang-format on
      }};
  return kTemplate;
}

CBatchCfgDlg::CBatchCfgDlg(ui::Window* parent)
    : ui::Dialog(BatchCfgDlgTemplate(), parent),
      registry_(g_pDeviceMng),
      taskContext_(&ProcessStoreContext()),
      taskRecord_(&TimingTaskStore::GetInstance()),
      defaultLogin_(GetAppServices().DeviceLogin()) {
  MapCommand(IDC_BTN_EXEC_IRCUT, &CBatchCfgDlg::OnExecIrCut);
  MapCommand(IDC_BTN_TIMER, &CBatchCfgDlg::OnTimerSet);
  MapMessage(WM_BATCH_ITEM_DONE, &CBatchCfgDlg::OnItemDone);
  MapMessage(WM_BATCH_DONE, &CBatchCfgDlg::OnBatchDone);
}

// A std::thread destroyed while still joinable ends the process, so the worker is joined here in
// case OnDestroy has not done it.
CBatchCfgDlg::~CBatchCfgDlg() { StopWorker(); }

// Keeps only the addresses, so both objects must outlive the dialog.
void CBatchCfgDlg::SetTimingTask(const StoreContext& context, TimingTaskConfig& record) {
  taskContext_ = &context;
  taskRecord_ = &record;
}

bool CBatchCfgDlg::OnInitDialog() {
  ApplyLanguageTexts(AppTextLookup());
  if (auto* combo = Item<ui::ComboBox>(IDC_COMBO_MODE)) {
    for (const char* key : {"IDC_COMBO_MODE01", "IDC_COMBO_MODE02", "IDC_COMBO_MODE03", "IDC_COMBO_MODE04"}) {
      combo->AddString(AppText(kSection, key));
    }
    combo->SetCurSel(0);
  }
  if (ui::ListView* list = List()) {
    list->SetExtendedStyle(list->GetExtendedStyle() | ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_HEADERDRAGDROP |
                           ui::LVS_EX_CHECKBOXES | ui::LVS_EX_GRIDLINES);
    InsertListColumns(*list, AppText(kSection, "IDC_LIST_DEVICES"));
  }
  FillCameras();
  ShowProgress(false);

  // Both pickers show the present time unless the task is enabled; the stored times are read only
  // in that case.
  const platform::sys::LocalTime now = platform::sys::ProcessClock().LocalNow();
  platform::sys::LocalTime start = now;
  platform::sys::LocalTime stop = now;
  if (taskRecord_->enable != 0) {
    CheckDlgButton(IDC_CHECK_TIMER, ui::BST_CHECKED);
    start = LocalOf(taskRecord_->start);
    stop = LocalOf(taskRecord_->stop);
  }
  if (auto* picker = Item<ui::DateTimeCtrl>(IDC_TIME_START)) picker->SetTime(start);
  if (auto* picker = Item<ui::DateTimeCtrl>(IDC_TIME_STOP)) picker->SetTime(stop);
  return ui::Dialog::OnInitDialog();
}

void CBatchCfgDlg::FillCameras() {
  ui::ListView* list = List();
  if (list == nullptr || registry_ == nullptr) return;
  CDeviceMng::NodeList cameras;
  registry_->GetDevicesByType(NODE_TYPE_CAMERA, cameras);
  for (CIDevice* camera : cameras) {
    // The new row's index is the old count and its label is one more, so the first camera goes in
    // at row 0 and shows "1". Column 4 stays empty until OnItemDone writes a result.
    const int row = list->InsertItem(list->GetItemCount(), std::to_string(list->GetItemCount() + 1));
    list->SetItemText(row, 1, camera->GetName());
    list->SetItemText(row, 2, camera->GetIP());
    list->SetItemText(row, 3, std::to_string(camera->GetHttpPort()));
    // OnExecIrCut reads the login through this pointer, so the camera must still exist when a run
    // is started.
    list->SetItemData(row, reinterpret_cast<std::intptr_t>(camera));
    list->SetCheck(row, false);
  }
}

void CBatchCfgDlg::ShowProgress(bool shown) {
  if (ui::Window* progress = GetDlgItem(IDC_PROGRESS_IRCUT)) progress->ShowWindow(shown ? ui::SW_SHOW : ui::SW_HIDE);
}

void CBatchCfgDlg::OnExecIrCut() {
  // A thread that has finished but is not yet joined still counts as running. Going on would clear
  // rows_ while the worker may be walking it.
  if (IsRunning()) return;
  ui::ListView* list = List();
  if (list == nullptr) return;
  rows_.clear();
  for (int row = 0; row < list->GetItemCount(); ++row) {
    if (!list->GetCheck(row)) continue;
    BatchRunRow run;
    run.ip = list->GetItemText(row, 2);
    run.name = list->GetItemText(row, 1);
    run.httpPort = StoreIntFromText(list->GetItemText(row, 3));
    run.row = row;
    // Each camera is asked with its own credential; the default one only
    // stands in for a camera that has no login name.
    const auto* camera = reinterpret_cast<const CIDevice*>(list->GetItemData(row));
    if (camera != nullptr && !camera->GetLoginName().empty()) {
      run.loginName = camera->GetLoginName();
      run.password = camera->GetLoginPsw();
    } else {
      run.loginName = defaultLogin_.loginName;
      run.password = defaultLogin_.password;
    }
    rows_.push_back(std::move(run));
  }
  auto* combo = Item<ui::ComboBox>(IDC_COMBO_MODE);
  // With no selection GetCurSel gives -1, which becomes 0, the first mode.
  mode_ = combo != nullptr ? std::max(combo->GetCurSel(), 0) : 0;
  auto* progress = Item<ui::ProgressCtrl>(IDC_PROGRESS_IRCUT);
  if (progress != nullptr) {
    // One step per checked camera: with three rows the range is 0 to 3, and each result moves the
    // bar by one.
    progress->SetRange32(0, static_cast<int>(rows_.size()));
    progress->SetPos(0);
  }
  done_ = 0;
  if (rows_.empty()) return;
  if (StartWorker() != 0) ShowProgress(true);
}

// Everything the worker reads is set before the thread is created, which is why rows_, mode_ and
// target_ need no lock. The cancel object is made anew so that a cancelled earlier run cannot
// affect this one.
int CBatchCfgDlg::StartWorker() {
  if (worker_.joinable()) return 1;
  started_ = false;
  finished_ = false;
  cancel_ = false;
  httpCancel_ = std::make_unique<HttpCancel>();
  target_ = GetSafeHwnd();
  try {
    worker_ = std::thread(&CBatchCfgDlg::WorkerThreadProc, this);
  } catch (const std::system_error&) {
    // The failed construction leaves worker_ not joinable, so IsRunning stays false and the button
    // can be tried again.
    return 0;
  }
  return 1;
}

void CBatchCfgDlg::WorkerThreadProc(CBatchCfgDlg* dialog) {
  dialog->started_ = true;
  dialog->RunBatch();
  dialog->finished_ = true;
  // Posted as the worker's last step, so the join in OnBatchDone has only the thread's return to
  // wait for.
  ui::PostMessage(dialog->target_, WM_BATCH_DONE);
}

void CBatchCfgDlg::RunBatch() {
  for (const BatchRunRow& row : rows_) {
    if (cancel_) return;
    const int result = SendIrCut(row, mode_);
    // Checked again after the request, so that a camera whose request was broken off by the cancel
    // is not reported as failed.
    if (cancel_) return;
    ui::PostMessage(target_, WM_BATCH_ITEM_DONE, static_cast<ui::WPARAM>(row.row), static_cast<ui::LPARAM>(result));
  }
}

int CBatchCfgDlg::SendIrCut(const BatchRunRow& row, int mode) const {
  return SendCameraCommand(row.ip, row.httpPort, IrCutCommandPath(mode), row.loginName, row.password, timeouts_,
                           httpCancel_.get());
}

// The flag is set before the request is cancelled: the worker, once released from its request,
// then finds the flag and does not go on to the next row. The flags are reset only after the join,
// when no thread reads them. A second call returns at once, so OnBatchDone, OnDestroy and the
// destructor can each call it.
void CBatchCfgDlg::StopWorker() {
  if (!worker_.joinable()) return;
  cancel_ = true;
  if (httpCancel_) httpCancel_->Cancel();
  worker_.join();
  started_ = false;
  finished_ = false;
  cancel_ = false;
  if (auto* progress = Item<ui::ProgressCtrl>(IDC_PROGRESS_IRCUT)) progress->SetRange32(0, 0);
}

void CBatchCfgDlg::OnDestroy() {
  StopWorker();
  ui::Dialog::OnDestroy();
}

ui::LRESULT CBatchCfgDlg::OnItemDone(ui::WPARAM row, ui::LPARAM result) {
  ui::ListView* list = List();
  // A row index past the end of the list is dropped without being counted.
  if (list == nullptr || static_cast<int>(row) >= list->GetItemCount()) return 0;
  ++done_;
  if (auto* progress = Item<ui::ProgressCtrl>(IDC_PROGRESS_IRCUT)) progress->SetPos(done_);
  list->SetItemText(static_cast<int>(row), 4, AppText("SYS_STRING", result == 0 ? "MB_SUCCESS" : "MB_FAILED"));
  return 0;
}

ui::LRESULT CBatchCfgDlg::OnBatchDone(ui::WPARAM, ui::LPARAM) {
  if (auto* progress = Item<ui::ProgressCtrl>(IDC_PROGRESS_IRCUT)) progress->SetPos(static_cast<int>(rows_.size()));
  ShowProgress(false);
  // The worker has finished its rows by now; joining it makes IsRunning false, so the set button
  // works again.
  StopWorker();
  return 0;
}

void CBatchCfgDlg::OnTimerSet() {
  const int enable = IsDlgButtonChecked(IDC_CHECK_TIMER) == ui::BST_CHECKED ? 1 : 0;
  platform::sys::LocalTime start;
  platform::sys::LocalTime stop;
  auto* startPicker = Item<ui::DateTimeCtrl>(IDC_TIME_START);
  auto* stopPicker = Item<ui::DateTimeCtrl>(IDC_TIME_STOP);
  if (startPicker == nullptr || stopPicker == nullptr) return;
  startPicker->GetTime(start);
  stopPicker->GetTime(stop);
  const std::string startText = HourMinute(start);
  const std::string stopText = HourMinute(stop);
  // Equal times are refused too, and the window cannot cross midnight: "22:00" to "06:00" fails
  // because "22:00" sorts later. Seconds are already gone, so 08:00:10 and 08:00:50 count as
  // equal. The check applies even when the task is being switched off.
  if (!(startText < stopText)) {
    ShowTipsMessage(this, "IDS_END_TIME_LESS");
    return;
  }
  std::string error;
  if (!TimingTaskStore::Save(*taskContext_, *taskRecord_, enable, startText, stopText, &error)) {
    ShowSaveFailure(this, error);
  }
}
