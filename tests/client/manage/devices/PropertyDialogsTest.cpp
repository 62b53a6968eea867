// The camera and channel property dialogs through the tree's property
// commands, against camsim: what they load, each check, what a change writes,
// and what it does to open video (a new credential or stream restarts the
// playing window and closes a windowless connection; a name reconnects
// nothing; a schedule change records or stops at once), with refused writes
// and an unusable machine key leaving everything as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/devices/stores/AlarmSchemeStore.h"
#include "client/devices/model/DevicePassword.h"
#include "client/devices/model/DeviceNodes.h"
#include "client/devices/stores/StoreSchemeStore.h"
#include "client/manage/devices/ChannelInfoDlg.h"
#include "client/manage/devices/DeviceInfoDlg.h"
#include "platform/ui/Controls.h"
#include "tests/client/manage/devices/ManageTestSupport.h"

namespace manage_test {
namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

// Root > camera Gate (camsim; channels Gate-1, Gate-2) and camera Other
// (channel Shared), a row that only gives another camera's address and name.
class Properties : public ManageTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    ManageTest::SetUp();
    app_->SetLanguage(GetParam());
    StartDeviceLibrary();
    camsim::CameraConfig config = kerrowin_test::SmallCamera("127.0.0.1", 2);
    config.accounts = {{"qelwo", "qelwo"}, {"op", "2024"}};
    camera_ = devices_testing::StartCamera(config);
    root = InsertArea("Root", 0);
    gate = InsertCamera(root, "Gate", "127.0.0.1", camera_->DevicePort(), camera_->HttpPort());
    gate1 = InsertChannel(gate, 1, "Gate-1", /*stream*/ 0, /*schedule*/ 2, /*motion*/ 3, /*input*/ 0);
    gate2 = InsertChannel(gate, 2, "Gate-2", 1);
    other = InsertCamera(root, "Other", "10.0.0.5", 8000);
    InsertChannel(other, 1, "Shared");
    MakeTree();
  }
  // Gate-1 plays in window 2; Gate-2 is open without a window.
  void OpenVideo() {
    grid_.Play(2).StartPreview(NodeNamed("Gate-1"));
    ASSERT_NE(grid_.Play(2).Sink().WaitFrames(2), nullptr);
    ASSERT_TRUE(NodeNamed("Gate-2")->OpenVideo(&sideSink_));
    ASSERT_NE(sideSink_.WaitFrames(1), nullptr);
    grid_.calls.clear();
  }
  // Runs the property command of the node; `act` works the dialog.
  void Run(const std::string& node, int command, const std::function<void(ui::Dialog&)>& act) {
    ui::testing::ModalScript dialogs;
    dialogs.Answer(ui::IDCANCEL, [&](ui::Dialog& d) {
      act(d);
      if (!d.HasEnded()) ui::testing::CloseBox(d);
    });
    ChooseFromMenu(ItemNamed(node), command);
    ASSERT_EQ(dialogs.Runs().size(), 1u);
  }
  std::string Text(const char* section, const char* key) const { return app_->GetString(section, key); }

  std::unique_ptr<camsim::Camera> camera_;
  kerrowin_test::TestSink sideSink_{160, 120};
  int root = 0, gate = 0, gate1 = 0, gate2 = 0, other = 0;
};

// --- the camera ----------------------------------------------------------------------

TEST_P(Properties, TheCameraDialogShowsItsRowWithThePasswordPlainAndRefusesBadInput) {
  const State before = Snapshot();
  Run("Gate", ID_DEVTREE_DEVPROPERTY, [&](ui::Dialog& d) {
    EXPECT_EQ(d.GetWindowText(), Text("IDD_DLG_DEVICEINFO", "TITLE"));
    EXPECT_EQ(d.GetDlgItemText(IDC_DEVINFO_NAME), "Gate");
    EXPECT_EQ(d.GetDlgItemText(IDC_DEVINFO_IP), "127.0.0.1");
    EXPECT_EQ(d.GetDlgItemText(IDC_DEVINFO_PORT), std::to_string(camera_->DevicePort()));
    EXPECT_EQ(d.GetDlgItemText(IDC_DEVINFO_HTTPPORT), std::to_string(camera_->HttpPort()));
    EXPECT_EQ(d.GetDlgItemText(IDC_DEVINFO_LOGINNAME), "qelwo");
    EXPECT_EQ(d.GetDlgItemText(IDC_DEVINFO_PASSWORD), "qelwo");
    struct Case {
      const char* what;
      int control;
      std::string text;
      std::string message;
    };
    const std::vector<Case> cases = {
        {"empty name", IDC_DEVINFO_NAME, "", Msg("IDS_NAME_EMPTY")},
        {"another camera's name", IDC_DEVINFO_NAME, "Other", Msg("IDS_DUPLICATE_NAME")},
        {"empty IP", IDC_DEVINFO_IP, "", Msg("IDS_IP_EMPTY")},
        {"empty port", IDC_DEVINFO_PORT, "", Msg("IDS_PORT_EMPTY")},
        {"port 65536", IDC_DEVINFO_PORT, "65536", Msg("IDS_PORT_RANGE")},
        {"empty HTTP port", IDC_DEVINFO_HTTPPORT, "", Msg("IDS_WEBPORT_EMPTY")},
        {"HTTP 65536", IDC_DEVINFO_HTTPPORT, "65536", Msg("IDS_PORT_RANGE")},
        {"HTTP -5", IDC_DEVINFO_HTTPPORT, "-5", Msg("IDS_PORT_RANGE")},
        {"empty login", IDC_DEVINFO_LOGINNAME, "", Msg("IDS_USERNAME_EMPTYE")},
        {"empty password", IDC_DEVINFO_PASSWORD, "", Msg("IDS_PASSWORD_EMPTYE")},
        {"a password too long for its field", IDC_DEVINFO_PASSWORD, "密码密码密码密码密码密",
         "Enter no more than 31 characters."},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string kept = d.GetDlgItemText(c.control);
      TypeInto(d, c.control, c.text);
      const std::size_t asked = boxes_->Asked().size();
      ClickControl(d, ui::IDOK);
      ASSERT_EQ(boxes_->Asked().size(), asked + 1);
      EXPECT_EQ(boxes_->Asked().back().text, c.message);
      EXPECT_EQ(d.GetDlgItemText(c.control), c.text) << "the form keeps what was typed";
      TypeInto(d, c.control, kept);
    }
    // Another camera's address and port: refused, the previous address back in the form.
    TypeInto(d, IDC_DEVINFO_IP, "10.0.0.5");
    TypeInto(d, IDC_DEVINFO_PORT, "8000");
    ClickControl(d, ui::IDOK);
    EXPECT_EQ(boxes_->Asked().back().text, Msg("IDS_DEVICE_ADDED"));
    EXPECT_EQ(d.GetDlgItemText(IDC_DEVINFO_IP), "127.0.0.1");
    EXPECT_EQ(d.GetDlgItemText(IDC_DEVINFO_PORT), "8000");
  });
  EXPECT_EQ(Snapshot(), before);
}

TEST_P(Properties, ANewCredentialRestartsThePlayingChannelAndClosesTheWindowlessOne) {
  OpenVideo();
  CIDevice* playing = NodeNamed("Gate-1");
  CIDevice* windowless = NodeNamed("Gate-2");
  ASSERT_TRUE(camera_->WaitUntil([&] { return playing->GetConnectState() == 1; }, 5s));
  const int accepted = camera_->LoginsAccepted();
  Run("Gate", ID_DEVTREE_DEVPROPERTY, [&](ui::Dialog& d) {
    TypeInto(d, IDC_DEVINFO_LOGINNAME, "op");
    TypeInto(d, IDC_DEVINFO_PASSWORD, "2024");
    ClickControl(d, ui::IDOK);
    EXPECT_TRUE(boxes_->Asked().empty()) << BoxTexts(*boxes_).front();
    EXPECT_FALSE(d.HasEnded());
    // Restarted in its window with the new credential; the other only closed.
    EXPECT_EQ(grid_.calls, (Texts{"stop:2:Gate-1", "start:2:Gate-1"}));
    EXPECT_EQ(grid_.Play(2).GetChannel(), playing);
    EXPECT_FALSE(windowless->IsOpen());
    ASSERT_TRUE(camera_->WaitUntil([&] { return camera_->LoginsAccepted() == accepted + 1; }, 5s));
    const int frames = grid_.Play(2).Sink().Count();
    EXPECT_NE(grid_.Play(2).Sink().WaitFrames(frames + 2), nullptr);

    // The same values again reconnect nothing, and neither does a name.
    grid_.calls.clear();
    ClickControl(d, ui::IDOK);
    TypeInto(d, IDC_DEVINFO_NAME, "北门 \"Gate\"");
    ClickControl(d, ui::IDOK);
    EXPECT_TRUE(grid_.calls.empty());
    EXPECT_EQ(camera_->LoginsAccepted(), accepted + 1);
    EXPECT_EQ(ItemNamed("北门 \"Gate\""), static_cast<ui::TreeItem>(NodeNamed("北门 \"Gate\"")->GetTreeItem()));
    EXPECT_GT(grid_.Play(2).titleUpdates, 0);

    // A wrong password is what the camera then refuses.
    const int refused = camera_->LoginsRefused();
    TypeInto(d, IDC_DEVINFO_PASSWORD, "7777");
    ClickControl(d, ui::IDOK);
    EXPECT_TRUE(camera_->WaitUntil([&] { return camera_->LoginsRefused() > refused; }, 5s));
  });
  DbRecordset row = DbOpenRecordset("SELECT * FROM DevMng WHERE DevID = ?", {gate});
  EXPECT_EQ(DbGetString(row.Field("ServerName")), "北门 \"Gate\"");
  EXPECT_EQ(DbGetString(row.Field("LoginName")), "op");
  const std::string stored = DbGetString(row.Field("LoginPsw"));
  EXPECT_NE(stored, "7777");
  EXPECT_EQ(UnprotectLoginPsw(stored), "7777");
  EXPECT_EQ(NodeNamed("Gate-1")->GetLoginPsw(), "7777");
}

// The camera stops answering at its address and comes back at another (a new
// lease, a replaced camera): while its channels fail and retry, the new
// address and port entered end both sessions. The playing one logs in at
// the new address and shows its video; the windowless one is closed, so that
// its next video logs in there too.
TEST_P(Properties, AnAddressEditWhileTheCameraIsAwayReconnectsToTheNewAddress) {
  OpenVideo();
  CIDevice* playing = NodeNamed("Gate-1");
  CIDevice* windowless = NodeNamed("Gate-2");
  ASSERT_TRUE(camera_->WaitUntil([&] { return playing->GetConnectState() == 1; }, 5s));
  camera_.reset();
  camsim::CameraConfig config = kerrowin_test::SmallCamera("127.0.0.62", 2);
  config.accounts = {{"qelwo", "qelwo"}};
  std::unique_ptr<camsim::Camera> moved = devices_testing::StartCamera(config);
  // 4: the library failed to reach the old address and retries it.
  ASSERT_TRUE(
      moved->WaitUntil([&] { return playing->GetConnectState() == 4 && windowless->GetConnectState() == 4; }, 60s));
  Run("Gate", ID_DEVTREE_DEVPROPERTY, [&](ui::Dialog& d) {
    TypeInto(d, IDC_DEVINFO_IP, "127.0.0.62");
    TypeInto(d, IDC_DEVINFO_PORT, std::to_string(moved->DevicePort()));
    TypeInto(d, IDC_DEVINFO_HTTPPORT, std::to_string(moved->HttpPort()));
    ClickControl(d, ui::IDOK);
    EXPECT_TRUE(boxes_->Asked().empty()) << BoxTexts(*boxes_).front();
  });
  EXPECT_EQ(grid_.calls, (Texts{"stop:2:Gate-1", "start:2:Gate-1"}));
  EXPECT_FALSE(windowless->IsOpen());
  EXPECT_EQ(playing->GetIP(), "127.0.0.62");
  ASSERT_TRUE(moved->WaitUntil([&] { return moved->LoginsAccepted() >= 1; }, 60s)) << "no login at the new address";
  ASSERT_TRUE(moved->WaitUntil([&] { return playing->GetConnectState() == 1; }, 60s));
  const int frames = grid_.Play(2).Sink().Count();
  EXPECT_NE(grid_.Play(2).Sink().WaitFrames(frames + 2), nullptr);
}

TEST_P(Properties, ARefusedUpdateOrAnUnusableKeyOnlyShowsWhatIsStored) {
  OpenVideo();
  const int accepted = camera_->LoginsAccepted();
  RefuseWrites("DevMng", "UPDATE");
  const State before = Snapshot();
  Run("Gate", ID_DEVTREE_DEVPROPERTY, [&](ui::Dialog& d) {
    TypeInto(d, IDC_DEVINFO_PASSWORD, "2024");
    TypeInto(d, IDC_DEVINFO_LOGINNAME, "op");
    ClickControl(d, ui::IDOK);
    EXPECT_NE(boxes_->Asked().back().text.find("refused by the test"), std::string::npos);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(grid_.calls.empty());
    EXPECT_TRUE(NodeNamed("Gate-2")->IsOpen());

    // The machine key unusable: nothing written, the box says why.
    ASSERT_TRUE(DbExecute("DROP TRIGGER refuse_UPDATE_DevMng"));
    std::filesystem::remove(root_.path() / "config" / "machine.key");
    std::ofstream(root_.path() / "config" / "machine.key") << "not a key";
    ClickControl(d, ui::IDOK);
    EXPECT_EQ(boxes_->Asked().back().text, Msg("IDS_PASSWORD_PROTECT_FAILED"));
    EXPECT_EQ(Snapshot(), before);

    // With a key again the same press goes through and reconnects: the
    // refused writes kept the saved values.
    std::filesystem::remove(root_.path() / "config" / "machine.key");
    ClickControl(d, ui::IDOK);
    EXPECT_EQ(grid_.calls, (Texts{"stop:2:Gate-1", "start:2:Gate-1"}));
    EXPECT_FALSE(NodeNamed("Gate-2")->IsOpen());
  });
  EXPECT_TRUE(camera_->WaitUntil([&] { return camera_->LoginsAccepted() > accepted; }, 5s));
}

// --- the channel ---------------------------------------------------------------------

TEST_P(Properties, TheChannelDialogPreselectsTheStoredIdsAndRefusesANameOfItsCamera) {
  const State before = Snapshot();
  Run("Gate-1", ID_DEVTREE_CHPROPERTY, [&](ui::Dialog& d) {
    EXPECT_EQ(d.GetWindowText(), Text("IDD_DLG_CHINFO", "TITLE"));
    EXPECT_EQ(d.GetDlgItemText(IDC_CHINFO_NAME), "Gate-1");
    auto* stream = d.Item<ui::ComboBox>(IDC_CHINFO_STREAM);
    auto* motion = d.Item<ui::ComboBox>(IDC_CHINFO_MOTION);
    auto* input = d.Item<ui::ComboBox>(IDC_CHINFO_ALARMIN);
    auto* schedule = d.Item<ui::ComboBox>(IDC_CHINFO_SCHEDULE);
    EXPECT_EQ(stream->GetLBText(stream->GetCurSel()), Text("IDD_DLG_CHINFO", "IDC_COMBO_STREAM01"));
    AlarmScheme three;
    ASSERT_TRUE(AlarmSchemeStore::GetInstance().Get(3, three));
    EXPECT_EQ(motion->GetLBText(motion->GetCurSel()), three.Name);
    EXPECT_EQ(motion->GetItemData(motion->GetCurSel()), 3);
    EXPECT_EQ(input->GetCurSel(), 0);
    EXPECT_EQ(input->GetLBText(0), Msg("IDS_SELECT_SCHEME"));
    EXPECT_EQ(schedule->GetItemData(schedule->GetCurSel()), 2);
    EXPECT_EQ(schedule->GetLBText(0), Msg("IDS_SELECT_RECORDSCEME"));
    EXPECT_EQ(motion->GetCount(), 11);

    // A refused save says why and leaves the dialog open.
    TypeInto(d, IDC_CHINFO_NAME, "Gate-2");
    ClickControl(d, ui::IDOK);
    EXPECT_EQ(BoxTexts(*boxes_), Texts{Msg("IDS_DUPLICATE_NAME")});
    EXPECT_FALSE(d.HasEnded());
    TypeInto(d, IDC_CHINFO_NAME, "");
    ClickControl(d, ui::IDOK);
    EXPECT_EQ(boxes_->Asked().back().text, Msg("IDS_NAME_EMPTY"));
    EXPECT_FALSE(d.HasEnded());
  });
  EXPECT_EQ(Snapshot(), before);

  // Another camera's channel name is taken; only the row and the name
  // change, and OK closes the dialog.
  Run("Gate-1", ID_DEVTREE_CHPROPERTY, [&](ui::Dialog& d) {
    TypeInto(d, IDC_CHINFO_NAME, "Shared");
    ClickControl(d, ui::IDOK);
    EXPECT_TRUE(d.HasEnded());
    EXPECT_EQ(d.Result(), ui::IDOK);
  });
  DbRecordset row = DbOpenRecordset("SELECT * FROM ChannelMng WHERE ChannelID = ?", {gate1});
  EXPECT_EQ(DbGetString(row.Field("ChName")), "Shared");
  EXPECT_EQ(DbGetInt(row.Field("TriggerID_md")), 3);
  EXPECT_EQ(DbGetInt(row.Field("RecScheduleID")), 2);
  EXPECT_EQ(DbGetInt(row.Field("StreamType")), 0);
  EXPECT_EQ(tree_.GetItemText(static_cast<ui::TreeItem>(registry_.FindChannelByID(gate1)->GetTreeItem())), "Shared");
  EXPECT_TRUE(grid_.calls.empty());
}

TEST_P(Properties, AStreamChangeRestartsTheWindowOnTheOtherStreamAndAScheduleChangeRecords) {
  OpenVideo();
  CIDevice* playing = NodeNamed("Gate-1");
  CIDevice* windowless = NodeNamed("Gate-2");
  ASSERT_TRUE(camera_->WaitUntil([&] { return playing->GetConnectState() == 1 && windowless->GetConnectState() == 1; },
                                 5s));
  engine_.activeSchedules = {5};
  Run("Gate-1", ID_DEVTREE_CHPROPERTY, [&](ui::Dialog& d) {
    // Main to sub: restarted in its window, logged in on the sub stream.
    d.Item<ui::ComboBox>(IDC_CHINFO_STREAM)->UserSelect(1);
    TypeInto(d, IDC_CHINFO_NAME, "Gate-1 sub");
    ClickControl(d, ui::IDOK);
    EXPECT_EQ(grid_.calls, (Texts{"stop:2:Gate-1 sub", "start:2:Gate-1 sub"}));
    EXPECT_EQ(playing->GetStreamType(), 1);
    EXPECT_EQ(grid_.Play(2).Title(), "Gate-1 sub");
    EXPECT_TRUE(camera_->WaitUntil(
        [&] {
          KerrowinVideoInfo info{};
          return playing->GetVideoSize(&info) == 1 && info.streamType == 1 && info.width == 160;
        },
        5s));
  });
  // Opened again and OK with nothing changed: no video touched.
  grid_.calls.clear();
  Run("Gate-1 sub", ID_DEVTREE_CHPROPERTY, [&](ui::Dialog& d) { ClickControl(d, ui::IDOK); });
  EXPECT_TRUE(grid_.calls.empty());
  EXPECT_TRUE(engine_.toggles.empty()) << "the schedule did not change";

  // A connected channel's schedule that records now starts recording; one
  // that does not stops it.
  Run("Gate-2", ID_DEVTREE_CHPROPERTY, [&](ui::Dialog& d) {
    d.Item<ui::ComboBox>(IDC_CHINFO_SCHEDULE)->UserSelect(5);
    ClickControl(d, ui::IDOK);
  });
  EXPECT_EQ(engine_.toggles, Texts{"start:Gate-2"});
  EXPECT_TRUE(windowless->IsRecording());
  Run("Gate-2", ID_DEVTREE_CHPROPERTY, [&](ui::Dialog& d) {
    d.Item<ui::ComboBox>(IDC_CHINFO_SCHEDULE)->UserSelect(4);
    ClickControl(d, ui::IDOK);
  });
  EXPECT_EQ(engine_.toggles, (Texts{"start:Gate-2", "stop:Gate-2"}));
  EXPECT_FALSE(windowless->IsRecording());
  EXPECT_EQ(windowless->GetRecScheduleID(), 4);
  EXPECT_TRUE(windowless->IsOpen());

  // Not connected: a stream change only writes the row.
  windowless->CloseVideo();
  grid_.calls.clear();
  Run("Gate-2", ID_DEVTREE_CHPROPERTY, [&](ui::Dialog& d) {
    d.Item<ui::ComboBox>(IDC_CHINFO_STREAM)->UserSelect(0);
    ClickControl(d, ui::IDOK);
  });
  EXPECT_TRUE(grid_.calls.empty());
  EXPECT_EQ(DbGetFieldByKey("ChannelMng", "StreamType", "ChannelID", gate2), "0");
}

TEST_P(Properties, ARefusedChannelUpdateOnlyShowsWhatIsStoredAndAppliesNothing) {
  OpenVideo();
  RefuseWrites("ChannelMng", "UPDATE");
  engine_.activeSchedules = {5};
  const State before = Snapshot();
  Run("Gate-1", ID_DEVTREE_CHPROPERTY, [&](ui::Dialog& d) {
    d.Item<ui::ComboBox>(IDC_CHINFO_STREAM)->UserSelect(1);
    d.Item<ui::ComboBox>(IDC_CHINFO_SCHEDULE)->UserSelect(5);
    TypeInto(d, IDC_CHINFO_NAME, "New");
    ClickControl(d, ui::IDOK);
    EXPECT_NE(boxes_->Asked().back().text.find("refused by the test"), std::string::npos);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(grid_.calls.empty());
    EXPECT_TRUE(engine_.toggles.empty());
    EXPECT_FALSE(d.HasEnded());
    // Once the row takes it, the same press applies the stream it kept for a retry.
    ASSERT_TRUE(DbExecute("DROP TRIGGER refuse_UPDATE_ChannelMng"));
    ClickControl(d, ui::IDOK);
    EXPECT_EQ(grid_.calls, (Texts{"stop:2:New", "start:2:New"}));
    EXPECT_TRUE(d.HasEnded());
  });
}

INSTANTIATE_TEST_SUITE_P(Languages, Properties, ::testing::Values(kChinese, kEnglish));

// A store that lacks a record: the entries after it are no longer at their
// id's position, so ids are stored and preselected by the entries' data.
class PropertiesWithAGap : public Properties {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.path() / "config");
    std::ofstream(root_.path() / "config" / "alarmscheme.xml")
        << "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Schemes>"
           "<Item ID=\"1\" Name=\"One\"/><Item ID=\"3\" Name=\"Three\"/><Item ID=\"4\" Name=\"Four\"/></Schemes>";
    Properties::SetUp();
    AlarmScheme two;
    if (AlarmSchemeStore::GetInstance().Get(2, two)) {
      GTEST_SKIP() << "the process-wide scheme store was loaded by an earlier test (ctest runs each test alone)";
    }
  }
};

TEST_P(PropertiesWithAGap, IdsAreStoredAndPreselectedByTheEntriesData) {
  Run("Gate-1", ID_DEVTREE_CHPROPERTY, [&](ui::Dialog& d) {
    auto* motion = d.Item<ui::ComboBox>(IDC_CHINFO_MOTION);
    ASSERT_EQ(motion->GetCount(), 4);
    EXPECT_EQ(motion->GetLBText(motion->GetCurSel()), "Three");
    EXPECT_EQ(motion->GetCurSel(), 2);
    auto* input = d.Item<ui::ComboBox>(IDC_CHINFO_ALARMIN);
    input->UserSelect(3);  // "Four"
    ClickControl(d, ui::IDOK);
  });
  DbRecordset row = DbOpenRecordset("SELECT * FROM ChannelMng WHERE ChannelID = ?", {gate1});
  EXPECT_EQ(DbGetInt(row.Field("TriggerID_md")), 3);
  EXPECT_EQ(DbGetInt(row.Field("TriggerID_input")), 4);
}

INSTANTIATE_TEST_SUITE_P(Languages, PropertiesWithAGap, ::testing::Values(kChinese));

}  // namespace
}  // namespace manage_test
