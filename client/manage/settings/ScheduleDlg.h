#pragma once
// The record-schedule dialog (template 275, [IDD_DLG_SCHEDULE]): the ten
// schedules of StoreSchemeStore in a list, the chosen one's name and its week
// on a grid where the operator toggles hours by dragging rectangles; the save
// button writes the chosen schedule at once. Run modally from the control
// panel; nothing is kept after it closes. User-interface thread only.
#include <string>

#include "client/devices/stores/StoreSchemeStore.h"
#include "client/manage/settings/Schedule.h"
#include "client/manage/settings/TimeGrid.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ListView.h"

inline constexpr int IDD_DLG_SCHEDULE = 275;
inline constexpr int IDC_LIST_SHEDULE = 1297;
inline constexpr int IDC_BTN_SCHEDULE_MODIFY = 1292;
inline constexpr int IDC_STATIC_SCHEDULE_NAME = 1208;
inline constexpr int IDC_EDIT_SCHEDULE_NAME = 1151;
inline constexpr int kScheduleNameChars = 32;

const ui::DialogTemplate& ScheduleDlgTemplate();

// The dialog is itself the model of the week its grid shows.
class CScheduleDlg : public ui::Dialog, public CSchedule {
 public:
  // The section of the language file that holds the dialog's texts.
  static constexpr char kSection[] = "IDD_DLG_SCHEDULE";

  explicit CScheduleDlg(ui::Window* parent = nullptr, StoreSchemeStore& store = StoreSchemeStore::GetInstance());
  ~CScheduleDlg() override;

  CAlarmTimeGrid& Grid() { return grid_; }
  ui::ListView* List() const { return Item<ui::ListView>(IDC_LIST_SHEDULE); }
  int SelectedRow() const { return selectedRow_; }

 protected:
  bool OnInitDialog() override;
  void OnShowWindow(bool show, ui::UINT status) override;
  void DoDataExchange(ui::DataExchange& dx) override;

 private:
  void OnListClick(ui::NMHDR* header, ui::LRESULT* result);
  void OnSave();
  void LoadSchedule(int id);

  StoreSchemeStore& store_;
  CAlarmTimeGrid grid_;
  int selectedRow_ = -1;
  std::string name_;
};
