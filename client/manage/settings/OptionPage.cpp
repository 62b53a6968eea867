/*
 * Draws static texts see-through and saves settings with rollback: a page copies AppConfig,
 * changes the live one, then hands the copy to CommitConfig.
 */
#include "client/manage/settings/OptionPage.h"

#include "client/manage/settings/SettingsTexts.h"
#include "platform/ui/Dc.h"

const ui::Brush& COptionPage::Transparent() {
  static const ui::Brush kNothing = ui::Brush::Null();
  return kNothing;
}

const ui::Brush* COptionPage::OnCtlColor(ui::Dc& dc, ui::Window* control, ui::UINT controlType) {
  if (control != nullptr && control->Kind() == ui::WidgetKind::Static) {
    dc.SetTextColor(ui::RGB(0, 0, 0));
    dc.SetBkMode(ui::TRANSPARENT);
    return &Transparent();
  }
  return ui::PropertyPage::OnCtlColor(dc, control, controlType);
}

bool COptionPage::CommitConfig(const AppConfig& before) {
  AppServices& app = GetAppServices();
  std::string error;
  if (app.SaveConfig(&error)) return true;
  // The whole struct is put back, so the copy must be taken before the first change.
  app.Config() = before;
  ShowSaveFailure(this, error);
  return false;
}
