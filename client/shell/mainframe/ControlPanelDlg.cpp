/*
 * Shows a grid of bitmap buttons with labels and starts what belongs to the button clicked. The
 * table from Buttons drives the creation, the captions and, through its order, the position of
 * each pair. A click goes through the command map to Run with the matching runner, or to OnHelp,
 * which opens the help file itself. OnInitDialog creates the controls first, then fills the
 * captions and lays them out; later size changes come back to Layout.
 */
#include "client/shell/mainframe/ControlPanelDlg.h"

#include <filesystem>
#include <system_error>

#include "client/controls/DialogSupport.h"
#include "client/devices/app/AppServices.h"
#include "client/video/DialogTemplates.h"
#include "data/ArtManifest.h"
#include "platform/sys/SystemPath.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dc.h"

namespace {

// The columns span 4 * 170 = 680 pixels after the margin, so the right edge of the grid is at x =
// 740 whatever the width of the window.
constexpr int kColumns = 4;
constexpr int kCellWidth = 170;
constexpr int kCellHeight = 150;
constexpr int kMargin = 60;
constexpr int kLabelHeight = 20;
constexpr int kBitmapSize = 80;

}  // namespace

std::string HelpFilePath() {
  return platform::sys::JoinSystemPath(GetAppServices().AppRoot(), "Help.pdf").string();
}

const ui::DialogTemplate& ControlPanelTemplate() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for the dialogs made from it.
  static const ui::DialogTemplate kTemplate = PlainDialogTemplate(
      IDD_DLG_CONTROL_PANEL, "IDD_DLG_CONTROL_PANEL", {0, 0, 600, 400}, ui::WS_CHILD | ui::WS_CLIPCHILDREN);
  return kTemplate;
}

const std::array<TControlPanelDlg::ButtonSpec, 7>& TControlPanelDlg::Buttons() {
  // The row number is also the index into buttons_ and labels_ and the argument of Button. Moving
  // a row moves its button on the page and changes what Button returns for that index, but not
  // what a click runs, since commands are mapped by id. A new row needs larger arrays here and in
  // the class, and a command of its own.
  static const std::array<ButtonSpec, 7> kButtons = {{
      {IDC_PANEL_OPTIONS, art::res::kBitmapPanelOptions, 1727, "IDC_BTN_SYSPARAM"},
      {IDC_PANEL_USERS, art::res::kBitmapPanelUsers, 1726, "IDC_BTN_USER_MNG"},
      {IDC_PANEL_SCHEDULE, art::res::kBitmapPanelSchedule, 1723, "IDC_BTN_SCHEMEDULE"},
      {IDC_PANEL_SCHEME, art::res::kBitmapPanelAlarmScheme, 1568, "IDC_BTN_SCHEME"},
      {IDC_PANEL_LOG, art::res::kBitmapPanelLog, 1728, "IDC_BTN_LOCAL_LOG"},
      {IDC_PANEL_BATCH, art::res::kBitmapPanelBatch, 1725, "IDC_BTN_BATCH"},
      {IDC_PANEL_HELP, art::res::kBitmapPanelHelp, 1729, "IDC_BTN_HELP"},
  }};
  return kButtons;
}

TControlPanelDlg::TControlPanelDlg() : CLiveChildDialog(ControlPanelTemplate()) {}

TControlPanelDlg::~TControlPanelDlg() { DestroyWindow(); }

bool TControlPanelDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  const auto& specs = Buttons();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    CBitButtonNL& button = buttons_[i];
    button.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::BS_OWNERDRAW, {0, 0, kBitmapSize, kBitmapSize}, this,
                  specs[i].id);
    button.LoadBitmaps(specs[i].bitmap);
    button.SizeToBitmap();
    labels_[i].Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::SS_CENTER, {0, 0, kCellWidth, kLabelHeight}, this,
                      specs[i].labelId);
  }
  // The runner is read from runners_ at the click, not here, so SetRunners takes effect even after
  // the dialog was created.
  MapCommand(IDC_PANEL_OPTIONS, [this] { Run(runners_.options); });
  MapCommand(IDC_PANEL_USERS, [this] { Run(runners_.users); });
  MapCommand(IDC_PANEL_SCHEDULE, [this] { Run(runners_.schedule); });
  MapCommand(IDC_PANEL_SCHEME, [this] { Run(runners_.scheme); });
  MapCommand(IDC_PANEL_LOG, [this] { Run(runners_.logs); });
  MapCommand(IDC_PANEL_BATCH, [this] { Run(runners_.batch); });
  MapCommand(IDC_PANEL_HELP, [this] { OnHelp(); });
  SetTexts();
  Layout();
  return true;
}

// Labels have a fixed width of one cell, so new captions need no new layout.
void TControlPanelDlg::SetTexts() {
  const auto& specs = Buttons();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    labels_[i].SetWindowText(GetAppServices().GetString("IDD_DLG_CONTROL_PANEL", specs[i].labelKey));
  }
}

void TControlPanelDlg::Run(const ControlPanelRunners::Runner& runner) {
  // An empty std::function would throw when called; the test makes such a button do nothing.
  if (runner) runner(this);
}

// Where nothing opens the help file (it is missing, or no program for PDF
// files is set up) the operator is told, with the file's path.
void TControlPanelDlg::OnHelp() {
  const std::string file = HelpFilePath();
  std::error_code ec;
  // With the error code, a path that cannot be queried gives false instead of an exception and is
  // reported as missing.
  const bool exists = std::filesystem::is_regular_file(file, ec);
  if (exists && ui::ShellOpen(file)) return;
  // Reached in two cases: the file is not there, or it is there but ShellOpen failed. The text key
  // tells them apart.
  ShowTipsText(this, AppText("MSG_STRING", exists ? "IDS_HELP_NO_VIEWER" : "IDS_HELP_MISSING") + "\n" + file);
}

void TControlPanelDlg::OnSize(ui::UINT type, int cx, int cy) {
  ui::Dialog::OnSize(type, cx, cy);
  Layout();
}

// Four buttons a row, each centred in its cell with its label under it.
void TControlPanelDlg::Layout() {
  // The last label is the last control created, so a size message that arrives during OnInitDialog
  // is ignored; OnInitDialog calls Layout itself at its end.
  if (!labels_.back().IsWindow()) return;
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    // Index 5 is column 1, row 1: its cell starts at x = 60 + 170 = 230, y = 60 + 150 = 210. An
    // 80-pixel bitmap then stands at x = 230 + 45 = 275, and its label at y = 210 + 80 + 6 = 296.
    const int column = static_cast<int>(i) % kColumns;
    const int row = static_cast<int>(i) / kColumns;
    const int left = kMargin + column * kCellWidth;
    const int top = kMargin + row * kCellHeight;
    const ui::Rect bitmap = buttons_[i].GetClientRect();
    // A button whose client area is still empty is given the default 80 pixels, so that it does
    // not collapse to nothing.
    const int width = bitmap.Width() > 0 ? bitmap.Width() : kBitmapSize;
    const int height = bitmap.Height() > 0 ? bitmap.Height() : kBitmapSize;
    buttons_[i].MoveWindow(left + (kCellWidth - width) / 2, top, width, height);
    labels_[i].MoveWindow(left, top + height + 6, kCellWidth, kLabelHeight);
  }
}

bool TControlPanelDlg::OnEraseBkgnd(ui::Dc& dc) {
  dc.FillSolidRect(GetClientRect(), kControlPanelBackground);
  return true;
}

// Labels are drawn without a text background, so the page colour from OnEraseBkgnd shows behind
// them. The brush is a member because its address is handed to the caller and must outlive this
// call.
const ui::Brush* TControlPanelDlg::OnCtlColor(ui::Dc& dc, ui::Window* control, ui::UINT controlType) {
  if (control != nullptr && control->Kind() == ui::WidgetKind::Static) {
    dc.SetTextColor(ui::RGB(0, 0, 0));
    dc.SetBkMode(ui::TRANSPARENT);
    return &transparent_;
  }
  return ui::Dialog::OnCtlColor(dc, control, controlType);
}
