#include "client/manage/settings/SheetSysParam.h"

#include "client/devices/AppServices.h"

CSheetSysParam::CSheetSysParam(const std::string& caption, ui::Window* parent, int firstPage)
    : ui::PropertySheet(caption, parent, firstPage) {
  const bool chinese = GetAppServices().IsChinese();
  path_.SetTitle(chinese ? "路径设置" : "Path Configuration");
  general_.SetTitle(chinese ? "软件设置" : "Soft Configuration");
  record_.SetTitle(chinese ? "录像设置" : "Record Configuration");
  sound_.SetTitle(chinese ? "报警声音" : "Alarm Sound");
  AddPage(path_);
  AddPage(general_);
  AddPage(record_);
  AddPage(sound_);
  SetButtonTexts(chinese ? "确定" : "Ok", chinese ? "取消" : "Cancel");
}

// The page windows go before the sheet's own window, whose children they are.
CSheetSysParam::~CSheetSysParam() { DestroyWindow(); }

std::string OptionsSheetCaption() { return GetAppServices().IsChinese() ? "参数" : "Parameter"; }
