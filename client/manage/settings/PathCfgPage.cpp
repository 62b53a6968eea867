/*
 * Shows the capture folder as a path on disk while remembering its stored form, and writes one of
 * the two back on apply. Opening the page fills both strings from AppConfig, browsing or editing
 * changes only the shown one, and applying compares them to decide what to store. UpdateData keeps
 * the edit and folder_ in step: true reads the control, false fills it.
 */
#include "client/manage/settings/PathCfgPage.h"

#include <filesystem>

#include "client/devices/stores/DriveMap.h"
#include "client/manage/settings/SettingsTexts.h"
#include "platform/sys/TextLimit.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Dc.h"

namespace {

// The folder browser shows at most this much of its title.
constexpr std::size_t kBrowseTitleBytes = 127;

}  // namespace

const ui::DialogTemplate& PathCfgPageTemplate() {
  using ui::ControlKind;
  static const ui::DialogTemplate kTemplate{
      IDD_PAGE_PATH,
      CPathCfgPage::kSection,
      {0, 0, 340, 160},
      "宋体",
      9,
      ui::WS_CHILD,
      0,
      "",
      {
          // A table of one control a row, which the formatter would split field by field.
          // clang-format off
          {ControlKind::Static, IDC_STATIC_CAPTURE_PATH, "IDC_STATIC_CAPTURE_PATH", {15, 22, 200, 10}, "抓图保存路径:"},
          {ControlKind::Edit, IDC_EDIT_CAPTURE_PATH, "", {15, 36, 260, 14}, "", ui::ES_AUTOHSCROLL | ui::ES_READONLY},
          {ControlKind::PushButton, IDC_BUTTON_LOCAL_PIC, "IDC_BUTTON_LOCAL_PIC", {280, 35, 50, 15}, "浏览...", ui::WS_TABSTOP},
          // clang-format on
      }};
  return kTemplate;
}

CPathCfgPage::CPathCfgPage() : COptionPage(PathCfgPageTemplate()) {
  MapCommand(IDC_BUTTON_LOCAL_PIC, &CPathCfgPage::OnBrowse);
  MapCommand(IDC_EDIT_CAPTURE_PATH, &CPathCfgPage::OnEditChange, ui::EN_CHANGE);
}

void CPathCfgPage::DoDataExchange(ui::DataExchange& dx) { ui::DDX_Text(dx, IDC_EDIT_CAPTURE_PATH, folder_); }

bool CPathCfgPage::OnInitDialog() {
  ApplyLanguageTexts(AppTextLookup());
  const AppConfig& config = GetAppServices().Config();
  // The setting keeps its drive letter; the operator sees the folder.
  stored_ = std::string(platform::sys::FieldText(config.Capture, sizeof config.Capture));
  folder_ = ShownDrivePath(stored_);
  // The base call comes last because nothing here pushes folder_ to the edit afterwards.
  return COptionPage::OnInitDialog();
}

bool CPathCfgPage::PreTranslateMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
  if (message == ui::WM_KEYDOWN && (wParam == ui::VK_RETURN || wParam == ui::VK_ESCAPE)) return true;
  return COptionPage::PreTranslateMessage(message, wParam, lParam);
}

void CPathCfgPage::OnBrowse() {
  const std::string title(platform::sys::CutUtf8(AppText("MSG_STRING", "IDS_PATH"), kBrowseTitleBytes));
  const std::optional<std::string> chosen = ui::BrowseForFolder(this, title);
  if (!chosen || chosen->empty()) return;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(*chosen, ec);
  // Normalising works on the text alone: "/data/a/../b" becomes "/data/b" and links are not
  // resolved. If no absolute path can be made, the browser's own text is used.
  const std::string folder = ec ? *chosen : absolute.lexically_normal().string();
  // Checked before folder_ changes, so a refused folder leaves the page as it was.
  if (!CheckPathFits(this, folder)) return;
  folder_ = folder;
  UpdateData(false);
}

void CPathCfgPage::OnEditChange() {
  UpdateData(true);
  // The edit has a brush that fills nothing, so the page beneath must repaint or new text would be
  // drawn over the old. The window rectangle is in screen coordinates and InvalidateRect wants the
  // page's.
  if (ui::Window* edit = GetDlgItem(IDC_EDIT_CAPTURE_PATH)) {
    ui::Rect r = edit->GetWindowRect();
    ScreenToClient(r);
    InvalidateRect(&r);
  }
}

const ui::Brush* CPathCfgPage::OnCtlColor(ui::Dc& dc, ui::Window* control, ui::UINT controlType) {
  if (control != nullptr) {
    const ui::WidgetKind kind = control->Kind();
    if (kind == ui::WidgetKind::Static || kind == ui::WidgetKind::PushButton || kind == ui::WidgetKind::Edit) {
      dc.SetBkMode(ui::TRANSPARENT);
      return &Transparent();
    }
  }
  // COptionPage is passed over on purpose: the one case it adds, static texts, is already handled
  // above.
  return ui::PropertyPage::OnCtlColor(dc, control, controlType);
}

// If "C:\Pic" is shown as "/data/Pic", an untouched page stores "C:\Pic" again, while choosing
// "/data/New" stores "/data/New".
bool CPathCfgPage::OnApply() {
  if (!UpdateData(true)) return false;
  // Unchanged, the setting stays as stored (its drive letter kept); a new
  // folder is stored as it is chosen or typed.
  const std::string stored = folder_ == ShownDrivePath(stored_) ? stored_ : folder_;
  if (!CheckPathFits(this, stored)) return false;
  AppConfig& config = GetAppServices().Config();
  const AppConfig before = config;
  platform::sys::CopyToField(config.Capture, sizeof config.Capture, stored);
  if (!CommitConfig(before)) return false;
  // Moves on only after the file is written, so the next apply compares with what was really
  // saved.
  stored_ = stored;
  return true;
}
