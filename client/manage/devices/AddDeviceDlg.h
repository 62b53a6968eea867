#pragma once
// CAddDeviceDlg: adds IP cameras to an area of the device tree (template 274,
// texts of [IDD_DLG_ADDDEVICE]). The upper half adds one camera by hand; the
// lower half (AddDeviceFoundPanel.cpp) lists the cameras a LAN search finds,
// changes a found camera's network address and adds every checked one at
// once. A camera is written with its channels as one transaction (DevMng row
// with the protected password, its ChannelMng rows), then its nodes and items
// are added through the device tree that opened the dialog.
//
// Threads: the dialog runs on the user-interface thread; the LAN search's
// receiver thread reaches it only by posting WM_LAN_SEARCH_REPLY and
// WM_LAN_SEARCH_END, and however the dialog ends the search is stopped first,
// so no receiver outlives it.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "client/controls/SortListCtrl.h"
#include "client/devices/net/LanSearch.h"
#include "platform/ui/Dialog.h"

class CDeviceTree;
class CIDevice;

inline constexpr int IDD_DLG_ADDDEVICE = 274;
inline constexpr int IDC_ADDDEV_GROUP = 16180;
inline constexpr int IDC_ADDDEV_NAME = 1157;
inline constexpr int IDC_ADDDEV_PORT = 1158;
inline constexpr int IDC_ADDDEV_LOGINNAME = 1135;
inline constexpr int IDC_ADDDEV_CHANNELS = 1159;
inline constexpr int IDC_ADDDEV_IP = 1161;
inline constexpr int IDC_ADDDEV_HTTPPORT = 16038;
inline constexpr int IDC_ADDDEV_PASSWORD = 1138;
inline constexpr int IDC_ADDDEV_FOUNDLIST = 1144;
inline constexpr int IDC_ADDDEV_SEARCH = 1290;
inline constexpr int IDC_ADDDEV_ADDSELECTED = 1293;
inline constexpr int IDC_ADDDEV_MODIFYIP = 1292;
inline constexpr int IDC_ADDDEV_OLDIP = 16185;
inline constexpr int IDC_ADDDEV_NEWIP = 16188;
inline constexpr int IDC_ADDDEV_MASK = 16187;
inline constexpr int IDC_ADDDEV_GATEWAY = 16189;
// The address group's labels (three have no id of their own in the template).
inline constexpr int IDC_ADDDEV_OLDIP_LABEL = 16190;
inline constexpr int IDC_ADDDEV_NEWIP_LABEL = 16186;
inline constexpr int IDC_ADDDEV_MASK_LABEL = 16191;
inline constexpr int IDC_ADDDEV_GATEWAY_LABEL = 16192;

const ui::DialogTemplate& AddDeviceDlgTemplate();

// 1 when the two addresses (first octet highest) lie in one /24 network.
int IsSameSubnet24(std::uint32_t a, std::uint32_t b);

class CAddDeviceDlg : public ui::Dialog {
 public:
  // What the add sequence achieved.
  enum class AddResult {
    kAdded,          // written, and the channel rows read back (or their read failed, reported)
    kNoCamera,       // nothing written (the database refused, reported), or the tree made no camera
    kNoChannelRows,  // written, but no channel row was found
    kNotWritten,     // the password could not be protected: nothing written, reported
  };
  // Characters the form's edits take.
  static constexpr int kLoginNameChars = 10;
  static constexpr int kPasswordChars = 15;
  static constexpr int kNameChars = 32;
  static constexpr int kMaxChannels = 16;
  static constexpr int kColumns = 5;
  static constexpr int kPingTimeoutMs = 2000;

  // The form starts from the application's default device credential; the
  // search goes where the application's LAN search settings say. The
  // cameras go into `tree` (the opener's), which outlives the dialog.
  explicit CAddDeviceDlg(CDeviceTree& tree);
  ~CAddDeviceDlg() override;

  // The area the cameras are added to (the opener sets it).
  void SetArea(CIDevice* area) { area_ = area; }
  // The address-in-use test of the address change (PingHost by default).
  using Ping = std::function<int(const char* host, int timeoutMs)>;
  void SetPing(Ping ping) { ping_ = std::move(ping); }

  // Runs the dialog; the search is stopped however it ended.
  int DoModal() override;

  // The row statements of one camera with its channels, then its nodes and
  // items through `tree`, under the area's item; without a tree the rows are
  // written and no camera is made.
  static AddResult AddCameraWithChannels(CDeviceTree* tree, CIDevice* area, const std::string& name,
                                         const std::string& ip,
                                         const std::string& devicePort, const std::string& httpPort,
                                         int channelCount, const std::string& loginName,
                                         const std::string& password);
  // 1 when a camera of the registry has exactly this name.
  static int IsNameUsed(std::string_view name);
  // Whether a DevMng row has exactly this address text and device-port text.
  static bool IsDeviceInDatabase(std::string_view ip, std::string_view port);
  // The number of DevMng rows whose ServerName is the name.
  static int CountDevicesNamed(std::string_view name);

  CSortListCtrl& FoundList() { return foundList_; }
  int SelectedFoundRow() const { return selectedRow_; }
  bool IsSearching() const { return search_.IsRunning(); }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
  void OnOK() override;
  void OnCancel() override;
  void OnClose() override;

 private:
  // The manual add (the default button).
  void OnAdd();
  // The found-device panel.
  void OnSearch();
  void OnLanSearchReply(const LanSearchReply& reply);
  void OnLanSearchEnd();
  void OnClickFoundList(ui::NMHDR* header, ui::LRESULT* result);
  void OnModifyIP();
  void OnAddSelected();
  void EnableSearchButtons(bool enable);
  // The four address controls into their members; false, and nothing read,
  // when an address has an empty field. Only the gateway may be left blank.
  bool ReadAddressGroup();

  CSortListCtrl foundList_;
  std::string loginName_;
  std::string password_;
  int channelCount_ = 1;
  std::string deviceName_;
  int devicePort_ = 554;
  std::string httpPort_ = "80";
  std::string ip_;
  CDeviceTree& tree_;
  CIDevice* area_ = nullptr;
  CLanSearch search_;
  int camerasAnswered_ = 0;  // cameras that answered the running search
  std::uint32_t oldIp_ = 0;
  std::uint32_t newIp_ = 0;
  std::uint32_t mask_;
  std::uint32_t gateway_ = 0;
  int selectedRow_ = -1;
  Ping ping_;
};
