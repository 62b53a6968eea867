/*
 * Opens the settings dialogs modally, each as a local object that is gone when the function
 * returns. The guarded ones pass through Allowed first, so without the right no dialog is even
 * constructed.
 */
#include "client/manage/settings/SettingsRunners.h"

#include "client/devices/app/AppServices.h"
#include "client/devices/base/UserRights.h"
#include "client/manage/settings/BatchCfgDlg.h"
#include "client/manage/settings/ScheduleDlg.h"
#include "client/manage/settings/SchemeDlg.h"
#include "client/manage/settings/SettingsTexts.h"
#include "client/manage/settings/SheetSysParam.h"

namespace {

// Shows the refusal itself, so callers just return false.
bool Allowed(int right, ui::Window* parent) {
  if (HasRight(GetAppServices().Operator().userRight, right)) return true;
  ShowTipsMessage(parent, "IDS_NO_RIGHT");
  return false;
}

}  // namespace

bool RunScheduleDialog(ui::Window* parent) {
  if (!Allowed(RIGHT_RECORDPLAN, parent)) return false;
  CScheduleDlg dialog(parent);
  dialog.DoModal();
  return true;
}

bool RunSchemeDialog(ui::Window* parent) {
  if (!Allowed(RIGHT_ALARMSCHEME, parent)) return false;
  CSchemeDlg dialog(parent);
  dialog.DoModal();
  return true;
}

bool RunOptionsSheet(CRecordControl* recordControl, ui::Window* parent) {
  if (!Allowed(RIGHT_OPTION, parent)) return false;
  CSheetSysParam sheet(OptionsSheetCaption(), parent, 0);
  // Must precede DoModal, which returns only after the sheet has closed.
  sheet.RecordPage().SetRecordControl(recordControl);
  sheet.DoModal();
  return true;
}

void RunBatchConfigDialog(ui::Window* parent) {
  CBatchCfgDlg dialog(parent);
  dialog.DoModal();
}
