#pragma once
// CP2PDevicesListDlg: the cloud page of the left pane (child dialog 1722,
// texts of [IDD_DLG_P2PDEVS]), created hidden by the left pane, whose second
// tab shows it. Signed out it shows the sign-in form; signed in, a sign-out
// button over the tree of the account's devices, which the operator adds,
// renames and deletes, opens in the preview grid by double-click or drag,
// and which shows each device offline (7), online (4) or playing (5). A
// session that the service ends brings the sign-in form back with the
// reason. It remembers accounts in "config\p2paccount.xml" and owns the
// cloud library's event and frame callbacks.
//
// Threads: the event callback runs on the cloud core's threads; it copies the
// event into an owned payload posted to the page, so that everything it
// changes happens on the user-interface thread (a post to a page that is gone
// is freed). The frame callback touches no window: it finds the device by its
// call (the cloud device map's shared ownership keeps it alive) and feeds it
// under the device's own lock. Everything else runs on the user-interface
// thread.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "client/controls/hosts/CloudDeviceListView.h"
#include "client/controls/hosts/CloudStateView.h"
#include "client/controls/DragTreeCtrl.h"
#include "client/devices/model/P2PDevice.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"

class CPreviewGridView;
class CPreviewWindowView;
class P2PAccountStore;

inline constexpr int IDD_P2P_DEVICES_LIST = 1722;
inline constexpr int IDC_P2P_USER_LABEL = 1607;
inline constexpr int IDC_P2P_USER = 1080;
inline constexpr int IDC_P2P_PASSWORD_LABEL = 1229;
inline constexpr int IDC_P2P_PASSWORD = 16190;
inline constexpr int IDC_P2P_AUTO = 1107;
inline constexpr int IDC_P2P_REMEMBER = 1588;
inline constexpr int IDC_P2P_REGISTER = 1009;
inline constexpr int IDC_P2P_LOGIN = 16161;
inline constexpr int IDC_P2P_LOGOUT = 1006;
inline constexpr int IDC_P2P_TREE = 16188;
inline constexpr int ID_P2PDEVS_ADDDEVICE = 32875;
inline constexpr int ID_P2PDEVS_DELDEVICE = 32877;
inline constexpr int ID_P2PDEVS_MODIFYDEVICE = 32997;
// An event of the cloud library, posted to the page (payload CloudModelEvent).
inline constexpr unsigned WM_CLOUD_MODEL_EVENT = 2140;

// Tree images of a cloud device.
inline constexpr int kCloudImageOnline = 4;
inline constexpr int kCloudImagePlaying = 5;
inline constexpr int kCloudImageOffline = 7;

// What the library keeps of the sign-in texts, in bytes.
inline constexpr std::size_t kCloudUserBytes = 120;
inline constexpr std::size_t kCloudPasswordBytes = 127;
inline constexpr std::size_t kCloudServerBytes = 127;

struct CloudModelEvent {
  int event = 0;
  std::string text;
};

const ui::DialogTemplate& P2PDevicesListTemplate();

class CP2PDevicesListDlg : public ui::Dialog, public CCloudStateView, public CCloudDeviceListView {
 public:
  // The section of the language file that holds the dialog's texts.
  static constexpr char kSection[] = "IDD_DLG_P2PDEVS";

  CP2PDevicesListDlg();
  ~CP2PDevicesListDlg() override;

  // The preview grid the devices open in (not owned); the drag's target too.
  void SetPreviewGrid(CPreviewGridView* grid);

  // ---- CCloudStateView ----
  void SetDeviceState(CP2PDevice* device, int state, int flag) override;
  // ---- CCloudDeviceListView ----
  std::vector<CCloudDeviceListView::Item> CloudDeviceItems() const override;

  // A device node: the device joins the cloud device map and the tree.
  void AddCloudDevice(const P2PDeviceInfo& info);

  // The cloud library's callbacks.
  static void OnCloudModelEvent(intptr_t user, int event, const char* text, int length);
  static int OnCloudVideoFrame(intptr_t user, VideoFrameInfo* info);

  // ---- commands ----
  void Login();
  void Logout();
  void OnRegister();
  void OnAddDevice();
  void OnDeleteDevice();
  void OnRenameDevice();

  bool IsSignedIn() const { return signedIn_ != 0; }
  bool IsSignInPending() const { return loginPending_ != 0; }
  bool IsRegistrationPending() const { return registerPending_ != 0; }
  CDragTreeCtrl& Tree() { return tree_; }
  CP2PDevice* CurrentDevice() const;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  void OnSize(ui::UINT type, int cx, int cy) override;
  void OnShowWindow(bool show, ui::UINT status) override;
  void OnClose() override;
  bool OnEraseBkgnd(ui::Dc& dc) override;
  void OnOK() override {}
  void OnCancel() override {}

 private:
  void InitCloud();
  void LoadAccounts();
  void OnAutoLoginClicked();
  void OnRememberPswClicked();
  void OnAccountSelChange();
  void OnTreeDblClk();
  void OnTreeRClick();
  ui::LRESULT OnModelEvent(ui::WPARAM wParam, ui::LPARAM lParam);
  void OnLoginResult(int status);
  void OnRegistrationResult(int status);
  void OnTreeItemEvent(const std::string& text);
  void OnAddDevResultEvent(const std::string& text);
  void OnInviteStatusEvent(const std::string& text);
  void OnInviteProgressEvent(const std::string& text);
  void OnDeleteResultEvent(const std::string& text);
  void ShowLoginForm(bool show);
  // A session that ended while signed in (status 14): the signed-out face
  // with the reason.
  void OnSessionLost();
  // Empties the tree, the cloud device map and what waits for answers.
  void ForgetDevices();
  void ShowTip(const char* key);
  CPreviewWindowView* WindowOf(const CP2PDevice& device) const;
  ui::TreeItem ItemOf(const CP2PDevice* device) const;
  ui::Point CursorInTree() const;

  CDragTreeCtrl tree_;
  std::unique_ptr<P2PAccountStore> accounts_;
  ui::ComboBox* users_ = nullptr;  // the template's combo (owned by the dialog)
  CPreviewGridView* grid_ = nullptr;

  // Adds waiting for the cloud's answer, by device id.
  std::vector<P2PDeviceInfo> pendingAdds_;
  // Deletes waiting for the cloud's answer, in the order sent (the answers
  // come in that order), each by its device's uid.
  std::deque<int> pendingDeletes_;

  int signedIn_ = 0;
  int loginPending_ = 0;
  int registerPending_ = 0;
  std::string userName_;
  std::string password_;
  int autoLogin_ = 0;
  int rememberPassword_ = 0;
};
