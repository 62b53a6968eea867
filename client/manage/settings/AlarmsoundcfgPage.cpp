/*
 * Edits two sound-file paths held in member strings, which stand between the edit boxes and the
 * fixed-size fields of AppConfig. OnInitDialog fills the strings from the configuration,
 * UpdateData moves them to and from the edits through DoDataExchange, and Browse replaces one of
 * them. OnApply reads the edits back and checks both paths before it touches the configuration, so
 * a refused path leaves the settings as they were.
 */
#include "client/manage/settings/AlarmsoundcfgPage.h"

#include "client/manage/settings/SettingsTexts.h"
#include "platform/sys/SystemPath.h"
#include "platform/sys/TextLimit.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/MessageBox.h"

namespace {

constexpr char kWarningCaption[] = "warning:";

}  // namespace

const ui::DialogTemplate& AlarmsoundcfgPageTemplate() {
  using ui::ControlKind;
  static const ui::DialogTemplate kTemplate{
      IDD_PAGE_ALARM_SOUND,
      "IDD_PAGE_ALARM_SOUND",
      {0, 0, 340, 160},
      "宋体",
      9,
      ui::WS_CHILD,
      0,
      "",
      {
          {ControlKind::Static, IDC_STATIC_MD_SOUND, "", {12, 24, 62, 10}, "移动侦测"},
          {ControlKind::Edit, IDC_EDIT_MD_SOUND, "", {76, 21, 228, 14}, "", ui::ES_AUTOHSCROLL | ui::WS_TABSTOP},
          {ControlKind::PushButton, IDC_BTN_MD_SOUND, "", {308, 20, 20, 15}, "...", ui::WS_TABSTOP},
          {ControlKind::Static, IDC_STATIC_ALARMIN_SOUND, "", {12, 50, 62, 10}, "报警输入"},
          {ControlKind::Edit, IDC_EDIT_ALARMIN_SOUND, "", {76, 47, 228, 14}, "", ui::ES_AUTOHSCROLL | ui::WS_TABSTOP},
          {ControlKind::PushButton, IDC_BTN_ALARMIN_SOUND, "", {308, 46, 20, 15}, "...", ui::WS_TABSTOP},
      }};
  return kTemplate;
}

// Both buttons share Browse; each passes a reference to its own string, so the choice lands in the
// member that DoDataExchange ties to the edit beside it.
TAlarmsoundcfgPage::TAlarmsoundcfgPage() : COptionPage(AlarmsoundcfgPageTemplate()) {
  MapCommand(IDC_BTN_MD_SOUND, [this] { Browse(motionFile_); });
  MapCommand(IDC_BTN_ALARMIN_SOUND, [this] { Browse(alarmInFile_); });
}

void TAlarmsoundcfgPage::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_EDIT_MD_SOUND, motionFile_);
  ui::DDX_Text(dx, IDC_EDIT_ALARMIN_SOUND, alarmInFile_);
}

bool TAlarmsoundcfgPage::OnInitDialog() {
  const AppServices& app = GetAppServices();
  const AppConfig& config = GetAppServices().Config();
  motionFile_ = std::string(platform::sys::FieldText(config.md, sizeof config.md));
  alarmInFile_ = std::string(platform::sys::FieldText(config.alarmin, sizeof config.alarmin));
  SetDlgItemText(IDC_STATIC_MD_SOUND, app.BuiltInText("移动侦测", "Motion Detect", "Movimento"));
  SetDlgItemText(IDC_STATIC_ALARMIN_SOUND, app.BuiltInText("报警输入", "Alarm In", "Entrada"));
  return COptionPage::OnInitDialog();
}

void TAlarmsoundcfgPage::Browse(std::string& file) {
  // The dialog starts at the alarm sound the program ships.
  const std::string initial = platform::sys::JoinSystemPath(GetAppServices().AppRoot(), "Sound\\Alarm1.wav").string();
  ui::FileDialog dialog(true, "", initial, ui::OFN_HIDEREADONLY, "(*.wav)|*.wav|", this);
  if (dialog.DoModal() != ui::IDOK) return;
  const std::string chosen = dialog.GetPathName();
  if (chosen.empty() || !CheckPathFits(this, chosen)) return;
  // Reads both edits before the assignment. The later UpdateData(false) rewrites both boxes from
  // the strings, so text typed into the other box would be lost without this read; reading after
  // the assignment would replace the chosen path with the old text.
  UpdateData(true);
  file = chosen;
  UpdateData(false);
}

bool TAlarmsoundcfgPage::OnApply() {
  if (!UpdateData(true)) return false;
  const AppServices& app = GetAppServices();
  if (motionFile_.empty()) {
    ui::MessageBox(app.BuiltInText("选择移动侦测报警声音文件", "Choose the motion detect alarm sound file",
                                   "Escolha o arquivo de som do alarme de detecção de movimento"),
                   kWarningCaption, ui::MB_MODE_OK, this);
    return false;
  }
  if (alarmInFile_.empty()) {
    ui::MessageBox(app.BuiltInText("选择报警输入报警声音文件", "Choose the  alarm in sound file",
                                   "Escolha o arquivo de som do alarme de entrada"),
                   kWarningCaption, ui::MB_MODE_OK, this);
    return false;
  }
  // Checked here as well as in Browse, because a path can also be typed straight into the edit.
  if (!CheckPathFits(this, motionFile_) || !CheckPathFits(this, alarmInFile_)) return false;
  AppConfig& config = GetAppServices().Config();
  // Copied before either field changes, so that CommitConfig receives the settings as they stood
  // before this page's edits.
  const AppConfig before = config;
  platform::sys::CopyToField(config.md, sizeof config.md, motionFile_);
  platform::sys::CopyToField(config.alarmin, sizeof config.alarmin, alarmInFile_);
  return CommitConfig(before);
}
