#pragma once
// The capture-folder page of the options sheet (template 159,
// [IDD_PAGE_PATH]): the snapshot folder, chosen with a folder browser. OK
// stores it in AppConfig's Capture and saves config.xml. The page swallows
// Enter and Esc, so while it is shown neither closes the sheet.
#include <string>

#include "client/manage/settings/OptionPage.h"

inline constexpr int IDD_PAGE_PATH = 159;
inline constexpr int IDC_STATIC_CAPTURE_PATH = 1213;
inline constexpr int IDC_EDIT_CAPTURE_PATH = 1118;
inline constexpr int IDC_BUTTON_LOCAL_PIC = 1171;

const ui::DialogTemplate& PathCfgPageTemplate();

class CPathCfgPage : public COptionPage {
 public:
  // The section of the language file that holds the dialog's texts.
  static constexpr char kSection[] = "IDD_PAGE_PATH";

  CPathCfgPage();

  // Stores the page's values and saves config.xml; false when it refuses
  // them or the file cannot be written (the page has said why).
  bool OnApply() override;
  bool PreTranslateMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  // Buttons and static texts, the read-only edit included, show the page's ground.
  const ui::Brush* OnCtlColor(ui::Dc& dc, ui::Window* control, ui::UINT controlType) override;

 private:
  void OnBrowse();
  void OnEditChange();

  std::string folder_;  // as shown: the folder on disk
  std::string stored_;  // the Capture setting as it was opened, "C:\..."
};
