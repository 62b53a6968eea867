#pragma once
// CLogSearchDlg: the system, operation and alarm logs of a time range, newest
// first, numbered from 1. An administrator reads every operator's rows, any
// other operator only those written under his own UserID. The range starts
// as the last hour. A search paints its first screen from the result's first
// page at once; the count follows in a message the dialog posts itself, and
// every other row is read when the list shows it (LogPages). User-interface
// thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "client/shell/users/LogPages.h"
#include "client/shell/users/LogQuery.h"
#include "platform/sys/Clock.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ListView.h"

inline constexpr int IDD_DLG_LOG = 283;
inline constexpr int IDC_LOG_START_DATE = 1316;
inline constexpr int IDC_LOG_START_TIME = 1317;
inline constexpr int IDC_LOG_END_DATE = 1224;
inline constexpr int IDC_LOG_END_TIME = 1225;
inline constexpr int IDC_LOG_KIND = 1070;
inline constexpr int IDC_LOG_HOST = 16107;
inline constexpr int IDC_LOG_HOST_LABEL = 16110;
inline constexpr int IDC_LIST_LOG = 1321;
inline constexpr int IDC_BTN_LOG_SEARCH = 1077;
inline constexpr int IDC_LOG_START_LABEL = 1323;
inline constexpr int IDC_LOG_END_LABEL = 1324;
inline constexpr int IDC_LOG_KIND_LABEL = 1218;

const ui::DialogTemplate& LogSearchDlgTemplate();

class CLogSearchDlg : public ui::Dialog {
 public:
  // The section of the language file that holds the dialog's texts.
  static constexpr char kSection[] = "IDD_DLG_LOG";

  explicit CLogSearchDlg(ui::Window* parent = nullptr);

  void DoDataExchange(ui::DataExchange& dx) override;

  // Runs the query of the selected kind; no kind selected runs nothing.
  void OnSearch();
  void QuerySystemLog();
  void QueryOperationLog();
  void QueryAlarmLog();
  void FillHostList();

  // The statement of the last search (tests and the benchmark).
  const LogStatement& LastStatement() const { return lastStatement_; }

  // Posted by a search (wParam its number) for the count, and by the rows
  // of a search whose page could not be read, for the error's message.
  static constexpr ui::UINT kCountMessage = ui::WM_APP + 0x108;
  static constexpr ui::UINT kReadErrorMessage = ui::WM_APP + 0x109;

 protected:
  bool OnInitDialog() override;

 private:
  void LoadTexts();
  void Query(LogKind kind);
  ui::LRESULT OnCount(ui::WPARAM search, ui::LPARAM);
  ui::LRESULT OnReadError(ui::WPARAM search, ui::LPARAM);
  ui::ListView* List() const { return Item<ui::ListView>(IDC_LIST_LOG); }

  platform::sys::LocalTime startDate_;
  platform::sys::LocalTime startTime_;
  platform::sys::LocalTime endDate_;
  platform::sys::LocalTime endTime_;
  LogStatement lastStatement_;
  // The rows of the last search, shared with the list's source, and its
  // number, so that a message of an earlier search changes nothing.
  std::shared_ptr<LogPages> pages_;
  ui::WPARAM search_ = 0;
};
