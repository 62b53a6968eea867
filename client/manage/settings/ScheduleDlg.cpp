/*
 * Lists the named schedules of a store, shows the selected one in an hour grid, and writes its
 * edited name and hours back. The dialog is also the week's model, linked with the grid in both
 * directions. A row leads to its id, the id to the stored record, and the record to name_ and the
 * week; UpdateData then moves the name to the edit. Edits stay in memory until saved, and loading
 * another row's record replaces them.
 */
#include "client/manage/settings/ScheduleDlg.h"

#include "client/controls/WindowPieces.h"
#include "client/manage/settings/NamedRecordList.h"
#include "client/manage/settings/SettingsTexts.h"

namespace {

constexpr int kGridId = 1299;

}  // namespace

const ui::DialogTemplate& ScheduleDlgTemplate() {
  static const ui::DialogTemplate kTemplate{
      IDD_DLG_SCHEDULE,
      CScheduleDlg::kSection,
      {0, 0, 491, 235},
      "宋体",
      9,
      ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::DS_MODALFRAME,
      0,
      "录像计划",
      {
          // A table of one control a row, which the formatter would split field by field.
          // clang-format off
          {ui::ControlKind::ListView, IDC_LIST_SHEDULE, "", {7, 20, 127, 205}, "", ui::LVS_REPORT | ui::LVS_SINGLESEL | ui::LVS_SHOWSELALWAYS | ui::WS_TABSTOP},
          {ui::ControlKind::Static, IDC_STATIC_SCHEDULE_NAME, "IDC_STATIC_NAME", {150, 26, 70, 10}, "计划名称:"},
          {ui::ControlKind::Edit, IDC_EDIT_SCHEDULE_NAME, "", {200, 23, 133, 14}, "", ui::ES_AUTOHSCROLL | ui::WS_TABSTOP},
          {ui::ControlKind::PushButton, IDC_BTN_SCHEDULE_MODIFY, "IDC_BTN_MODIFY", {420, 170, 50, 14}, "保存", ui::WS_TABSTOP},
          // clang-format on
      }};
  return kTemplate;
}

CScheduleDlg::CScheduleDlg(ui::Window* parent, StoreSchemeStore& store)
    : ui::Dialog(ScheduleDlgTemplate(), parent), store_(store) {
  MapNotify(ui::NM_CLICK, IDC_LIST_SHEDULE, &CScheduleDlg::OnListClick);
  MapCommand(IDC_BTN_SCHEDULE_MODIFY, &CScheduleDlg::OnSave);
}

// The grid is a member and is destroyed before the base classes, so the model's pointer to it is
// cleared first.
CScheduleDlg::~CScheduleDlg() { SetGridWindow(nullptr); }

void CScheduleDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_EDIT_SCHEDULE_NAME, name_, kScheduleNameChars);
}

bool CScheduleDlg::OnInitDialog() {
  ApplyLanguageTexts(AppTextLookup());
  ui::ListView* list = List();
  if (list != nullptr) {
    InsertListColumns(*list, AppText(kSection, "IDC_LIST_SHEDULE"));
    list->SetExtendedStyle(list->GetExtendedStyle() | ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_HEADERDRAGDROP |
                           ui::LVS_EX_GRIDLINES);
  }
  const ui::Rect client = GetClientRect();
  if (list != nullptr) list->MoveWindow(10, 30, 190, client.Height() - 20 - 30);

  // Left, top, right and bottom, not a size: the grid starts 6 pixels beyond the list, which ends
  // at 10 + 190 = 200.
  const ui::Rect gridRect{206, 70, client.Width() - 20, client.Height() - 80};
  grid_.Create("", ui::WS_CHILD | ui::WS_VISIBLE, gridRect, this, kGridId);
  grid_.SetHeaderWidth(50);
  grid_.SetSelectColor(ui::RGB(128, 128, 192));
  grid_.SetSchedule(this);
  // The second half of the link: SetSchedule gives the grid its model, this gives the model its
  // grid. Until then Refresh returns without drawing.
  SetGridWindow(&grid_);

  // The name label and edit stand 20 pixels above the grid; the save button
  // 20 pixels from the right and 50 from the bottom.
  if (ui::Window* label = GetDlgItem(IDC_STATIC_SCHEDULE_NAME)) {
    ui::Rect r = label->GetWindowRect();
    ScreenToClient(r);
    const int labelWidth = r.Width();
    // Label and edit share a bottom edge: with the grid's top at 70, both end at 50 and the
    // 20-pixel edit starts at 30.
    label->MoveWindow(gridRect.left + 20, gridRect.top - 20 - r.Height(), labelWidth, r.Height());
    if (ui::Window* edit = GetDlgItem(IDC_EDIT_SCHEDULE_NAME)) {
      edit->MoveWindow(gridRect.left + labelWidth + 22, gridRect.top - 20 - 20, 200, 20);
    }
  }
  if (ui::Window* save = GetDlgItem(IDC_BTN_SCHEDULE_MODIFY)) {
    ui::Rect r = save->GetWindowRect();
    ScreenToClient(r);
    save->MoveWindow(client.Width() - 20 - r.Width(), client.Height() - 50 - r.Height(), r.Width(), r.Height());
  }
  return ui::Dialog::OnInitDialog();
}

void CScheduleDlg::OnShowWindow(bool show, ui::UINT status) {
  ui::Dialog::OnShowWindow(show, status);
  ui::ListView* list = List();
  if (!show || list == nullptr) return;
  // Filled on showing, not on creation, so each show reads the store afresh and drops unsaved
  // edits if a record is found. Ids start at 1, so a result of 0 can only mean an empty list.
  if (const int first = FillNamedRecordList<StoreScheme>(*list, store_)) {
    LoadSchedule(first);
    selectedRow_ = 0;
    UpdateData(false);
  }
}

// Fills name_ and the grid but not the name edit, so callers follow with UpdateData(false). If the
// store lacks the id, the name and week stay as they were.
void CScheduleDlg::LoadSchedule(int id) {
  StoreScheme schedule;
  if (!store_.Get(id, schedule)) return;
  name_ = schedule.Name;
  LoadWeek(schedule.Scheme);
  Refresh();
}

void CScheduleDlg::OnListClick(ui::NMHDR* header, ui::LRESULT*) {
  const auto* click = reinterpret_cast<const ui::NMITEMACTIVATE*>(header);
  selectedRow_ = click->iItem;
  // A click below the rows gives -1. It is kept as the selection, so OnSave refuses until a row is
  // clicked, while the name and hours shown stay put.
  if (selectedRow_ < 0) return;
  LoadSchedule(NamedRecordRowId(*List(), selectedRow_));
  UpdateData(false);
}

void CScheduleDlg::OnSave() {
  if (!UpdateData(true)) return;
  ui::ListView* list = List();
  // The count is checked as well because the list can be refilled with fewer rows while
  // selectedRow_ keeps its old value.
  if (selectedRow_ < 0 || list == nullptr || selectedRow_ >= list->GetItemCount()) {
    ShowTipsMessage(this, "IDS_NO_SELECT_SCHEME");
    return;
  }
  if (!CheckRecordName<StoreScheme>(this, store_, *list, selectedRow_, name_)) {
    // After a duplicate, name_ holds the row's stored name again, and this puts it back into the
    // edit. After an empty name the edit simply stays empty.
    UpdateData(false);
    return;
  }
  // The id comes from the row's text, not its position: if the store lacks ids 1 and 2, row 0
  // stands for id 3.
  const int id = NamedRecordRowId(*list, selectedRow_);
  StoreScheme schedule;
  schedule.ID = id;
  schedule.Name = name_;
  schedule.Scheme = Week();
  std::string error;
  if (!store_.Update(id, schedule, &error)) {
    // The row keeps the name the file still holds.
    ShowSaveFailure(this, error);
    return;
  }
  // Changed only after the store has accepted the update, without reloading the list, so the
  // selection is kept.
  list->SetItemText(selectedRow_, kNamedRecordNameColumn, name_);
}
