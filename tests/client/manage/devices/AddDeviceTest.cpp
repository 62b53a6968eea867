// Adding a camera by hand through the real form of the add-device dialog,
// opened by the tree's add-device command: each check with its message and
// nothing written, refused writes and a password that cannot be protected
// leaving every row as it was, and a good add whose row holds the protected
// password, whose channel is named by the language and logs in to camsim,
// and whose names survive a tree loaded anew from the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/devices/model/DevicePassword.h"
#include "client/devices/model/DeviceNodes.h"
#include "client/manage/devices/AddDeviceDlg.h"
#include "tests/client/manage/devices/ManageTestSupport.h"

namespace manage_test {
namespace {

using Texts = std::vector<std::string>;

// The form's fields in the order the dialog reads them.
struct Form {
  std::string name = "Gate";
  std::string ip = "127.0.0.1";
  std::string port = "8000";
  std::string http = "80";
  std::string login = "qelwo";
  std::string password = "1234";
  std::string channels = "1";
};

void Fill(ui::Dialog& d, const Form& form) {
  TypeInto(d, IDC_ADDDEV_NAME, form.name);
  TypeInto(d, IDC_ADDDEV_IP, form.ip);
  TypeInto(d, IDC_ADDDEV_PORT, form.port);
  TypeInto(d, IDC_ADDDEV_HTTPPORT, form.http);
  TypeInto(d, IDC_ADDDEV_LOGINNAME, form.login);
  TypeInto(d, IDC_ADDDEV_PASSWORD, form.password);
  d.SetDlgItemText(IDC_ADDDEV_CHANNELS, form.channels);  // hidden: only the program sets it
}

class AddDevice : public ManageTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    ManageTest::SetUp();
    app_->SetLanguage(GetParam());
    root = InsertArea("Root", 0);
    stored = InsertCamera(root, "Stored", "10.9.9.9", 8000);
    InsertChannel(stored, 1, "Stored-1");
    MakeTree();
  }
  // Runs the add-device command on the root; `act` works the dialog.
  void RunDialog(const std::function<void(ui::Dialog&)>& act, int* result = nullptr) {
    ui::testing::ModalScript dialogs;
    int ended = -1;
    dialogs.Answer(ui::IDCANCEL, [&](ui::Dialog& d) {
      act(d);
      ended = d.HasEnded() ? d.Result() : -1;
      if (!d.HasEnded()) ui::testing::CloseBox(d);
    });
    ChooseFromMenu(ItemNamed("Root"), ID_DEVTREE_ADDDEVICE);
    ASSERT_EQ(dialogs.Runs().size(), 1u);
    EXPECT_EQ(dialogs.Runs()[0].templateId, IDD_DLG_ADDDEVICE);
    if (result != nullptr) *result = ended;
  }
  int root = 0, stored = 0;
};

TEST_P(AddDevice, EachCheckOfTheFormShowsItsMessageAndWritesNothing) {
  const State before = Snapshot();
  const std::string integer = ui::kParseIntMessage;
  struct Case {
    const char* what;
    Form form;
    std::string message;
  };
  const auto with = [](auto change) {
    Form form;
    change(form);
    return form;
  };
  const std::vector<Case> cases = {
      {"empty name", with([](Form& f) { f.name = ""; }), Msg("IDS_NAME_EMPTY")},
      {"name in use", with([](Form& f) { f.name = "Stored"; }), Msg("IDS_DUPLICATE_NAME")},
      {"empty IP", with([](Form& f) { f.ip = ""; }), Msg("IDS_IP_EMPTY")},
      {"port -1", with([](Form& f) { f.port = "-1"; }), Msg("IDS_PORT_RANGE")},
      {"port 65536", with([](Form& f) { f.port = "65536"; }), Msg("IDS_PORT_RANGE")},
      {"empty port", with([](Form& f) { f.port = ""; }), integer},
      {"port of letters", with([](Form& f) { f.port = "abc"; }), integer},
      {"empty HTTP port", with([](Form& f) { f.http = ""; }), Msg("IDS_WEBPORT_EMPTY")},
      {"HTTP -5", with([](Form& f) { f.http = "-5"; }), Msg("IDS_PORT_RANGE")},
      {"HTTP 65536", with([](Form& f) { f.http = "65536"; }), Msg("IDS_PORT_RANGE")},
      {"17 channels", with([](Form& f) { f.channels = "17"; }), Msg("IDS_CHANNUN_COUNT_RANGE")},
      {"-1 channels", with([](Form& f) { f.channels = "-1"; }), Msg("IDS_CHANNUN_COUNT_RANGE")},
      {"empty login", with([](Form& f) { f.login = ""; }), Msg("IDS_USERNAME_EMPTYE")},
      {"empty password", with([](Form& f) { f.password = ""; }), Msg("IDS_PASSWORD_EMPTYE")},
      {"stored address and port", with([](Form& f) { f.ip = "10.9.9.9"; }), Msg("IDS_DEVICE_ADDED")},
      {"an address too long for its field", with([](Form& f) { f.ip = std::string(128, '1'); }),
       "Enter no more than 127 characters."},
  };
  int ended = 0;
  RunDialog(
      [&](ui::Dialog& d) {
        for (const Case& c : cases) {
          SCOPED_TRACE(c.what);
          const std::size_t asked = boxes_->Asked().size();
          Fill(d, c.form);
          ClickControl(d, ui::IDOK);
          ASSERT_EQ(boxes_->Asked().size(), asked + 1);
          EXPECT_EQ(boxes_->Asked().back().text, c.message);
          EXPECT_FALSE(d.HasEnded());
          // The form keeps what was typed.
          EXPECT_EQ(d.GetDlgItemText(IDC_ADDDEV_NAME), c.form.name);
          EXPECT_EQ(d.GetDlgItemText(IDC_ADDDEV_PORT), c.form.port);
        }
        EXPECT_EQ(boxes_->Asked().front().caption, app_->GetString("SYS_STRING", "MB_CAPTION_TIPS"));
      },
      &ended);
  EXPECT_EQ(ended, -1);
  EXPECT_EQ(Snapshot(), before);
}

TEST_P(AddDevice, AGoodAddStoresTheProtectedPasswordAndAChannelThatLogsIn) {
  StartDeviceLibrary();
  camsim::CameraConfig config = kerrowin_test::SmallCamera();
  config.accounts = {{"qelwo", "4321"}};
  auto camera = devices_testing::StartCamera(config);
  Form form;
  form.name = "stored";  // only the case differs from "Stored"
  form.port = std::to_string(camera->DevicePort());
  form.http = "web";
  form.password = "4321";
  int ended = 0;
  RunDialog(
      [&](ui::Dialog& d) {
        EXPECT_EQ(d.GetWindowText(), app_->GetString("IDD_DLG_ADDDEVICE", "TITLE"));
        // The defaults of the application's credential.
        EXPECT_EQ(d.GetDlgItemText(IDC_ADDDEV_LOGINNAME), "qelwo");
        EXPECT_EQ(d.GetDlgItemText(IDC_ADDDEV_PASSWORD), "qelwo");
        EXPECT_EQ(d.GetDlgItemText(IDC_ADDDEV_PORT), "554");
        EXPECT_EQ(d.GetDlgItemText(IDC_ADDDEV_HTTPPORT), "80");
        Fill(d, form);
        ClickControl(d, ui::IDOK);
      },
      &ended);
  EXPECT_EQ(ended, ui::IDOK);
  EXPECT_TRUE(boxes_->Asked().empty()) << BoxTexts(*boxes_).front();

  DbRecordset row = DbOpenRecordset("SELECT * FROM DevMng WHERE ServerName = 'stored'");
  ASSERT_EQ(row.RowCount(), 1u);
  const int devId = DbGetInt(row.Field("DevID"));
  EXPECT_EQ(DbGetString(row.Field("DevIP")), "127.0.0.1");
  EXPECT_EQ(DbGetString(row.Field("HttpPort")), "web");
  EXPECT_EQ(DbGetInt(row.Field("nType")), 4);
  EXPECT_EQ(DbGetInt(row.Field("AreaID")), root);
  const std::string storedPassword = DbGetString(row.Field("LoginPsw"));
  EXPECT_NE(storedPassword, "4321");
  EXPECT_EQ(storedPassword.find("4321"), std::string::npos);
  EXPECT_EQ(UnprotectLoginPsw(storedPassword), "4321");
  DbRecordset channel = DbOpenRecordset("SELECT * FROM ChannelMng WHERE DevID = ?", {devId});
  ASSERT_EQ(channel.RowCount(), 1u);
  const std::string channelName = GetParam() == kChinese ? "通道01" : "Channel01";
  EXPECT_EQ(DbGetString(channel.Field("ChName")), channelName);
  EXPECT_EQ(DbGetInt(channel.Field("ChNo")), 1);
  EXPECT_EQ(DbGetInt(channel.Field("StreamType")), 1);

  // The camera and its channel under the area, the channel logging in with
  // the typed credential.
  const ui::TreeItem item = ItemNamed("stored");
  ASSERT_NE(item, 0);
  EXPECT_EQ(tree_.GetParentItem(item), ItemNamed("Root"));
  CIDevice* node = NodeNamed(channelName);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->GetParent(), tree_.NodeOf(item));
  EXPECT_EQ(tree_.NodeOf(item)->GetHttpPort(), 0);
  grid_.Play(0).StartPreview(node);
  EXPECT_NE(grid_.Play(0).Sink().WaitFrames(2), nullptr);
  EXPECT_EQ(camera->LoginsAccepted(), 1);
  grid_.CloseAll();

  // The names and the password read back from the file.
  const Texts items = DumpItems(tree_);
  tree_.LoadTree();
  EXPECT_EQ(DumpItems(tree_).size(), items.size());
  EXPECT_NE(ItemNamed("stored"), 0);
  EXPECT_NE(ItemNamed(channelName), 0);
  EXPECT_EQ(NodeNamed("stored")->GetLoginPsw(), "4321");
}

// The password field takes what a camera's password may hold, as the
// camera's property dialog does: letters (the factory password "qelwo" of
// every camera the run command starts), digits and signs, each typed key
// kept; the camera is added with it and its channel logs in.
TEST_P(AddDevice, APasswordWithLettersIsKeptAsTypedAndTheCameraLogsInWithIt) {
  RunDialog([&](ui::Dialog& d) {
    for (const std::string typed : {"qelwo", "Gate-7 #2", "4321"}) {
      TypeInto(d, IDC_ADDDEV_PASSWORD, typed);
      EXPECT_EQ(d.GetDlgItemText(IDC_ADDDEV_PASSWORD), typed);
    }
    ui::testing::CloseBox(d);
  });
  EXPECT_TRUE(boxes_->Asked().empty());

  StartDeviceLibrary();
  camsim::CameraConfig config = kerrowin_test::SmallCamera();
  config.accounts = {{"qelwo", "qelwo"}};
  auto camera = devices_testing::StartCamera(config);
  Form form;
  form.port = std::to_string(camera->DevicePort());
  form.password = "qelwo";
  int ended = 0;
  RunDialog(
      [&](ui::Dialog& d) {
        Fill(d, form);
        EXPECT_EQ(d.GetDlgItemText(IDC_ADDDEV_PASSWORD), "qelwo");
        ClickControl(d, ui::IDOK);
      },
      &ended);
  EXPECT_EQ(ended, ui::IDOK);
  EXPECT_TRUE(boxes_->Asked().empty()) << BoxTexts(*boxes_).front();
  DbRecordset row = DbOpenRecordset("SELECT * FROM DevMng WHERE ServerName = 'Gate'");
  ASSERT_EQ(row.RowCount(), 1u);
  EXPECT_EQ(UnprotectLoginPsw(DbGetString(row.Field("LoginPsw"))), "qelwo");
  CIDevice* node = NodeNamed(GetParam() == kChinese ? "通道01" : "Channel01");
  ASSERT_NE(node, nullptr);
  grid_.Play(0).StartPreview(node);
  EXPECT_NE(grid_.Play(0).Sink().WaitFrames(2), nullptr);
  EXPECT_EQ(camera->LoginsAccepted(), 1);
  grid_.CloseAll();
}

TEST_P(AddDevice, ARefusedWriteOrAnUnusableKeyWritesNothingAndKeepsTheDialogOpen) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string message;  // found in the box's text
  };
  const Case cases[] = {
      {"camera row refused", [&] { RefuseWrites("DevMng", "INSERT"); }, "refused by the test"},
      {"channel row refused", [&] { RefuseWrites("ChannelMng", "INSERT"); }, "refused by the test"},
      {"no usable machine key",
       [&] {
         std::filesystem::remove(root_.path() / "config" / "machine.key");
         std::ofstream(root_.path() / "config" / "machine.key") << "not a key";
       },
       Msg("IDS_PASSWORD_PROTECT_FAILED")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(AppDatabase().ExecuteScript(
        "DROP TRIGGER IF EXISTS refuse_INSERT_DevMng; DROP TRIGGER IF EXISTS refuse_INSERT_ChannelMng;"));
    c.arrange();
    const State before = Snapshot();
    RunDialog([&](ui::Dialog& d) {
      Form form;
      form.channels = "3";
      Fill(d, form);
      ClickControl(d, ui::IDOK);
      EXPECT_FALSE(d.HasEnded());
      EXPECT_EQ(d.GetDlgItemText(IDC_ADDDEV_NAME), "Gate");
    });
    ASSERT_FALSE(boxes_->Asked().empty());
    EXPECT_NE(boxes_->Asked().back().text.find(c.message), std::string::npos) << boxes_->Asked().back().text;
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_P(AddDevice, NoChannelRowsKeepTheDialogOpenAndASecondPressFindsTheName) {
  RunDialog([&](ui::Dialog& d) {
    Form form;
    form.channels = "0";  // only the program can set the hidden field so
    Fill(d, form);
    ClickControl(d, ui::IDOK);
    EXPECT_FALSE(d.HasEnded());
    EXPECT_NE(ItemNamed("Gate"), 0);
    EXPECT_TRUE(boxes_->Asked().empty());
    ClickControl(d, ui::IDOK);
    EXPECT_EQ(BoxTexts(*boxes_), Texts{Msg("IDS_DUPLICATE_NAME")});
  });
  EXPECT_EQ(DbCountRows("DevMng"), 2);
  EXPECT_EQ(DbCountRows("ChannelMng"), 1);
}

INSTANTIATE_TEST_SUITE_P(Languages, AddDevice, ::testing::Values(kChinese, kEnglish));

}  // namespace
}  // namespace manage_test
