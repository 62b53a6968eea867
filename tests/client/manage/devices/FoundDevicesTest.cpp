// The found-device panel of the add-device dialog against camsim cameras that
// answer the LAN search on loopback addresses (and, as root, inside network
// namespaces with the real destinations): the rows and their checks, the IP
// sort, a row click, the address change with its checks and the change the
// camera then announces, the bulk add with its names and logins, and a
// dialog closed while its search runs.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <vector>

#include "client/devices/model/DeviceNodes.h"
#include "client/devices/base/TextHelpers.h"
#include "client/devices/base/WindowMessages.h"
#include "client/manage/devices/AddDeviceDlg.h"
#include "platform/msg/MessagePayload.h"
#include "platform/ui/Controls.h"
#include "tests/client/devices/net/LanSearchResponder.h"
#include "tests/client/manage/devices/ManageTestSupport.h"
#include "tests/support/TestNamespaces.h"

namespace manage_test {
namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

const char* const kCameraAddresses[] = {"127.0.0.9", "127.0.0.100", "127.0.0.10"};
constexpr char kNotACamera[] = "127.0.0.11";
constexpr char kBadPort[] = "127.0.0.12";

std::uint32_t AddressOf(ui::Dialog& d, int id) {
  std::uint32_t value = 0;
  if (auto* control = dynamic_cast<ui::IpAddressCtrl*>(d.GetDlgItem(id))) control->GetAddress(value);
  return value;
}

void SetAddress(ui::Dialog& d, int id, const char* text) {
  if (auto* control = dynamic_cast<ui::IpAddressCtrl*>(d.GetDlgItem(id))) control->SetAddress(IPStringToDWord(text));
}

// Every row of the found list, its check first.
Texts Rows(CAddDeviceDlg& d) {
  Texts rows;
  CSortListCtrl& list = d.FoundList();
  for (int row = 0; row < list.GetItemCount(); ++row) {
    std::string text = list.GetCheck(row) ? "[x]" : "[ ]";
    for (int column = 0; column < CAddDeviceDlg::kColumns; ++column) text += " " + list.GetItemText(row, column);
    rows.push_back(text);
  }
  return rows;
}

void Search(ui::Dialog& d) {
  ClickControl(d, IDC_ADDDEV_SEARCH);
  EXPECT_FALSE(d.GetDlgItem(IDC_ADDDEV_SEARCH)->IsWindowEnabled());
  EXPECT_FALSE(d.GetDlgItem(IDC_ADDDEV_ADDSELECTED)->IsWindowEnabled());
  EXPECT_FALSE(d.GetDlgItem(IDC_ADDDEV_MODIFYIP)->IsWindowEnabled());
  EXPECT_TRUE(ui::testing::WaitUntil([&] { return d.GetDlgItem(IDC_ADDDEV_SEARCH)->IsWindowEnabled(); }, 10s));
  EXPECT_TRUE(d.GetDlgItem(IDC_ADDDEV_MODIFYIP)->IsWindowEnabled());
}

void ClickRow(CAddDeviceDlg& d, int row) {
  ui::Rect r;
  ASSERT_TRUE(d.FoundList().GetItemRect(row, r, ui::LVIR_BOUNDS));
  ui::testing::ClickAt(d.FoundList(), ui::Point{r.left + 40, (r.top + r.bottom) / 2});
  ui::testing::Pump();
}

class FoundDevices : public ManageTest {
 protected:
  void SetUp() override {
    ManageTest::SetUp();
    ASSERT_TRUE(cameras_.Start({kCameraAddresses[0], kCameraAddresses[1], kCameraAddresses[2]}))
        << "no discovery port free on three loopback addresses";
    port_ = cameras_.Port();
    // A device that is no camera: its type field, filled to its end, names
    // none, though its name does; and one whose reply names no usable port.
    using devices_testing::Bytes;
    notACamera_ = std::make_unique<devices_testing::Responder>(
        [](const Bytes&) {
          Bytes bytes = devices_testing::Encoded(devices_testing::CameraReply("IPCAMERA", kNotACamera, 80, 8000, 1));
          std::fill(bytes.begin() + 13, bytes.begin() + 60, 'N');
          return std::vector<Bytes>{bytes};
        },
        kNotACamera, port_);
    badPort_ = std::make_unique<devices_testing::Responder>(
        [](const Bytes&) {
          return std::vector<Bytes>{devices_testing::Encoded(devices_testing::CameraReply("bad", kBadPort, 80, 70000, 1))};
        },
        kBadPort, port_);
    app_->lanSearch.destinations = {kCameraAddresses[0], kCameraAddresses[1], kCameraAddresses[2], kNotACamera, kBadPort};
    app_->lanSearch.port = port_;
    app_->lanSearch.pauseMs = 10;
    app_->lanSearch.silenceMs = 400;
    root = InsertArea("Root", 0);
  }
  void TearDown() override {
    notACamera_.reset();
    badPort_.reset();
    ManageTest::TearDown();
  }
  camsim::Camera& Camera(int i) { return cameras_.At(static_cast<std::size_t>(i)); }
  // The row a camera shows in the list, with its check.
  std::string RowOf(int i, bool checked, int number) {
    return std::string(checked ? "[x] " : "[ ] ") + std::to_string(number) + " " + Camera(i).Config().name + " " +
           kCameraAddresses[i] + " " + std::to_string(Camera(i).HttpPort()) + " " +
           std::to_string(Camera(i).DevicePort());
  }
  // Runs the dialog on the root area with `act`.
  int Run(const std::function<void(CAddDeviceDlg&)>& act, CAddDeviceDlg::Ping ping = {}) {
    CAddDeviceDlg dialog(tree_);
    dialog.SetArea(NodeNamed("Root"));
    dialog.SetPing(ping ? ping : [](const char*, int) { return 0; });  // on loopback every address would answer
    ui::testing::ModalScript dialogs;
    dialogs.Answer(ui::IDCANCEL, [&](ui::Dialog& d) {
      act(dialog);
      if (!d.HasEnded()) ui::testing::CloseBox(d);
    });
    const int result = dialog.DoModal();
    EXPECT_FALSE(dialog.IsSearching());
    return result;
  }

  LoopbackCameras cameras_;
  std::unique_ptr<devices_testing::Responder> notACamera_, badPort_;
  std::uint16_t port_ = 0;
  int root = 0;
};

TEST_F(FoundDevices, FoundCamerasAreListedOncePerAddressTheStoredOneChecked) {
  // camB is stored with its device port, camC with another port.
  InsertCamera(root, "B", kCameraAddresses[1], Camera(1).DevicePort());
  InsertCamera(root, "C", kCameraAddresses[2], Camera(2).DevicePort() + 1);
  MakeTree();
  Run([&](CAddDeviceDlg& d) {
    EXPECT_EQ(d.FoundList().GetColumnCount(), CAddDeviceDlg::kColumns);
    EXPECT_EQ(d.FoundList().GetColumnHeading(2), "IP地址");
    Search(d);
    Texts rows = Rows(d);
    ASSERT_EQ(rows.size(), 3u) << "one row per camera, none for the others";
    // Rows come in the order the replies came; each numbered by its place.
    Texts expected;
    for (int i = 0; i < 3; ++i) {
      for (int row = 0; row < 3; ++row) {
        if (d.FoundList().GetItemText(row, 2) == kCameraAddresses[i]) expected.push_back(RowOf(i, i == 1, row + 1));
      }
    }
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);

    // A second search keeps the rows and adds none.
    Search(d);
    EXPECT_EQ(d.FoundList().GetItemCount(), 3);

    // The IP column sorts by address, not by text: .9, .10, .100.
    d.FoundList().ClickColumn(2);
    Texts addresses;
    for (int row = 0; row < 3; ++row) addresses.push_back(d.FoundList().GetItemText(row, 2));
    EXPECT_EQ(addresses, (Texts{"127.0.0.9", "127.0.0.10", "127.0.0.100"}));
  });
}

TEST_F(FoundDevices, AReplyWhoseAddressIsNoDottedIpv4AddressIsNotListed) {
  MakeTree();
  Run([&](CAddDeviceDlg& d) {
    LanSearchReply unterminated = devices_testing::CameraReply("u", "10.9.0.6", 80, 8000, 1);
    std::memset(unterminated.address, '1', sizeof unterminated.address);
    const LanSearchReply replies[] = {
        devices_testing::CameraReply("a", "10.9.0.300", 80, 8000, 1),
        devices_testing::CameraReply("b", "10.9.0.2'", 80, 8000, 1),
        devices_testing::CameraReply("c", "camera.local", 80, 8000, 1),
        devices_testing::CameraReply("d", "10.9.0.2/../x", 80, 8000, 1),
        unterminated,
        devices_testing::CameraReply("e", "10.9.0.7", 80, 8000, 1),
    };
    // Posted as the search's receiver posts them: the reply is the payload.
    for (const LanSearchReply& reply : replies) {
      auto copy = std::make_unique<LanSearchReply>(reply);
      const auto address = reinterpret_cast<ui::WPARAM>(copy.get());
      ASSERT_TRUE(d.PostMessage(WM_LAN_SEARCH_REPLY, address, 0, platform::msg::MakePayload(std::move(copy))));
    }
    ui::testing::Pump();
    EXPECT_EQ(Rows(d), Texts{"[ ] 1 e 10.9.0.7 80 8000"});
  });
}

TEST_F(FoundDevices, ARowClickFillsOnlyTheOldAddress) {
  MakeTree();
  Run([&](CAddDeviceDlg& d) {
    Search(d);
    TypeInto(d, IDC_ADDDEV_NAME, "typed");
    TypeInto(d, IDC_ADDDEV_PORT, "1234");
    SetAddress(d, IDC_ADDDEV_NEWIP, "127.0.0.50");
    ClickRow(d, 1);
    EXPECT_EQ(d.SelectedFoundRow(), 1);
    EXPECT_EQ(AddressOf(d, IDC_ADDDEV_OLDIP), IPStringToDWord(d.FoundList().GetItemText(1, 2)));
    EXPECT_EQ(d.GetDlgItemText(IDC_ADDDEV_NAME), "typed");
    EXPECT_EQ(d.GetDlgItemText(IDC_ADDDEV_PORT), "1234");
    EXPECT_EQ(AddressOf(d, IDC_ADDDEV_NEWIP), IPStringToDWord("127.0.0.50"));
    // Below the last row no row is selected, and the old address stays.
    const std::uint32_t old = AddressOf(d, IDC_ADDDEV_OLDIP);
    ui::testing::ClickAt(d.FoundList(), ui::Point{40, d.FoundList().GetClientRect().Height() - 5});
    ui::testing::Pump();
    EXPECT_EQ(d.SelectedFoundRow(), -1);
    EXPECT_EQ(AddressOf(d, IDC_ADDDEV_OLDIP), old);
  });
}

TEST_F(FoundDevices, TheAddressChangeIsCheckedSentAndThenAnnouncedByTheCamera) {
  MakeTree();
  std::vector<std::string> pinged;
  bool inUse = false;
  Run(
      [&](CAddDeviceDlg& d) {
        // Before any row is picked the button does nothing.
        ClickControl(d, IDC_ADDDEV_MODIFYIP);
        EXPECT_TRUE(boxes_->Asked().empty());
        EXPECT_TRUE(pinged.empty());

        Search(d);
        int row = 0;
        while (d.FoundList().GetItemText(row, 2) != kCameraAddresses[0]) ++row;
        ClickRow(d, row);
        struct Case {
          const char* newIp;
          const char* gateway;
          bool answers;
          int confirm;             // the answer to the gateway question
          std::string message;     // empty: none
          bool sent;
        };
        const Case cases[] = {
            {"127.0.0.60", "0.0.0.0", true, ui::IDOK, Msg("IDS_IP_EXIST"), false},
            {"127.0.0.0", "0.0.0.0", false, ui::IDOK, Msg("IDS_IP_AVAILABLE"), false},
            {"127.0.0.255", "127.0.0.1", false, ui::IDOK, Msg("IDS_IP_AVAILABLE"), false},
            {"127.0.0.60", "127.0.1.1", false, ui::IDCANCEL, Msg("IDS_IP_GGATEWAY_DIFF"), false},
            {"127.0.0.60", "127.0.1.1", false, ui::IDOK, Msg("IDS_IP_GGATEWAY_DIFF"), true},
            {"127.0.0.61", "0.0.0.0", false, ui::IDOK, "", true},
        };
        for (const Case& c : cases) {
          SCOPED_TRACE(std::string(c.newIp) + " via " + c.gateway);
          const std::string before = Camera(0).Network().address;
          SetAddress(d, IDC_ADDDEV_OLDIP, before.c_str());
          SetAddress(d, IDC_ADDDEV_NEWIP, c.newIp);
          SetAddress(d, IDC_ADDDEV_GATEWAY, c.gateway);
          inUse = c.answers;
          pinged.clear();
          const std::size_t asked = boxes_->Asked().size();
          if (!c.message.empty() && c.message == Msg("IDS_IP_GGATEWAY_DIFF")) boxes_->Answer(c.confirm);
          ClickControl(d, IDC_ADDDEV_MODIFYIP);
          EXPECT_EQ(pinged, Texts{c.newIp});
          if (c.message.empty()) {
            EXPECT_EQ(boxes_->Asked().size(), asked);
          } else {
            ASSERT_EQ(boxes_->Asked().size(), asked + 1);
            EXPECT_EQ(boxes_->Asked().back().text, c.message);
            EXPECT_EQ(boxes_->Asked().back().mode,
                      c.message == Msg("IDS_IP_GGATEWAY_DIFF") ? ui::MB_MODE_OKCANCEL : ui::MB_MODE_OK);
          }
          if (c.sent) {
            ASSERT_TRUE(Camera(0).WaitUntil([&] { return Camera(0).Network().address == c.newIp; }, 5s));
            EXPECT_EQ(d.FoundList().GetItemText(row, 2), c.newIp);
          } else {
            std::this_thread::sleep_for(100ms);
            EXPECT_EQ(Camera(0).Network().address, before);
          }
        }
        // A gateway of 0 became x.y.z.1 of the new address, in the form and at the camera.
        EXPECT_EQ(AddressOf(d, IDC_ADDDEV_GATEWAY), IPStringToDWord("127.0.0.1"));
        EXPECT_EQ(Camera(0).Network().gateway, "127.0.0.1");
        EXPECT_EQ(Camera(0).Network().netmask, "255.255.255.0");
        EXPECT_EQ(Camera(1).Network().address, kCameraAddresses[1]);

        // The next search hears the camera at its new address: the row shows it already.
        Search(d);
        EXPECT_EQ(d.FoundList().GetItemCount(), 3);
        EXPECT_EQ(d.FoundList().GetItemText(row, 2), "127.0.0.61");
      },
      [&](const char* host, int timeoutMs) {
        pinged.push_back(host);
        EXPECT_EQ(timeoutMs, 2000);
        return inUse ? 1 : 0;
      });
}

// The address change takes what the operator typed or pasted into the
// fields: the camera is moved to exactly that address. An address with an
// empty field is refused before anything is sent (it would go out with 0
// there); only the gateway may be left blank, to be made from the new address.
TEST_F(FoundDevices, TheCameraMovesToTheAddressTypedAndAnEmptyFieldIsRefusedFirst) {
  MakeTree();
  std::vector<std::string> pinged;
  Run(
      [&](CAddDeviceDlg& d) {
        Search(d);
        int row = 0;
        while (d.FoundList().GetItemText(row, 2) != kCameraAddresses[0]) ++row;
        ClickRow(d, row);
        const auto control = [&](int id) { return dynamic_cast<ui::IpAddressCtrl*>(d.GetDlgItem(id)); };
        // Typed as the operator types: the keyboard comes into the first field.
        const auto type = [&](int id, const std::string& keys) {
          d.GetDlgItem(IDC_ADDDEV_NAME)->SetFocus();
          ui::testing::TypeKeys(*control(id), keys);
        };

        // The last field of each address emptied in turn: refused, nothing pinged or sent.
        for (int id : {IDC_ADDDEV_OLDIP, IDC_ADDDEV_NEWIP, IDC_ADDDEV_MASK, IDC_ADDDEV_GATEWAY}) {
          SCOPED_TRACE(id);
          SetAddress(d, IDC_ADDDEV_OLDIP, kCameraAddresses[0]);
          SetAddress(d, IDC_ADDDEV_NEWIP, "127.0.0.62");
          SetAddress(d, IDC_ADDDEV_MASK, "255.255.255.0");
          SetAddress(d, IDC_ADDDEV_GATEWAY, "127.0.0.1");
          type(id, "1.2.3.4");
          ui::testing::PressKey(ui::VK_BACK);
          EXPECT_EQ(control(id)->GetWindowText(), "1.2.3.0") << "the field is empty";
          pinged.clear();
          const std::size_t asked = boxes_->Asked().size();
          ClickControl(d, IDC_ADDDEV_MODIFYIP);
          ASSERT_EQ(boxes_->Asked().size(), asked + 1);
          EXPECT_EQ(boxes_->Asked().back().text, Msg("IDS_IP_INCOMPLETE"));
          EXPECT_TRUE(pinged.empty());
          std::this_thread::sleep_for(100ms);
          EXPECT_EQ(Camera(0).Network().address, kCameraAddresses[0]);
          EXPECT_EQ(d.FoundList().GetItemText(row, 2), kCameraAddresses[0]);
        }
        EXPECT_FALSE(Msg("IDS_IP_INCOMPLETE").empty());

        // Typed with its dots over the old address, with a blank gateway.
        SetAddress(d, IDC_ADDDEV_OLDIP, kCameraAddresses[0]);
        SetAddress(d, IDC_ADDDEV_NEWIP, "127.0.0.9");
        SetAddress(d, IDC_ADDDEV_MASK, "255.255.255.0");
        control(IDC_ADDDEV_GATEWAY)->ClearAddress();
        type(IDC_ADDDEV_NEWIP, "127.0.0.62");
        pinged.clear();
        const std::size_t asked = boxes_->Asked().size();
        ClickControl(d, IDC_ADDDEV_MODIFYIP);
        EXPECT_EQ(boxes_->Asked().size(), asked);
        EXPECT_EQ(pinged, Texts{"127.0.0.62"});
        ASSERT_TRUE(Camera(0).WaitUntil([&] { return Camera(0).Network().address == "127.0.0.62"; }, 5s))
            << Camera(0).Network().address;
        EXPECT_EQ(Camera(0).Network().gateway, "127.0.0.1");
        EXPECT_EQ(d.FoundList().GetItemText(row, 2), "127.0.0.62");

        // Pasted whole into the new address, from its old one.
        SetAddress(d, IDC_ADDDEV_OLDIP, "127.0.0.62");
        type(IDC_ADDDEV_NEWIP, "");
        ui::testing::PasteKeys("127.0.0.63");
        ClickControl(d, IDC_ADDDEV_MODIFYIP);
        ASSERT_TRUE(Camera(0).WaitUntil([&] { return Camera(0).Network().address == "127.0.0.63"; }, 5s))
            << Camera(0).Network().address;
        EXPECT_EQ(d.FoundList().GetItemText(row, 2), "127.0.0.63");
        EXPECT_EQ(Camera(1).Network().address, kCameraAddresses[1]);
      },
      [&](const char* host, int) {
        pinged.push_back(host);
        return 0;
      });
}

TEST_F(FoundDevices, TheBulkAddNamesCamerasByAddressAndLogsInWithTheDefaultCredential) {
  StartDeviceLibrary();
  // Names taken already: camA's once and its first "_1" name too, camB's
  // twice.
  InsertCamera(root, std::string("camA_") + kCameraAddresses[0], "10.0.0.1", 1);
  InsertCamera(root, std::string("camA_") + kCameraAddresses[0] + "_1", "10.0.0.4", 1);
  InsertCamera(root, std::string("camB_") + kCameraAddresses[1], "10.0.0.2", 1);
  InsertCamera(root, std::string("camB_") + kCameraAddresses[1], "10.0.0.3", 1);
  MakeTree();
  const int rowsBefore = DbCountRows("DevMng");
  const int result = Run([&](CAddDeviceDlg& d) {
    ClickControl(d, IDC_ADDDEV_ADDSELECTED);
    EXPECT_EQ(BoxTexts(*boxes_), Texts{Msg("IDS_SELECT_ADD_DEVICE")});
    Search(d);
    for (int row = 0; row < 3; ++row) {
      EXPECT_FALSE(d.FoundList().GetCheck(row));
      d.FoundList().ToggleCheckByUser(row);
    }
    ClickControl(d, IDC_ADDDEV_ADDSELECTED);
  });
  EXPECT_EQ(result, ui::IDOK);
  EXPECT_EQ(DbCountRows("DevMng"), rowsBefore + 3);
  const std::string channelName = Msg("IDS_CHANNEL") + "01";
  struct Added {
    int camera;
    std::string name;
  };
  for (const Added& added : {Added{0, std::string("camA_") + kCameraAddresses[0] + "_2"},
                             Added{1, std::string("camB_") + kCameraAddresses[1] + "_2"},
                             Added{2, std::string("camC_") + kCameraAddresses[2]}}) {
    SCOPED_TRACE(added.name);
    const ui::TreeItem item = ItemNamed(added.name);
    ASSERT_NE(item, 0);
    CIDevice* camera = tree_.NodeOf(item);
    EXPECT_EQ(camera->GetLoginName(), "qelwo");
    EXPECT_EQ(camera->GetPort(), Camera(added.camera).DevicePort());
    EXPECT_EQ(camera->GetHttpPort(), Camera(added.camera).HttpPort());
    CIDevice* channel = tree_.NodeOf(tree_.GetChildItem(item));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->GetName(), channelName);
    grid_.Play(added.camera).StartPreview(channel);
    EXPECT_NE(grid_.Play(added.camera).Sink().WaitFrames(1), nullptr);
    EXPECT_EQ(Camera(added.camera).LoginsAccepted(), 1);
  }
  grid_.CloseAll();
  // No name was given twice.
  EXPECT_EQ(DbCountRows("DevMng"), static_cast<int>(DbOpenRecordset("SELECT DISTINCT ServerName FROM [DevMng]").RowCount()) + 1)
      << "only camB's two rows of the fixture share a name";

  // Found again, all three are known (listed checked): nothing more is added,
  // and the dialog still ends.
  const State before = Snapshot();
  EXPECT_EQ(Run([&](CAddDeviceDlg& d) {
              Search(d);
              for (int row = 0; row < 3; ++row) EXPECT_TRUE(d.FoundList().GetCheck(row));
              ClickControl(d, IDC_ADDDEV_ADDSELECTED);
            }),
            ui::IDOK);
  EXPECT_EQ(Snapshot(), before);
}

// A search that no camera answers says so once it ends; one that found
// cameras says nothing.
TEST_F(FoundDevices, ASearchThatFindsNothingSaysSo) {
  MakeTree();
  Run([&](CAddDeviceDlg& d) { Search(d); });
  EXPECT_EQ(BoxTexts(*boxes_), Texts{}) << "three cameras answered";
  app_->lanSearch.destinations = {kNotACamera, kBadPort};  // replies, but from no camera
  Run([&](CAddDeviceDlg& d) {
    Search(d);
    EXPECT_TRUE(Rows(d).empty());
  });
  EXPECT_EQ(BoxTexts(*boxes_), Texts{Msg("IDS_NO_CAMERA_FOUND")});
  EXPECT_FALSE(Msg("IDS_NO_CAMERA_FOUND").empty());
}

TEST_F(FoundDevices, ClosingWhileTheSearchRunsLeavesNoReceiver) {
  MakeTree();
  app_->lanSearch.silenceMs = 3000;
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way);
    auto dialog = std::make_unique<CAddDeviceDlg>(tree_);
    dialog->SetArea(NodeNamed("Root"));
    ui::testing::ModalScript dialogs;
    dialogs.Answer(ui::IDCANCEL, [&](ui::Dialog& d) {
      ClickControl(d, IDC_ADDDEV_SEARCH);
      EXPECT_TRUE(dialog->IsSearching());
      if (way == 0) {
        ui::testing::CloseBox(d);
      } else {
        PressKeyIn(d, ui::VK_ESCAPE);
      }
      EXPECT_FALSE(dialog->IsSearching());
    });
    EXPECT_EQ(dialog->DoModal(), ui::IDCANCEL);
    EXPECT_FALSE(dialog->IsSearching());
    dialog.reset();
    ui::testing::Pump(200);  // replies still under way find no dialog
  }
}

// The same in network namespaces of the test's own, with the real
// destinations (the multicast group and the broadcast address): the
// user-interface thread joins the client's namespace for the dialog.
class FoundDevicesInNamespaces : public ManageTest {
 protected:
  void SetUp() override {
    if (const std::string why = test_support::NamespacesUnavailable(); !why.empty()) {
      GTEST_SKIP() << "LAN search in network namespaces " << why;
    }
    ManageTest::SetUp();
    std::string error;
    ASSERT_TRUE(net_.Add("client", &error) && net_.Add("camera", &error)) << error;
    ASSERT_TRUE(net_.Link("client", "10.213.1.1/24", "camera", "10.213.1.2/24", &error)) << error;
    ASSERT_TRUE(net_.IpIn("camera", {"route", "add", "default", "via", "10.213.1.1"}, &error)) << error;
    camsim::CameraConfig config = SearchableCamera("camsim-north", "10.213.1.2", kLanSearchPort);
    config.discoveryAddress = "0.0.0.0";
    camera_ = std::make_unique<camsim::Camera>(config);
    bool started = false;
    ASSERT_TRUE(net_.RunInside("camera", [&] { started = camera_->Start(&error); }, &error)) << error;
    ASSERT_TRUE(started) << error;
    app_->lanSearch = LanSearchSettings{};
    app_->lanSearch.silenceMs = 1000;
    InsertArea("Root", 0);
    MakeTree();
  }
  void TearDown() override {
    if (camera_) camera_->Stop();
    if (!IsSkipped()) ManageTest::TearDown();
  }
  // Runs `work` with this thread in the client's namespace.
  void InClient(const std::function<void()>& work) {
    const int home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int client = ::open(("/run/netns/" + net_.Name("client")).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(home, 0);
    ASSERT_GE(client, 0);
    ASSERT_EQ(::setns(client, CLONE_NEWNET), 0);
    work();
    EXPECT_EQ(::setns(home, CLONE_NEWNET), 0);
    ::close(client);
    ::close(home);
  }

  test_support::TestNamespaces net_;
  std::unique_ptr<camsim::Camera> camera_;
};

TEST_F(FoundDevicesInNamespaces, TheCameraIsFoundAndMovedWithTheRealPing) {
  InClient([&] {
    CAddDeviceDlg dialog(tree_);
    dialog.SetArea(NodeNamed("Root"));
    ui::testing::ModalScript dialogs;
    dialogs.Answer(ui::IDCANCEL, [&](ui::Dialog& d) {
      Search(d);
      ASSERT_EQ(dialog.FoundList().GetItemCount(), 1);
      EXPECT_EQ(dialog.FoundList().GetItemText(0, 1), "camsim-north");
      EXPECT_EQ(dialog.FoundList().GetItemText(0, 2), "10.213.1.2");
      EXPECT_EQ(dialog.FoundList().GetItemText(0, 4), std::to_string(camera_->DevicePort()));
      ClickRow(dialog, 0);
      // An address that answers the ping is in use (the camera's own here).
      SetAddress(d, IDC_ADDDEV_NEWIP, "10.213.1.2");
      ClickControl(d, IDC_ADDDEV_MODIFYIP);
      EXPECT_EQ(BoxTexts(*boxes_), Texts{Msg("IDS_IP_EXIST")});
      // A free address is taken, and the next search hears the camera there.
      SetAddress(d, IDC_ADDDEV_NEWIP, "10.213.1.77");
      ClickControl(d, IDC_ADDDEV_MODIFYIP);
      EXPECT_EQ(boxes_->Asked().size(), 1u);
      ASSERT_TRUE(camera_->WaitUntil([&] { return camera_->Network().address == "10.213.1.77"; }, 5s));
      EXPECT_EQ(camera_->Network().gateway, "10.213.1.1");
      Search(d);
      EXPECT_EQ(dialog.FoundList().GetItemCount(), 1);
      EXPECT_EQ(dialog.FoundList().GetItemText(0, 2), "10.213.1.77");
    });
    dialog.DoModal();
  });
}

}  // namespace
}  // namespace manage_test
