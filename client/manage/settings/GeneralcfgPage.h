#pragma once
// The general page of the options sheet (template 1717, [IDD_PAGE_GENERAL]):
// start with the system, save and restore the preview layout, the hidden
// show-picture check, and the check that cancels the remembered operator's
// automatic sign-in at once (it writes "config\User.xml" on every click and
// is not stored itself).
#include "client/manage/settings/OptionPage.h"

inline constexpr int IDD_PAGE_GENERAL = 1717;
inline constexpr int IDC_CHECK_AUTORUN = 1332;
inline constexpr int IDC_CHECK_SAVEWND = 1177;
inline constexpr int IDC_CHECK_SHOWPIC = 1343;
inline constexpr int IDC_CHECK_CANCEL_AUTOLOGIN = 1588;

const ui::DialogTemplate& GeneralcfgPageTemplate();

class TGeneralcfgPage : public COptionPage {
 public:
  // The section of the language file that holds the dialog's texts.
  static constexpr char kSection[] = "IDD_PAGE_GENERAL";

  TGeneralcfgPage();

  // Stores the three checks and saves config.xml; once it is written, the
  // desktop session's autostart entry is made or removed to match. False
  // when the file cannot be written (the page has said why).
  bool OnApply() override;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;

 private:
  void OnCancelAutoLogin();

  int autoRun_ = 0;
  int showPicture_ = 0;
  int saveLayout_ = 0;
};
