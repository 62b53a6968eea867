#pragma once
// CDeviceInfoDlg: a camera's stored settings (template 165, texts of
// [IDD_DLG_DEVICEINFO]): name, address, device and HTTP ports, login name and
// password, as its DevMng row holds them (the password shown plain). Each
// press of its button checks the form, writes the row (the password
// protected), lets the tree that opened it reload the camera, and, when the
// address, a port or the credential changed, reconnects the camera's
// channels that have an open connection with the new values. The dialog stays open until closed.
// User-interface thread only.
#include <string>

#include "platform/ui/Dialog.h"

class CDeviceTree;
class CIDevice;
class CPreviewGridView;

inline constexpr int IDD_DLG_DEVICEINFO = 165;
inline constexpr int IDC_DEVINFO_NAME = 1157;
inline constexpr int IDC_DEVINFO_IP = 1161;
inline constexpr int IDC_DEVINFO_LOGINNAME = 1135;
inline constexpr int IDC_DEVINFO_PASSWORD = 1138;
inline constexpr int IDC_DEVINFO_PORT = 1158;
inline constexpr int IDC_DEVINFO_HTTPPORT = 16040;
inline constexpr int IDC_DEVINFO_CHANNELS = 1159;

const ui::DialogTemplate& DeviceInfoDlgTemplate();

class CDeviceInfoDlg : public ui::Dialog {
 public:
  static constexpr int kNameChars = 32;
  static constexpr int kLoginNameChars = 10;
  static constexpr int kPasswordChars = 15;

  // `tree` (the opener's) shows the camera and outlives the dialog.
  explicit CDeviceInfoDlg(CDeviceTree& tree);

  // The camera edited (the opener sets it).
  void SetCamera(CIDevice* camera) { camera_ = camera; }

  // 1 when another camera of the registry has exactly this name.
  int IsNameUsedByOther(const std::string& name) const;
  // Whether a DevMng row of another camera has exactly this address and
  // device-port text.
  bool IsAddressUsedByOther(const std::string& ip, const std::string& port) const;
  // Reconnects the channels of the item's branch that have an open
  // connection, whatever its state (connected, connecting, lost, failed or
  // refused): restarted in their play windows, or closed where they show in
  // none (their next video logs in anew).
  void ReconnectOpenChannels(intptr_t item);

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  void OnOK() override;

 private:
  void LoadDevice();
  void OnModify();
  void KeepSavedValues();

  std::string name_;
  std::string ip_;
  std::string port_ = "554";
  std::string loginName_;
  std::string password_;
  std::string channels_;
  std::string httpPort_;
  // The settings as last loaded or written by this dialog (plain texts).
  std::string savedName_, savedIp_, savedPort_, savedLoginName_, savedPassword_, savedHttpPort_;
  CDeviceTree& tree_;
  CIDevice* camera_ = nullptr;
};
