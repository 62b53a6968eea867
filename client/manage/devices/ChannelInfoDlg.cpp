/*
 * Edits one row of ChannelMng through a form and carries the result over to the running channel.
 * Opening fills the combos from the stores, then reads the row and selects the entries whose item
 * data match its ids. OK reads the form back, checks the name, updates the row, refreshes the
 * tree's node and only then touches an open connection. The stream found at loading is kept,
 * because a save compares with it to decide between restarting the connection and merely adjusting
 * the recording.
 */
#include "client/manage/devices/ChannelInfoDlg.h"

#include "client/controls/DialogSupport.h"
#include "client/manage/settings/SettingsTexts.h"
#include "client/controls/hosts/PreviewGridView.h"
#include "client/controls/hosts/RecordControl.h"
#include "client/devices/stores/AlarmSchemeStore.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/IDevice.h"
#include "client/devices/stores/StoreSchemeStore.h"
#include "client/manage/devices/DeviceTree.h"

namespace {

using ui::ControlKind;

}  // namespace

// Built on the first call and shared by later ones. The schedule group box and the label inside it
// carry the same text key, so one language entry names both.
const ui::DialogTemplate& ChannelInfoDlgTemplate() {
  static const ui::DialogTemplate kTemplate{
      IDD_DLG_CHINFO,
      "IDD_DLG_CHINFO",
      {0, 0, 283, 243},
      "宋体",
      9,
      ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::DS_MODALFRAME,
      0,
      "通道属性",
      {
          {ControlKind::Static, 1375, "IDC_STATIC_CHID", {18, 18, 60, 8}, "通道号", 0, 0, true},
          {ControlKind::Edit, IDC_CHINFO_NUMBER, "", {84, 15, 120, 14}, "", 0, 0, true, true},
          {ControlKind::Static, 1376, "IDC_STATIC_CH_NAME", {18, 22, 60, 8}, "通道名称"},
          {ControlKind::Edit, IDC_CHINFO_NAME, "", {84, 19, 150, 14}, ""},
          {ControlKind::Static, 1242, "IDC_STATIC_STREAM", {18, 46, 60, 8}, "码流类型"},
          {ControlKind::ComboBox, IDC_CHINFO_STREAM, "", {84, 43, 150, 60}, ""},
          {ControlKind::GroupBox, 1234, "IDC_STATIC_LINK", {10, 70, 263, 72}, "报警联动"},
          {ControlKind::Static, 1369, "IDC_STATIC_MOTION_DETECT", {20, 92, 60, 8}, "移动侦测"},
          {ControlKind::ComboBox, IDC_CHINFO_MOTION, "", {84, 89, 176, 120}, ""},
          {ControlKind::Static, 1372, "IDC_STATIC_ALARM_INPUT", {20, 118, 60, 8}, "报警输入"},
          {ControlKind::ComboBox, IDC_CHINFO_ALARMIN, "", {84, 115, 176, 120}, ""},
          {ControlKind::GroupBox, 1373, "IDC_STATIC_SELECT_SCHEDULE", {10, 152, 263, 50}, "录像计划"},
          {ControlKind::Static, 16063, "IDC_STATIC_SELECT_SCHEDULE", {20, 174, 60, 8}, "录像计划"},
          {ControlKind::ComboBox, IDC_CHINFO_SCHEDULE, "", {84, 171, 176, 120}, ""},
          {ControlKind::DefPushButton, ui::IDOK, "IDOK", {213, 216, 60, 16}, "确定"},
      }};
  return kTemplate;
}

CChannelInfoDlg::CChannelInfoDlg(CDeviceTree& tree) : ui::Dialog(ChannelInfoDlgTemplate()), tree_(tree) {}

void CChannelInfoDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_CHINFO_NAME, name_, kNameChars);
  DDV_FitsField(dx, IDC_CHINFO_NAME, name_, TDeviceRecord::kNameSize);
  ui::DDX_Text(dx, IDC_CHINFO_NUMBER, channelNumber_);
}

bool CChannelInfoDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  InitTexts();
  // Has to run before LoadChannel, which selects entries by id and would find none in combos not
  // yet filled.
  FillSchemeCombos();
  LoadChannel();
  return true;
}

void CChannelInfoDlg::InitTexts() {
  ApplyLanguageTexts(AppTextLookup());
  const AppServices& app = GetAppServices();
  ui::ComboBox* stream = Combo(IDC_CHINFO_STREAM);
  if (stream == nullptr) return;
  stream->ResetContent();
  for (const char* key : {"IDC_COMBO_STREAM01", "IDC_COMBO_STREAM02"}) {
    const int entry = stream->AddString(app.GetString(Template().symbol, key));
    stream->SetItemData(entry, entry);  // 0 main stream, 1 sub stream
  }
}

void CChannelInfoDlg::FillSchemeCombos() {
  const AppServices& app = GetAppServices();
  ui::ComboBox* motion = Combo(IDC_CHINFO_MOTION);
  ui::ComboBox* alarmInput = Combo(IDC_CHINFO_ALARMIN);
  ui::ComboBox* schedule = Combo(IDC_CHINFO_SCHEDULE);
  if (motion == nullptr || alarmInput == nullptr || schedule == nullptr) return;
  // Entry 0 is "none"; every other entry carries its record's id.
  const auto add = [](ui::ComboBox* combo, const std::string& text, int id) {
    combo->SetItemData(combo->AddString(text), id);
  };
  for (ui::ComboBox* combo : {motion, alarmInput, schedule}) combo->ResetContent();
  add(motion, app.GetString("MSG_STRING", "IDS_SELECT_SCHEME"), 0);
  add(alarmInput, app.GetString("MSG_STRING", "IDS_SELECT_SCHEME"), 0);
  add(schedule, app.GetString("MSG_STRING", "IDS_SELECT_RECORDSCEME"), 0);
  const AlarmSchemeStore& schemes = AlarmSchemeStore::GetInstance();
  // Ids run from 1 to 10 and gaps are skipped, so an entry's position is not its id: with only
  // records 2 and 5 stored, entries 1 and 2 carry 2 and 5. That is why selections go through the
  // item data.
  for (int id = 1; id <= kStoredRecords; ++id) {
    AlarmScheme scheme;
    if (!schemes.Get(id, scheme)) continue;
    add(alarmInput, scheme.Name, id);
    add(motion, scheme.Name, id);
  }
  const StoreSchemeStore& schedules = StoreSchemeStore::GetInstance();
  for (int id = 1; id <= kStoredRecords; ++id) {
    StoreScheme record;
    if (schedules.Get(id, record)) add(schedule, record.Name, id);
  }
  for (ui::ComboBox* combo : {motion, alarmInput, schedule}) combo->SetCurSel(0);
}

void CChannelInfoDlg::SelectById(ui::ComboBox* combo, int id) {
  if (combo == nullptr) return;
  for (int entry = 0; entry < combo->GetCount(); ++entry) {
    if (combo->GetItemData(entry) == id) {
      combo->SetCurSel(entry);
      return;
    }
  }
  combo->SetCurSel(0);  // a record the store does not hold: none
}

// A missing combo or no selection gives 0, the same value as entry 0: "none" for the schemes and
// the schedule, the main stream for the stream combo.
int CChannelInfoDlg::SelectedId(const ui::ComboBox* combo) {
  const int entry = combo != nullptr ? combo->GetCurSel() : -1;
  return entry >= 0 ? static_cast<int>(combo->GetItemData(entry)) : 0;
}

// The name and number reach their edits through the closing UpdateData; the combos are not part of
// the data exchange and are set directly. Without a row the members keep their initial values and
// the combos stay on entry 0.
void CChannelInfoDlg::LoadChannel() {
  if (channel_ != nullptr) {
    const DbRecordset rows = DbOpenRecordset("SELECT * FROM [ChannelMng] WHERE ChannelID = ?", {channel_->GetID()});
    for (DbRecordset row = rows; !row.IsEOF(); row.MoveNext()) {
      channelId_ = DbGetString(row.Field("ChannelID"));
      channelNumber_ = DbGetString(row.Field("ChNo"));
      devId_ = DbGetInt(row.Field("DevID"));
      name_ = DbGetString(row.Field("ChName"));
      streamType_ = DbGetInt(row.Field("StreamType"));
      SelectById(Combo(IDC_CHINFO_STREAM), streamType_);
      SelectById(Combo(IDC_CHINFO_MOTION), DbGetInt(row.Field("TriggerID_md")));
      SelectById(Combo(IDC_CHINFO_ALARMIN), DbGetInt(row.Field("TriggerID_input")));
      SelectById(Combo(IDC_CHINFO_SCHEDULE), DbGetInt(row.Field("RecScheduleID")));
    }
  }
  UpdateData(false);
}

// Compares exactly, among the channels of the camera whose DevID LoadChannel read, so the row must
// be loaded first. The ChannelID condition keeps a channel from clashing with its own stored name.
bool CChannelInfoDlg::IsDuplicateName(const std::string& name) const {
  if (channel_ == nullptr) return false;
  const DbRecordset rows = DbOpenRecordset(
      "SELECT * FROM [ChannelMng] WHERE DevID = ? AND ChannelID <> ? ORDER BY ChNo", {devId_, channel_->GetID()});
  for (DbRecordset row = rows; !row.IsEOF(); row.MoveNext()) {
    if (DbGetString(row.Field("chName")) == name) return true;
  }
  return false;  // also after an error (reported): the name counts as unique
}

// The operator sees the save by the dialog going away.
void CChannelInfoDlg::OnOK() {
  if (OnApply()) EndDialog(ui::IDOK);
}

bool CChannelInfoDlg::OnApply() {
  if (channel_ == nullptr || !UpdateData(true)) return false;
  if (name_.empty()) {
    ShowTipsMessage(nullptr, "IDS_NAME_EMPTY");
    return false;
  }
  if (IsDuplicateName(name_)) {
    ShowTipsMessage(nullptr, "IDS_DUPLICATE_NAME");
    return false;
  }
  // Taken before the refresh below, which reloads the channel from its row: afterwards the node
  // would already give the new schedule and the change could not be seen.
  const int oldSchedule = channel_->GetRecScheduleID();
  const int stream = SelectedId(Combo(IDC_CHINFO_STREAM));
  const int schedule = SelectedId(Combo(IDC_CHINFO_SCHEDULE));
  const int motion = SelectedId(Combo(IDC_CHINFO_MOTION));
  const int alarmInput = SelectedId(Combo(IDC_CHINFO_ALARMIN));
  const bool written = DbExecute(
      "UPDATE [ChannelMng] SET ChName = ?, StreamType = ?, RecScheduleID = ?, TriggerID_md = ?, TriggerID_input = ? "
      "WHERE ChannelID = ?",
      {name_, stream, schedule, motion, alarmInput, channel_->GetID()});
  // The node shows what is stored, whether or not the write went through.
  tree_.RefreshChannel(channel_);
  if (!written) return false;  // reported; nothing applied, the loaded stream kept for a retry
  // With the stream unchanged the connection can stay up, and only a new schedule needs action.
  if (stream == streamType_) {
    CRecordControl* engine = tree_.RecordControl();
    if (engine != nullptr && channel_->IsOpen() && schedule != oldSchedule) {
      // As the periodic schedule check would, at once.
      const bool records = engine->IsScheduleActive(schedule);
      // ToggleRecord flips the state, so it is called only on a mismatch: an active schedule
      // without a recording starts one, an inactive one ends a running recording. If both agreed,
      // the call would do the opposite of what the schedule says.
      if (records != channel_->IsRecording()) engine->ToggleRecord(channel_);
    }
  } else if (channel_->IsOpen()) {
    // The stream is chosen at login: the connection starts again on the new one.
    if (channel_->GetPlayWndIndex() == -1) {
      // At -1 no play window holds the channel, so there is no preview to start again and the
      // session is just closed.
      channel_->CloseVideo();
    } else if (CPreviewWindowView* window = tree_.PlayWindowOf(channel_)) {
      // Stopping comes first, to end the session on the old stream before the preview starts on
      // the new one.
      window->StopPreview();
      window->StartPreview(channel_);
    }
  }
  // Becomes the value the next save compares with; left at the old stream, another save would
  // restart the connection again.
  streamType_ = stream;
  return true;
}
