#pragma once
// CAreaAddDlg: names a new area or renames one (template 167, texts of
// [IDD_DLG_ADDAREA]). The dialog writes the AreaMng row itself: an insert
// whose new AreaID it reads back under the same lock, or an update of the
// name. It ends with OK only when the row was written; after a refused write
// it stays open (the database's error has been shown) and nothing changed.
// User-interface thread only.
#include <string>

#include "platform/ui/Dialog.h"

inline constexpr int IDD_DLG_ADDAREA = 167;
inline constexpr int IDC_AREA_NAME_LABEL = 1208;
inline constexpr int IDC_AREA_NAME = 1160;

const ui::DialogTemplate& AreaAddDlgTemplate();

class CAreaAddDlg : public ui::Dialog {
 public:
  static constexpr int kAdd = 0;
  static constexpr int kRename = 1;
  // The edit takes at most this many characters.
  static constexpr int kNameChars = 32;

  CAreaAddDlg();

  // Set before the run and read after it.
  std::string name;       // empty for a new area; the new name after OK
  int mode = kAdd;
  int parentAreaId = 0;   // add: the area the new one goes under
  int areaId = 0;         // rename: the area renamed; add: the new key after OK

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  void OnOK() override;
};
