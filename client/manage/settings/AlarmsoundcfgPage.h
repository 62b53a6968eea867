#pragma once
// The alarm-sound page of the options sheet (template 1716): the sound files
// of motion-detection and alarm-input alarms, each chosen with an open-file
// dialog of WAV files. OK stores them in AppConfig's md and alarmin and saves
// config.xml; neither may be empty.
#include <string>

#include "client/manage/settings/OptionPage.h"

inline constexpr int IDD_PAGE_ALARM_SOUND = 1716;
inline constexpr int IDC_STATIC_MD_SOUND = 16174;
inline constexpr int IDC_EDIT_MD_SOUND = 16156;
inline constexpr int IDC_BTN_MD_SOUND = 1006;
inline constexpr int IDC_STATIC_ALARMIN_SOUND = 1217;
inline constexpr int IDC_EDIT_ALARMIN_SOUND = 1781;
inline constexpr int IDC_BTN_ALARMIN_SOUND = 1009;

const ui::DialogTemplate& AlarmsoundcfgPageTemplate();

class TAlarmsoundcfgPage : public COptionPage {
 public:
  TAlarmsoundcfgPage();

  // Stores the page's values and saves config.xml; false when it refuses
  // them or the file cannot be written (the page has said why).
  bool OnApply() override;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;

 private:
  // The open-file dialog for one of the two texts.
  void Browse(std::string& file);

  std::string motionFile_;
  std::string alarmInFile_;
};
