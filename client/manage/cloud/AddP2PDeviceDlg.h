#pragma once
// CAddP2PDeviceDlg: collects a cloud device to add (template 1775, texts of
// [IDD_DLG_ADD_P2PDEVICE]): display name, device id and access password (the
// login-password box stays hidden). It only checks the fields; the cloud
// device list sends the add. User-interface thread only.
#include <string>

#include "platform/ui/Dialog.h"

inline constexpr int IDD_DLG_ADD_P2PDEVICE = 1775;
inline constexpr int IDC_ADDP2P_NAME = 1151;
inline constexpr int IDC_ADDP2P_DEVID = 16190;
inline constexpr int IDC_ADDP2P_LOGINPSW = 16191;
inline constexpr int IDC_ADDP2P_ACCESSPSW = 16192;

const ui::DialogTemplate& AddP2PDeviceDlgTemplate();

class CAddP2PDeviceDlg : public ui::Dialog {
 public:
  // The section of the language file that holds the dialog's texts.
  static constexpr char kSection[] = "IDD_DLG_ADD_P2PDEVICE";

  explicit CAddP2PDeviceDlg(ui::Window* parent = nullptr);

  // Read after OK.
  std::string name;
  std::string deviceId;
  std::string loginPassword;
  std::string accessPassword;

  // Button 1: checks the fields in order and ends with OK when all pass.
  void OnAdd();

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  void OnOK() override { OnAdd(); }
};
