/*
 * Runs the log searches of the dialog and feeds the result to a list that asks for its rows. The
 * search button goes through OnSearch to Query, which reads the pickers and the host box, builds
 * the statement, opens a LogPages and hands it to the list as its source. Two steps are put off by
 * messages the dialog posts to its own window: the count of the rows and the report of a failed
 * page read. Both carry the number of their search, and the handlers drop a message whose number
 * is no longer search_.
 */
#include "client/shell/users/LogSearchDlg.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "client/controls/WindowPieces.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/model/DeviceRecord.h"
#include "client/devices/model/IDevice.h"
#include "client/controls/DialogSupport.h"
#include "client/shell/users/TipsMessage.h"

namespace {

constexpr std::int64_t kDefaultRangeMs = 3600 * 1000;

// The day of `date` at the time of day of `time`.
platform::sys::LocalTime Combine(const platform::sys::LocalTime& date, const platform::sys::LocalTime& time) {
  platform::sys::LocalTime at = date;
  at.hour = time.hour;
  at.minute = time.minute;
  at.second = time.second;
  at.millisecond = 0;
  return at;
}

}  // namespace

const ui::DialogTemplate& LogSearchDlgTemplate() {
  using ui::ControlKind;
  static const ui::DialogTemplate kTemplate{
      IDD_DLG_LOG,
      CLogSearchDlg::kSection,
      {0, 0, 440, 262},
      "宋体",
      9,
      ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::DS_MODALFRAME,
      0,
      "日志查询",
      {
          // A table of one control a row, which the formatter would split field by field.
          // clang-format off
          {ControlKind::Static, IDC_LOG_START_LABEL, "IDC_STATIC_START", {7, 9, 46, 9}, "开始时间:"},
          {ControlKind::DatePicker, IDC_LOG_START_DATE, "", {55, 7, 68, 13}, "", ui::WS_TABSTOP},
          {ControlKind::TimePicker, IDC_LOG_START_TIME, "", {127, 7, 58, 13}, "", ui::WS_TABSTOP},
          {ControlKind::Static, IDC_LOG_END_LABEL, "IDC_STATIC_END", {7, 27, 46, 9}, "结束时间:"},
          {ControlKind::DatePicker, IDC_LOG_END_DATE, "", {55, 25, 68, 13}, "", ui::WS_TABSTOP},
          {ControlKind::TimePicker, IDC_LOG_END_TIME, "", {127, 25, 58, 13}, "", ui::WS_TABSTOP},
          {ControlKind::Static, IDC_LOG_KIND_LABEL, "IDC_STATIC_TYPE", {199, 9, 40, 9}, "日志类型:"},
          {ControlKind::ComboBox, IDC_LOG_KIND, "", {241, 7, 90, 100}, "", ui::WS_TABSTOP},
          {ControlKind::Static, IDC_LOG_HOST_LABEL, "", {199, 27, 40, 9}, "主机:", 0, 0, true},
          {ControlKind::ComboBox, IDC_LOG_HOST, "", {241, 25, 90, 100}, "", ui::WS_TABSTOP, 0, true},
          {ControlKind::PushButton, IDC_BTN_LOG_SEARCH, "IDC_BTN_SEARCH", {360, 7, 66, 14}, "查询", ui::WS_TABSTOP},
          {ControlKind::ListView, IDC_LIST_LOG, "", {7, 44, 426, 211}, "", ui::LVS_REPORT | ui::LVS_SINGLESEL | ui::LVS_SHOWSELALWAYS | ui::WS_TABSTOP},
          // clang-format on
      }};
  return kTemplate;
}

CLogSearchDlg::CLogSearchDlg(ui::Window* parent) : ui::Dialog(LogSearchDlgTemplate(), parent) {
  MapCommand(IDC_BTN_LOG_SEARCH, &CLogSearchDlg::OnSearch);
  MapMessage(kCountMessage, &CLogSearchDlg::OnCount);
  MapMessage(kReadErrorMessage, &CLogSearchDlg::OnReadError);
}

void CLogSearchDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_DateTimeCtrl(dx, IDC_LOG_START_DATE, startDate_);
  ui::DDX_DateTimeCtrl(dx, IDC_LOG_START_TIME, startTime_);
  ui::DDX_DateTimeCtrl(dx, IDC_LOG_END_DATE, endDate_);
  ui::DDX_DateTimeCtrl(dx, IDC_LOG_END_TIME, endTime_);
}

bool CLogSearchDlg::OnInitDialog() {
  LoadTexts();
  if (ui::ListView* list = List()) {
    list->SetExtendedStyle(list->GetExtendedStyle() | ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_SUBITEMIMAGES |
                           ui::LVS_EX_GRIDLINES);
  }
  // After LoadTexts, which puts the entries in; before it there would be nothing to select.
  if (auto* kinds = Item<ui::ComboBox>(IDC_LOG_KIND)) kinds->SetCurSel(0);
  // One reading of the clock serves both ends. Date and time are taken from the same moment, so a
  // range across midnight starts on the day before: at 00:20 the start is 23:20 of the previous
  // day.
  const std::int64_t now = platform::sys::ProcessClock().NowMs();
  endDate_ = endTime_ = platform::sys::ToLocalTime(now);
  startDate_ = startTime_ = platform::sys::ToLocalTime(now - kDefaultRangeMs);
  FillHostList();
  return ui::Dialog::OnInitDialog();  // the pickers from the members
}

void CLogSearchDlg::LoadTexts() {
  ApplyLanguageTexts(AppTextLookup());
  const AppServices& services = GetAppServices();
  if (auto* kinds = Item<ui::ComboBox>(IDC_LOG_KIND)) {
    // The order is that of LogKind, and OnSearch switches on the position in the box: the entry at
    // index 2 runs the alarm query.
    for (const char* key : {"IDC_COMBO_TYPE0", "IDC_COMBO_TYPE1", "IDC_COMBO_TYPE2"}) {
      kinds->AddString(services.GetString(kSection, key));
    }
  }
  if (ui::ListView* list = List()) InsertListColumns(*list, services.GetString(kSection, "IDC_LIST_LOG"));
}

void CLogSearchDlg::FillHostList() {
  auto* hosts = Item<ui::ComboBox>(IDC_LOG_HOST);
  if (hosts == nullptr) return;
  hosts->ResetContent();
  // Stands at index 0 and means no filter; Query takes a host key only from an index above 0.
  hosts->AddString(GetAppServices().GetString("MSG_STRING", "IDS_ALL"));
  hosts->SetCurSel(0);
  if (g_pDeviceMng == nullptr) return;
  CDeviceMng::NodeList cameras;
  g_pDeviceMng->GetDevicesByType(NODE_TYPE_CAMERA, cameras);
  for (CIDevice* camera : cameras) {
    hosts->AddString(camera->GetName() + "(" + camera->GetIP() + "_" + std::to_string(camera->GetPort()) + ")");
  }
}

void CLogSearchDlg::OnSearch() {
  const auto* kinds = Item<ui::ComboBox>(IDC_LOG_KIND);
  switch (kinds != nullptr ? kinds->GetCurSel() : -1) {
    case 0: QuerySystemLog(); break;
    case 1: QueryOperationLog(); break;
    case 2: QueryAlarmLog(); break;
    default: break;
  }
}

void CLogSearchDlg::QuerySystemLog() { Query(LogKind::System); }
void CLogSearchDlg::QueryOperationLog() { Query(LogKind::Operation); }
void CLogSearchDlg::QueryAlarmLog() { Query(LogKind::Alarm); }

void CLogSearchDlg::Query(LogKind kind) {
  ui::ListView* list = List();
  if (list == nullptr) return;
  // The old rows go before the steps below can return, so a search that fails or finds nothing
  // does not leave the earlier result on show.
  list->DeleteAllItems();
  pages_.reset();
  // Messages still queued from the search before carry the old number: once search 4 has begun,
  // the count message of search 3 is dropped.
  ++search_;
  if (!UpdateData(true)) return;
  const SignedInOperator signedIn = GetAppServices().Operator();
  LogQueryInput input;
  input.kind = kind;
  input.userLevel = signedIn.userLevel;
  input.userId = signedIn.userId;
  input.start = DbTimeText(Combine(startDate_, startTime_));
  input.end = DbTimeText(Combine(endDate_, endTime_));
  if (const auto* hosts = Item<ui::ComboBox>(IDC_LOG_HOST); hosts != nullptr && hosts->GetCurSel() > 0) {
    input.hostKey = HostKeyOfEntry(hosts->GetLBText(hosts->GetCurSel()));
  }
  lastStatement_ = BuildLogQuery(input);
  auto pages = std::make_shared<LogPages>(lastStatement_);
  if (!pages->Open()) return;  // the database's own text has been shown
  if (pages->KnownRows() == 0) {
    ShowTipsBox("IDS_NOT_FIND_ANY_DATA");
    return;
  }
  // The list asks for the rows it shows; the source owns them, so they go
  // with the list's next search or with the list. A page that cannot be read
  // while the list paints is told of after the paint.
  const ui::HWND self = GetSafeHwnd();
  const ui::WPARAM search = search_;
  // Called from within a paint, so it only posts. It captures the window handle and the number by
  // value; a shared pointer to the pages captured here would make them own themselves and never be
  // freed.
  pages->onReadError = [self, search] { ui::PostMessage(self, kReadErrorMessage, search); };
  pages_ = pages;
  // The list starts with the rows known so far, 64 at most; OnCount raises the number later.
  list->SetItemSource(pages->KnownRows(), [pages](int row, int column) -> std::string {
    return column == 0 ? std::to_string(row + 1) : pages->Text(row, column);
  });
  list->Invalidate();
  // A first page that was not full has settled the count already. Otherwise the count runs as a
  // message of its own, so that a slow one does not hold up this call.
  if (!pages->Counted()) PostMessage(kCountMessage, search);
}

ui::LRESULT CLogSearchDlg::OnCount(ui::WPARAM search, ui::LPARAM) {
  if (search != search_ || !pages_) return 0;
  // After an error the first page stays listed; its text has been shown.
  if (pages_->Count()) {
    if (ui::ListView* list = List()) list->SetItemCountEx(pages_->KnownRows());
  }
  return 0;
}

ui::LRESULT CLogSearchDlg::OnReadError(ui::WPARAM search, ui::LPARAM) {
  if (search != search_ || !pages_) return 0;
  // TakeReadError empties the stored text, so a second message for the same search would show
  // nothing more.
  if (const std::optional<std::string> error = pages_->TakeReadError()) AppDatabase().ReportError(*error);
  return 0;
}
