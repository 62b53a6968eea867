#pragma once
// The options sheet: the capture-folder, general, recording and alarm-sound
// pages, tabbed and titled in the application's language, with OK and Cancel
// and no Apply. Each page reads AppConfig when first shown; OK has every page
// that was shown store its values and save config.xml; a page that refuses
// its values (or cannot save them) says why, and the sheet stays open on it
// with the operator's input, for OK again or Cancel. Run modally; the pages
// live as long as the sheet. User-interface thread only.
#include <string>

#include "client/manage/settings/AlarmsoundcfgPage.h"
#include "client/manage/settings/GeneralcfgPage.h"
#include "client/manage/settings/PathCfgPage.h"
#include "client/manage/settings/RecordcfgPage.h"
#include "platform/ui/PropertySheet.h"

class CSheetSysParam : public ui::PropertySheet {
 public:
  CSheetSysParam(const std::string& caption, ui::Window* parent = nullptr, int firstPage = 0);
  ~CSheetSysParam() override;

  CPathCfgPage& PathPage() { return path_; }
  TGeneralcfgPage& GeneralPage() { return general_; }
  TRecordcfgPage& RecordPage() { return record_; }
  TAlarmsoundcfgPage& SoundPage() { return sound_; }

 private:
  CPathCfgPage path_;
  TGeneralcfgPage general_;
  TRecordcfgPage record_;
  TAlarmsoundcfgPage sound_;
};

// The caption the control panel gives the sheet: "参数" under language 2052,
// else "Parameter".
std::string OptionsSheetCaption();
