/*
 * Lets the operator view and edit the alarm schemes held in an AlarmSchemeStore, one list row at a
 * time. A click on a row, or the first fill of the list, sets the selected row and loads that
 * record from the store into the members; data exchange carries the members to the controls and
 * back. Saving runs the other way: controls to members, a name check, a new record, the store, and
 * last the list row. The durations travel apart from data exchange, as entries of combos filled
 * from comma-separated language texts.
 */
#include "client/manage/settings/SchemeDlg.h"

#include "client/controls/WindowPieces.h"
#include "client/devices/stores/StoreFile.h"
#include "client/manage/settings/NamedRecordList.h"
#include "client/manage/settings/SettingsTexts.h"

// The template is a function-local static, built on the first call, so the reference that the
// dialog's constructor hands to its base stays valid for the rest of the program.
const ui::DialogTemplate& SchemeDlgTemplate() {
  using ui::ControlKind;
  static const ui::DialogTemplate kTemplate{
      IDD_DLG_SCHEME,
      CSchemeDlg::kSection,
      {0, 0, 544, 289},
      "宋体",
      9,
      ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::DS_MODALFRAME,
      0,
      "报警策略",
      {
          // A table of one control a row, which the formatter would split field by field.
          // clang-format off
          {ControlKind::ListView, IDC_LIST_SCHEME, "", {3, 3, 167, 241}, "", ui::LVS_REPORT | ui::LVS_SINGLESEL | ui::LVS_SHOWSELALWAYS | ui::WS_TABSTOP},
          {ControlKind::Static, IDC_STATIC_SCHEME_NAME, "IDC_STATIC_SCHEDULE", {200, 22, 60, 10}, "策略名称:"},
          {ControlKind::Edit, IDC_EDIT_SCHEME_NAME, "", {265, 19, 150, 14}, "", ui::ES_AUTOHSCROLL | ui::WS_TABSTOP},
          {ControlKind::CheckBox, IDC_CHECK_SOUND, "IDC_CHECK_SOUND", {200, 55, 150, 10}, "声音报警", ui::WS_TABSTOP},
          {ControlKind::Static, IDC_STATIC_RINGTIME, "IDC_STATIC_RINGTIME", {215, 76, 70, 10}, "报警时长:"},
          {ControlKind::ComboBox, IDC_COMBO_RINGTIME, "", {290, 73, 60, 100}, "", ui::WS_TABSTOP},
          {ControlKind::Static, IDC_STATIC_SECOND_RING, "IDC_STATIC_SECOND", {356, 76, 30, 10}, "秒"},
          {ControlKind::CheckBox, IDC_CHECK_REC, "IDC_CHECK_REC", {200, 105, 150, 10}, "报警录像", ui::WS_TABSTOP},
          {ControlKind::Static, IDC_STATIC_RECORDTIME, "IDC_STATIC_RECORDTIME", {215, 126, 70, 10}, "录像时长:"},
          {ControlKind::ComboBox, IDC_COMBO_RECTIME, "", {290, 123, 60, 100}, "", ui::WS_TABSTOP},
          {ControlKind::Static, IDC_STATIC_SECOND_REC, "IDC_STATIC_SECOND", {356, 126, 30, 10}, "秒"},
          {ControlKind::CheckBox, IDC_CHECK_POP, "IDC_CHECK_POP", {200, 155, 150, 10}, "弹出视频", ui::WS_TABSTOP},
          {ControlKind::CheckBox, IDC_CHECK_CAPTURE, "IDC_CHECK_CAPTURE", {200, 180, 150, 10}, "抓拍", ui::WS_TABSTOP},
          {ControlKind::PushButton, IDC_BTN_SCHEME_MODIFY, "IDC_BTN_MODIFY", {470, 260, 60, 16}, "保存", ui::WS_TABSTOP},
          // clang-format on
      }};
  return kTemplate;
}

// Cuts at each comma and keeps empty pieces, so positions match the combo entries. "5,10,30" finds
// commas at 1 and 4 and gives "5", "10" and "30"; an empty text gives one empty piece.
std::vector<std::string> DurationPieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

// With "10,20,30", 20 gives 1, while 25 matches nothing and gives 0, so a stored duration that the
// text does not offer shows as the first entry.
int DurationIndex(std::string_view text, int seconds) {
  const std::vector<std::string> pieces = DurationPieces(text);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // An empty piece is passed over before conversion, so it cannot be taken for a number; it
    // still counts as a position, which keeps the index in step with the combo.
    if (!pieces[i].empty() && StoreIntFromText(pieces[i]) == seconds) return static_cast<int>(i);
  }
  return 0;
}

void FillDurationCombo(ui::ComboBox& combo, std::string_view text) {
  for (const std::string& piece : DurationPieces(text)) combo.AddString(piece);
}

// The index is worked out from the text, not from the combo, so both must come from the same
// language key, and the combo must keep the order in which it was filled.
void SelectDuration(ui::ComboBox& combo, std::string_view text, int seconds) {
  combo.SetCurSel(DurationIndex(text, seconds));
}

CSchemeDlg::CSchemeDlg(ui::Window* parent, AlarmSchemeStore& store)
    : ui::Dialog(SchemeDlgTemplate(), parent), store_(store) {
  MapNotify(ui::NM_CLICK, IDC_LIST_SCHEME, &CSchemeDlg::OnListClick);
  MapCommand(IDC_BTN_SCHEME_MODIFY, &CSchemeDlg::OnSave);
  MapCommand(IDC_CHECK_SOUND, &CSchemeDlg::OnSoundClicked);
  MapCommand(IDC_CHECK_REC, &CSchemeDlg::OnRecordClicked);
}

// The two duration combos are not exchanged here: LoadScheme selects their entries and OnSave
// reads them through SelectedSeconds.
void CSchemeDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_EDIT_SCHEME_NAME, name_, kSchemeNameChars);
  ui::DDX_Check(dx, IDC_CHECK_SOUND, sound_);
  ui::DDX_Check(dx, IDC_CHECK_REC, record_);
  ui::DDX_Check(dx, IDC_CHECK_POP, preview_);
  ui::DDX_Check(dx, IDC_CHECK_CAPTURE, capture_);
}

bool CSchemeDlg::PreTranslateMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
  // Returning true marks the key as handled, so neither Enter nor Esc reaches the base class,
  // whichever control has the focus.
  if (message == ui::WM_KEYDOWN && (wParam == ui::VK_RETURN || wParam == ui::VK_ESCAPE)) return true;
  return ui::Dialog::PreTranslateMessage(message, wParam, lParam);
}

// The order matters: the combos must hold their entries before FillList, because LoadScheme
// selects durations by index in them.
bool CSchemeDlg::OnInitDialog() {
  ApplyLanguageTexts(AppTextLookup());
  if (auto* combo = Item<ui::ComboBox>(IDC_COMBO_RECTIME)) {
    FillDurationCombo(*combo, AppText(kSection, "IDC_COMBO_RECTIME"));
    combo->SetCurSel(0);
  }
  if (auto* combo = Item<ui::ComboBox>(IDC_COMBO_RINGTIME)) {
    FillDurationCombo(*combo, AppText(kSection, "IDC_COMBO_RINGTIME"));
    combo->SetCurSel(0);
  }
  if (ui::ListView* list = List()) {
    InsertListColumns(*list, AppText(kSection, "IDC_LIST1"));
    list->SetExtendedStyle(list->GetExtendedStyle() | ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_HEADERDRAGDROP |
                           ui::LVS_EX_GRIDLINES);
  }
  PlaceList(GetClientRect().Height());
  FillList();
  // Repeats what LoadScheme does for a loaded row, so that with an empty list the controls still
  // show the members' initial values and both duration combos are disabled.
  UpdateData(false);
  EnableDurations();
  return true;
}

void CSchemeDlg::OnSize(ui::UINT type, int cx, int cy) {
  ui::Dialog::OnSize(type, cx, cy);
  PlaceList(cy);
}

void CSchemeDlg::PlaceList(int clientHeight) {
  // The height comes from the caller, since OnSize passes the new one directly. A client height of
  // 400 gives a list 340 high; without a list control nothing is moved.
  if (ui::ListView* list = List()) list->MoveWindow(5, 5, 250, clientHeight - 60);
}

void CSchemeDlg::FillList() {
  ui::ListView* list = List();
  if (list == nullptr) return;
  // A result of 0 leaves selectedRow_ at -1, which makes OnSave return without writing.
  if (FillNamedRecordList<AlarmScheme>(*list, store_) != 0) {
    selectedRow_ = 0;
    LoadScheme();
  }
}

void CSchemeDlg::LoadScheme() {
  AlarmScheme scheme;
  ui::ListView* list = List();
  // The record is read into a local first, so a failed read leaves the members and the controls as
  // they were. The id comes from the list row, as the row number is not the store's key.
  if (selectedRow_ < 0 || list == nullptr || !store_.Get(NamedRecordRowId(*list, selectedRow_), scheme)) return;
  name_ = scheme.Name;
  sound_ = scheme.Sound;
  record_ = scheme.Record;
  preview_ = scheme.Preview;
  capture_ = scheme.Capture;
  if (auto* combo = Item<ui::ComboBox>(IDC_COMBO_RINGTIME)) {
    SelectDuration(*combo, AppText(kSection, "IDC_COMBO_RINGTIME"), scheme.SoundDuration);
  }
  if (auto* combo = Item<ui::ComboBox>(IDC_COMBO_RECTIME)) {
    SelectDuration(*combo, AppText(kSection, "IDC_COMBO_RECTIME"), scheme.RecTime);
  }
  // The members must be set before this call, which copies them to the controls, and before
  // EnableDurations, which looks at sound_ and record_ rather than at the check boxes.
  UpdateData(false);
  EnableDurations();
}

void CSchemeDlg::EnableDurations() {
  if (ui::Window* combo = GetDlgItem(IDC_COMBO_RINGTIME)) combo->EnableWindow(sound_ != 0);
  if (ui::Window* combo = GetDlgItem(IDC_COMBO_RECTIME)) combo->EnableWindow(record_ != 0);
}

void CSchemeDlg::OnListClick(ui::NMHDR* header, ui::LRESULT*) {
  // iItem is -1 when the click hits no row; the fields then keep their contents, but nothing is
  // selected and a save does nothing.
  selectedRow_ = reinterpret_cast<const ui::NMITEMACTIVATE*>(header)->iItem;
  if (selectedRow_ >= 0) LoadScheme();
}

void CSchemeDlg::OnSoundClicked() {
  // Brings the new check state into sound_ before EnableDurations reads it. The exchange covers
  // all fields, so a name being typed reaches name_ as well.
  UpdateData(true);
  EnableDurations();
}

void CSchemeDlg::OnRecordClicked() {
  UpdateData(true);
  EnableDurations();
}

int CSchemeDlg::SelectedSeconds(int comboId, int fallback) const {
  auto* combo = Item<ui::ComboBox>(comboId);
  if (combo == nullptr || combo->GetCurSel() < 0) return fallback;
  return StoreIntFromText(combo->GetLBText(combo->GetCurSel()));
}

void CSchemeDlg::OnSave() {
  if (!UpdateData(true)) return;
  ui::ListView* list = List();
  if (selectedRow_ < 0 || list == nullptr || selectedRow_ >= list->GetItemCount()) return;
  // A refused name ends the save before the store is touched, and the controls are refilled from
  // the members.
  if (!CheckRecordName<AlarmScheme>(this, store_, *list, selectedRow_, name_)) {
    UpdateData(false);
    return;
  }
  const int id = NamedRecordRowId(*list, selectedRow_);
  AlarmScheme scheme;
  scheme.ID = id;
  scheme.Name = name_;
  scheme.Sound = sound_;
  // The combo is read only while its check is set; otherwise the new record keeps the duration
  // that AlarmScheme starts with. The same holds for the recording length below.
  if (sound_ != 0) scheme.SoundDuration = SelectedSeconds(IDC_COMBO_RINGTIME, scheme.SoundDuration);
  scheme.Record = record_;
  if (record_ != 0) scheme.RecTime = SelectedSeconds(IDC_COMBO_RECTIME, scheme.RecTime);
  scheme.Preview = preview_;
  scheme.Capture = capture_;
  std::string error;
  // The row's text changes only after the store has accepted the record, so a failed write leaves
  // the old name in the list and the input in the controls.
  if (!store_.Update(id, scheme, &error)) {
    ShowSaveFailure(this, error);
    return;
  }
  list->SetItemText(selectedRow_, kNamedRecordNameColumn, name_);
}
