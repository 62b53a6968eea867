#pragma once
// CUpdateP2PDevNameDlg: a cloud device's new display name (template 1777),
// in the texts of its language section. It only checks the name; the cloud
// device list sends the rename. User-interface thread only.
#include <string>

#include "platform/ui/Dialog.h"

inline constexpr int IDD_DLG_UPDATE_P2PDEVNAME = 1777;
inline constexpr int IDC_P2PNAME_EDIT = 1151;

const ui::DialogTemplate& UpdateP2PDevNameDlgTemplate();

class CUpdateP2PDevNameDlg : public ui::Dialog {
 public:
  explicit CUpdateP2PDevNameDlg(ui::Window* parent = nullptr);

  // Set to the current name before the run; the new one after OK.
  std::string name;

  // Button 1: refuses an empty name, else ends with OK.
  void OnModify();

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  void OnOK() override { OnModify(); }
};
