/*
 * Builds the options sheet from its four member pages, which the sheet owns, and gives pages and
 * buttons their texts in the application's language.
 */
#include "client/manage/settings/SheetSysParam.h"

#include "client/devices/app/AppServices.h"

CSheetSysParam::CSheetSysParam(const std::string& caption, ui::Window* parent, int firstPage)
    : ui::PropertySheet(caption, parent, firstPage) {
  const AppServices& app = GetAppServices();
  // Titles are set before the pages are added.
  path_.SetTitle(app.BuiltInText("路径设置", "Path Configuration", "Caminhos"));
  general_.SetTitle(app.BuiltInText("软件设置", "Soft Configuration", "Programa"));
  record_.SetTitle(app.BuiltInText("录像设置", "Record Configuration", "Gravação"));
  sound_.SetTitle(app.BuiltInText("报警声音", "Alarm Sound", "Som de alarme"));
  // The order of these calls is the tab order that firstPage counts in, 0 being the path page.
  AddPage(path_);
  AddPage(general_);
  AddPage(record_);
  AddPage(sound_);
  SetButtonTexts(app.BuiltInText("确定", "Ok", "OK"), app.BuiltInText("取消", "Cancel", "Cancelar"));
}

// The page windows go before the sheet's own window, whose children they are.
CSheetSysParam::~CSheetSysParam() { DestroyWindow(); }

std::string OptionsSheetCaption() { return GetAppServices().BuiltInText("参数", "Parameter", "Parâmetros"); }
