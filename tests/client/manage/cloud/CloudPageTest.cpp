// The cloud page against the simulated cloud service on loopback, with the
// real cloud library and the real preview grid: signing in as a new user
// would, the remembered account and the automatic sign-in, refusals, the
// device tree and its commands through the dialogs, commands that could not
// be sent, video by double-click and a decoder that cannot start,
// registration, signing out while devices play, a session the service ends,
// the dialogs' checks, and screenshots in both languages.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/controls/WindowPieces.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/base/IniFile.h"
#include "client/devices/base/LanguageIds.h"
#include "client/devices/stores/LanguageChoice.h"
#include "client/devices/stores/P2PAccountStore.h"
#include "client/devices/model/P2PDeviceMng.h"
#include "client/devices/stores/StoreContext.h"
#include "client/manage/cloud/AddP2PDeviceDlg.h"
#include "client/manage/cloud/P2PDevicesListDlg.h"
#include "client/manage/cloud/RegistP2PAccount.h"
#include "client/manage/cloud/UpdateP2PDevNameDlg.h"
#include "client/video/grid/PlayFrame.h"
#include "client/video/grid/RecordMark.h"
#include "outside/corvale/Corvale.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/SystemPath.h"
#include "platform/sys/TextLimit.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dc.h"
#include "platform/ui/testing/UiTesting.h"
#include "sim/cloudsim/CloudSim.h"
#include "tests/platform/sys/TestSupport.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/LoginAnswerStandIn.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::sys::testing_support::ScopedEnv;
using platform::sys::testing_support::TempDir;
using Texts = std::vector<std::string>;
constexpr int kEnglish = 1033;

// An account of sixteen online devices ("Cam 01" ... "Cam 16"), to fill a
// sixteen-way split.
constexpr char kSixteen[] = "sixteen";
std::string SixteenName(int k) { return (k < 9 ? "Cam 0" : "Cam ") + std::to_string(k + 1); }
std::string SixteenId(int k) { return (k < 9 ? "SIX-0" : "SIX-") + std::to_string(k + 1); }
void AddSixteenAccount(cloudsim::CloudSimConfig& config) {
  cloudsim::AccountConfig account;
  account.name = kSixteen;
  account.password = "sixteen16";
  for (int k = 0; k < 16; ++k) {
    cloudsim::DeviceConfig device;
    device.devid = SixteenId(k);
    device.name = SixteenName(k);
    device.lan = false;
    device.recordings.clear();
    config.devices.push_back(device);
    account.devices.push_back({device.devid, device.name, 1, 1});
  }
  config.accounts.push_back(account);
}

class CloudApp final : public AppServices {
 public:
  explicit CloudApp(fs::path root) : root_(std::move(root)) { SetLanguage(kEnglish); }
  int LanguageId() const override { return languageId_; }
  fs::path AppRoot() const override { return root_; }
  const CIniFile& Language() const override { return language_; }
  AppConfig& Config() override { return config_; }
  bool SaveConfig(std::string* = nullptr) override { return true; }
  SignedInOperator Operator() const override { return {"admin", 1, 0x3F, 1}; }
  void SetLanguage(int languageId) {
    languageId_ = languageId;
    language_.SetFile(platform::sys::JoinSystemPath(test_support::kAppRoot, LanguageFileFor(languageId)).string().c_str());
  }

 private:
  fs::path root_;
  int languageId_ = kEnglish;
  CIniFile language_;
  AppConfig config_;
};

class CloudPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() / "config");
    // The tree's icons are read from the art the build lays into the app root.
    fs::create_symlink(fs::path(test_support::kAppRoot) / "Skin", root_.path() / "Skin");
    savedRoot_ = platform::sys::AppRoot();
    platform::sys::SetAppRoot(root_.path());
    app_ = std::make_unique<CloudApp>(root_.path());
    SetAppServices(app_.get());
    SetProcessStoreContext(app_.get());
    LumsettInit();
    CorvaleSetOption("login.tries", "3");
    CorvaleSetOption("login.retry_ms", "300");
    CorvaleSetOption("keepalive_ms", "200");
    CorvaleSetOption("session.timeout_ms", "2000");
    CorvaleSetOption("message.resend_ms", "100");
    cloudsim::CloudSimConfig config = cloudsim::DemoConfig();
    config.port = 0;
    config.frameRate = 5;
    config.h264 = false;
    config.keepAliveMs = 200;
    AddSixteenAccount(config);
    Configure(config);
    service_ = std::make_unique<cloudsim::CloudSim>(config);
    std::string error;
    ASSERT_TRUE(service_->Start(&error)) << error;
    // The cloud server setting names the simulated service.
    platform::sys::CopyToField(app_->Config().CloudServer, sizeof app_->Config().CloudServer, service_->Server());
    previousMng_ = g_pP2PDeviceMng;
    SetRegistryGlobals(g_pDeviceMng, &devices_);
    CreateOverlayObjects();
    ASSERT_TRUE(host_.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 900, 420}, nullptr));
    ASSERT_TRUE(grid_.Create(&host_));
    grid_.MoveWindow(260, 0, 640, 360);
    grid_.SetNormalRect({260, 0, 900, 360});
    grid_.ShowWindow(ui::SW_SHOW);
    boxes_ = std::make_unique<ui::testing::MessageBoxScript>();
  }
  void TearDown() override {
    grid_.CloseAll();
    grid_.SetCloudStateView(nullptr);
    page_.reset();
    devices_.RemoveAll();
    wkzLogOut();
    grid_.DestroyWindow();
    host_.DestroyWindow();
    ui::testing::Pump();
    SetRegistryGlobals(g_pDeviceMng, previousMng_);
    service_->Stop();
    LumsettUninit();
    boxes_.reset();
    SetProcessStoreContext(nullptr);
    SetAppServices(nullptr);
    platform::sys::SetAppRoot(savedRoot_);
  }

  virtual void Configure(cloudsim::CloudSimConfig&) {}

  // The page in the left pane's place, shown as its tab shows it.
  CP2PDevicesListDlg& MakePage(bool show = true) {
    page_ = std::make_unique<CP2PDevicesListDlg>();
    EXPECT_TRUE(page_->Create(&host_));
    page_->SetPreviewGrid(&grid_);
    grid_.SetCloudStateView(page_.get());
    page_->MoveWindow(0, 0, 250, 420);
    if (show) page_->ShowWindow(ui::SW_SHOW);
    ui::testing::Pump();
    return *page_;
  }
  void TypeSignIn(const std::string& user, const std::string& password, bool remember) {
    ui::testing::SetText(*page_, IDC_P2P_USER, user);
    ui::testing::SetText(*page_, IDC_P2P_PASSWORD, password);
    if (remember) ui::testing::Click(*page_, IDC_P2P_REMEMBER);
    ui::testing::Click(*page_, IDC_P2P_LOGIN);
  }
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    return ui::testing::WaitUntil(
        [&] {
          ui::testing::Pump();
          return done();
        },
        timeout);
  }
  // The tree's items: text and image.
  Texts Items() {
    Texts out;
    ui::TreeView& tree = page_->Tree();
    for (ui::TreeItem item = tree.GetChildItem(ui::TVI_ROOT); item != 0; item = tree.GetNextSiblingItem(item)) {
      int image = -1, selected = -1;
      tree.GetItemImage(item, image, selected);
      out.push_back(tree.GetItemText(item) + ":" + std::to_string(image));
    }
    return out;
  }
  ui::TreeItem ItemNamed(const std::string& text) {
    ui::TreeView& tree = page_->Tree();
    for (ui::TreeItem item = tree.GetChildItem(ui::TVI_ROOT); item != 0; item = tree.GetNextSiblingItem(item)) {
      if (tree.GetItemText(item) == text) return item;
    }
    return 0;
  }
  bool SignedInWithTree(std::size_t devices = 5) {
    return WaitFor([&] { return page_->IsSignedIn() && Items().size() >= devices; });
  }
  // Puts the cursor on the item's label and sends the tree's notification.
  void AtItem(const std::string& text, int code) {
    const ui::TreeItem item = ItemNamed(text);
    ASSERT_NE(item, 0) << text;
    ui::Rect label;
    page_->Tree().EnsureVisible(item);  // as the operator scrolls to it
    ASSERT_TRUE(page_->Tree().GetItemRect(item, label, true));
    ui::Point point{label.left + 3, (label.top + label.bottom) / 2};
    page_->Tree().ClientToScreen(point);
    ui::SetCursorPos(point);
    ui::testing::FireNotify(*page_, IDC_P2P_TREE, code);
  }
  // A right-click on the item (or, for an empty text, below the items) and
  // the menu command chosen.
  void Menu(const std::string& text, int command, Texts* offered = nullptr) {
    ui::testing::MenuScript menu([&](ui::PopupMenu::Tracking& tracking) {
      if (offered != nullptr) {
        for (int i = 0; i < tracking.ItemCount(); ++i) {
          offered->push_back(std::to_string(tracking.Menu().GetMenuItemID(i)));
        }
      }
      if (command != 0) {
        tracking.ChooseCommand(command);
      } else {
        tracking.Dismiss();
      }
    });
    if (text.empty()) {
      ui::Point point{100, 400};
      page_->Tree().ClientToScreen(point);
      ui::SetCursorPos(point);
      ui::testing::FireNotify(*page_, IDC_P2P_TREE, ui::NM_RCLICK);
    } else {
      AtItem(text, ui::NM_RCLICK);
    }
    ui::testing::Pump();
  }
  Texts BoxTexts() const {
    Texts out;
    for (const auto& request : boxes_->Asked()) out.push_back(request.text);
    return out;
  }
  std::string Msg(const char* key) { return app_->GetString("MSG_STRING", key); }
  // The registration, add-device and rename dialogs, in this order, each
  // run modally (the test's script answers them).
  static void RunTheThreeDialogs() {
    CRegistP2PAccount registration;
    registration.DoModal();
    CAddP2PDeviceDlg add;
    add.DoModal();
    CUpdateP2PDevNameDlg rename;
    rename.name = "Front door";
    rename.DoModal();
  }
  std::string AccountFile() {
    std::ifstream in(root_.path() / "config" / "p2paccount.xml", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  TempDir root_;
  TempDir userConfig_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", userConfig_.path().string()};
  std::unique_ptr<CloudApp> app_;
  std::unique_ptr<cloudsim::CloudSim> service_;
  CP2PDeviceMng devices_;
  CP2PDeviceMng* previousMng_ = nullptr;
  fs::path savedRoot_;
  ui::Window host_;
  CPlayFrame grid_;
  std::unique_ptr<CP2PDevicesListDlg> page_;
  std::unique_ptr<ui::testing::MessageBoxScript> boxes_;
};

TEST_F(CloudPageTest, ANewUserSignsInSeesTheDevicesAndIsRememberedForTheNextStart) {
  CP2PDevicesListDlg& page = MakePage();
  EXPECT_FALSE(page.Tree().IsWindowVisible());
  ui::testing::SavePng(page, "cloud-page-signed-out-en");
  TypeSignIn("demo", "demo1234", true);
  EXPECT_TRUE(page.IsSignInPending());
  ui::testing::Click(page, IDC_P2P_LOGIN);  // a second press while pending sends nothing
  ASSERT_TRUE(SignedInWithTree());
  EXPECT_EQ(service_->CommandsOf("104").size(), 1u);
  EXPECT_EQ(Items(), (Texts{"Front door:4", "CAM-0002:4", "Garage:7", "Office:4", "Warehouse DVR:4"}));
  EXPECT_TRUE(page.Tree().IsWindowVisible());
  EXPECT_FALSE(page.GetDlgItem(IDC_P2P_LOGIN)->IsWindowVisible());
  EXPECT_TRUE(BoxTexts().empty());
  // The account is remembered as the default, its password protected.
  const std::string file = AccountFile();
  EXPECT_NE(file.find("demo"), std::string::npos);
  EXPECT_EQ(file.find("demo1234"), std::string::npos);
  P2PAccountStore store(*app_);
  ASSERT_TRUE(store.Load());
  P2PAccount account;
  ASSERT_TRUE(store.Get(0, account));
  EXPECT_EQ(account, (P2PAccount{"demo", "demo1234", true, false, true}));
  ui::testing::SavePng(page, "cloud-page-signed-in-en");

  // Signed out; the next start with an automatic account signs in when shown.
  ui::testing::Click(page, IDC_P2P_LOGOUT);
  EXPECT_FALSE(page.IsSignedIn());
  EXPECT_TRUE(Items().empty());
  store.AddOrReplace(P2PAccount{"demo", "demo1234", true, true, true});
  ASSERT_TRUE(store.Save());
  CP2PDevicesListDlg& next = MakePage(false);
  EXPECT_EQ(ui::testing::GetCheck(next, IDC_P2P_AUTO), 1);
  EXPECT_EQ(ui::testing::GetCheck(next, IDC_P2P_REMEMBER), 1);
  EXPECT_EQ(ui::testing::GetText(next, IDC_P2P_PASSWORD), "demo1234");
  EXPECT_FALSE(next.IsSignInPending());
  next.ShowWindow(ui::SW_SHOW);
  ASSERT_TRUE(SignedInWithTree());
}

// An account saved with its password remembered but without automatic
// sign-in: the form ticks remember and fills the password, so that signing
// in keeps the password stored.
TEST_F(CloudPageTest, ARememberedPasswordWithoutAutomaticSignInIsKept) {
  P2PAccountStore store(*app_);
  store.AddOrReplace(P2PAccount{"demo", "demo1234", true, false, true});
  ASSERT_TRUE(store.Save());
  CP2PDevicesListDlg& page = MakePage();
  EXPECT_EQ(ui::testing::GetCheck(page, IDC_P2P_REMEMBER), 1);
  EXPECT_EQ(ui::testing::GetCheck(page, IDC_P2P_AUTO), 0);
  EXPECT_EQ(ui::testing::GetText(page, IDC_P2P_PASSWORD), "demo1234");
  EXPECT_FALSE(page.IsSignInPending());
  ui::testing::Click(page, IDC_P2P_LOGIN);
  ASSERT_TRUE(SignedInWithTree());
  P2PAccountStore after(*app_);
  ASSERT_TRUE(after.Load());
  P2PAccount account;
  ASSERT_TRUE(after.Get(0, account));
  EXPECT_EQ(account, (P2PAccount{"demo", "demo1234", true, false, true}));
}

TEST_F(CloudPageTest, RefusedOrUnansweredSignInsShowTheirTextsAndTheFormStays) {
  CP2PDevicesListDlg& page = MakePage();
  ui::testing::Click(page, IDC_P2P_LOGIN);
  EXPECT_EQ(BoxTexts(), Texts{Msg("IDS_USERNAME_EMPTYE")});
  EXPECT_FALSE(page.IsSignInPending());
  TypeSignIn("demo", "wrong", false);
  ASSERT_TRUE(WaitFor([&] { return !page.IsSignInPending(); }));
  EXPECT_EQ(BoxTexts().back(), Msg("IDS_PSW_ERROR"));
  EXPECT_FALSE(page.IsSignedIn());
  EXPECT_TRUE(page.GetDlgItem(IDC_P2P_LOGIN)->IsWindowVisible());
  cloudsim::Faults silent;
  silent.silent = true;
  service_->SetFaults(silent);
  ui::testing::Click(page, IDC_P2P_LOGIN);
  ASSERT_TRUE(WaitFor([&] { return !page.IsSignInPending(); }, 15s));
  EXPECT_EQ(BoxTexts().back(), Msg("IDS_NET_UNABLECONNECTION"));
  EXPECT_FALSE(page.IsSignedIn());
}

// A service that answers the sign-in with a status no sign-in has (200): the
// page shows the refusal and takes the next sign-in, which the real service
// then accepts.
TEST_F(CloudPageTest, ASignInAnsweredWithAnUnknownStatusIsRefusedAndTheFormWorksAgain) {
  test_support::LoginAnswerStandIn standIn(200);
  AppConfig& config = app_->Config();
  const std::string realService(platform::sys::FieldText(config.CloudServer, sizeof config.CloudServer));
  platform::sys::CopyToField(config.CloudServer, sizeof config.CloudServer, standIn.Server());
  CP2PDevicesListDlg& page = MakePage();
  TypeSignIn("demo", "demo1234", false);
  ASSERT_TRUE(WaitFor([&] { return !page.IsSignInPending(); }));
  EXPECT_EQ(standIn.Proofs(), 1);
  ASSERT_FALSE(BoxTexts().empty());
  EXPECT_EQ(BoxTexts().back(), Msg("IDS_PSW_ERROR"));
  EXPECT_FALSE(page.IsSignedIn());
  EXPECT_TRUE(page.GetDlgItem(IDC_P2P_LOGIN)->IsWindowVisible());
  EXPECT_TRUE(page.GetDlgItem(IDC_P2P_USER)->IsWindowEnabled());
  platform::sys::CopyToField(config.CloudServer, sizeof config.CloudServer, realService);
  ui::testing::Click(page, IDC_P2P_LOGIN);
  EXPECT_TRUE(page.IsSignInPending());
  ASSERT_TRUE(SignedInWithTree());
}

TEST_F(CloudPageTest, ADoubleClickedDevicePlaysInTheSelectedWindowUntilItIsClosed) {
  MakePage();
  TypeSignIn("demo", "demo1234", false);
  ASSERT_TRUE(SignedInWithTree());
  grid_.SelectWindow(1);
  AtItem("Front door", ui::NM_DBLCLK);
  CPlayWindow& window = *grid_.GetPlayWindow(1);
  ASSERT_NE(window.GetCloudDevice(), nullptr);
  ASSERT_TRUE(WaitFor([&] {
    ui::testing::Render(grid_);
    return window.VideoArea().HasFrame() && window.VideoArea().FramesShown() >= 2;
  }, 30s));
  EXPECT_EQ(window.VideoArea().GetText(), "");
  EXPECT_EQ(Items()[0], "Front door:5");
  ui::testing::SavePng(host_, "cloud-page-playing-en");
  window.SendMessage(ui::WM_COMMAND, ID_PLAY_CLOSE_PREVIEW, 0);
  EXPECT_EQ(Items()[0], "Front door:4");
  ASSERT_TRUE(service_->WaitUntil([&] { return service_->Calls().empty(); }, 3s));
  EXPECT_EQ(service_->CommandsOf("145").size(), 1u);

  // A device that asks for an access password refuses the call.
  AtItem("Office", ui::NM_DBLCLK);
  ASSERT_TRUE(WaitFor([&] { return !BoxTexts().empty(); }));
  EXPECT_EQ(BoxTexts().back(), Msg("IDS_ACCESSPSW_ERROR"));
}

TEST_F(CloudPageTest, DevicesAreAddedRenamedAndDeletedThroughTheMenuAndTheDialogs) {
  MakePage();
  TypeSignIn("demo", "demo1234", false);
  ASSERT_TRUE(SignedInWithTree());
  Texts offered;
  ui::testing::ModalScript dialogs;
  dialogs.Answer(ui::IDCANCEL, [](ui::Dialog& d) {
    ui::testing::SetText(d, IDC_ADDP2P_NAME, "Spare");
    ui::testing::SetText(d, IDC_ADDP2P_DEVID, "CAM-0006");
    ui::testing::SetText(d, IDC_ADDP2P_ACCESSPSW, "any");
    ui::testing::Click(d, ui::IDOK);
  });
  Menu("", ID_P2PDEVS_ADDDEVICE, &offered);
  EXPECT_EQ(offered, Texts{std::to_string(ID_P2PDEVS_ADDDEVICE)});
  ASSERT_TRUE(WaitFor([&] { return ItemNamed("Spare") != 0; }));
  EXPECT_EQ(Items().back(), "Spare:7");
  auto inCloudTree = [&](const std::string& devid) -> std::string {
    const auto account = service_->Account("demo");
    for (const auto& device : account->devices) {
      if (device.devid == devid) return device.alias;
    }
    return "-";
  };
  EXPECT_EQ(inCloudTree("CAM-0006"), "Spare");
  // A wrong access password adds nothing.
  dialogs.Answer(ui::IDCANCEL, [](ui::Dialog& d) {
    ui::testing::SetText(d, IDC_ADDP2P_NAME, "Locked");
    ui::testing::SetText(d, IDC_ADDP2P_DEVID, "CAM-0007");
    ui::testing::SetText(d, IDC_ADDP2P_ACCESSPSW, "wrong");
    ui::testing::Click(d, ui::IDOK);
  });
  Menu("", ID_P2PDEVS_ADDDEVICE);
  ui::testing::Pump(800);
  EXPECT_EQ(ItemNamed("Locked"), 0);
  EXPECT_EQ(inCloudTree("CAM-0007"), "-");

  // Rename: the cloud's alias and the node's text.
  offered.clear();
  dialogs.Answer(ui::IDCANCEL, [](ui::Dialog& d) {
    EXPECT_EQ(ui::testing::GetText(d, IDC_P2PNAME_EDIT), "Garage");
    ui::testing::SetText(d, IDC_P2PNAME_EDIT, "Car port");
    ui::testing::Click(d, ui::IDOK);
  });
  Menu("Garage", ID_P2PDEVS_MODIFYDEVICE, &offered);
  EXPECT_EQ(offered, (Texts{std::to_string(ID_P2PDEVS_DELDEVICE), std::to_string(ID_P2PDEVS_MODIFYDEVICE)}));
  EXPECT_NE(ItemNamed("Car port"), 0);
  ASSERT_TRUE(service_->WaitUntil([&] { return inCloudTree("CAM-0003") == "Car port"; }, 3s));

  // Delete, answered after another node was selected: its own device goes.
  Menu("Car port", ID_P2PDEVS_DELDEVICE);
  Menu("Front door", 0);  // another node becomes the current one
  ASSERT_TRUE(WaitFor([&] { return ItemNamed("Car port") == 0; }));
  EXPECT_NE(ItemNamed("Front door"), 0);
  EXPECT_EQ(devices_.FindByDevID("CAM-0003"), nullptr);
  EXPECT_EQ(inCloudTree("CAM-0003"), "-");
  EXPECT_NE(devices_.FindByDevID("CAM-0001"), nullptr);
}

// A delete that could not be sent (the session ended under the page) says so
// and waits for no answer: the answer to the next delete removes its own
// device, not the one of the failed send.
TEST_F(CloudPageTest, ADeleteThatCouldNotBeSentWaitsForNoAnswer) {
  MakePage();
  TypeSignIn("demo", "demo1234", false);
  ASSERT_TRUE(SignedInWithTree());
  wkzLogOut();
  Menu("Garage", ID_P2PDEVS_DELDEVICE);
  EXPECT_EQ(BoxTexts(), Texts{Msg("IDS_NET_DISCONNECTION")});
  ASSERT_TRUE(service_->WaitUntil([&] { return service_->Sessions() == 0; }, 3s));
  // Signed in again behind the page's back: the library signs in on a
  // thread of its own and can send once it has read the service's answer,
  // which it reports as status 0 (the page, which did not ask, ignores it).
  std::atomic<bool> signedIn{false};
  wkzInitModel(reinterpret_cast<intptr_t>(&signedIn), [](intptr_t user, int event, const char* text, int length) {
    if (event == 0) reinterpret_cast<std::atomic<bool>*>(user)->store(true);
    CP2PDevicesListDlg::OnCloudModelEvent(0, event, text, length);
  });
  ASSERT_EQ(wkzLogin("demo", "demo1234", service_->Server().c_str()), 1);
  ASSERT_TRUE(service_->WaitUntil([&] { return service_->Sessions() == 1; }, 5s));
  const bool answered = WaitFor([&] { return signedIn.load(); });
  wkzInitModel(0, &CP2PDevicesListDlg::OnCloudModelEvent);
  ASSERT_TRUE(answered);
  Menu("Office", ID_P2PDEVS_DELDEVICE);
  ASSERT_TRUE(WaitFor([&] { return ItemNamed("Office") == 0; }));
  EXPECT_NE(ItemNamed("Garage"), 0);
  EXPECT_NE(devices_.FindByDevID("CAM-0003"), nullptr);
  EXPECT_EQ(service_->CommandsOf("176").size(), 1u);
}

TEST_F(CloudPageTest, RegistrationSucceedsOnceAndTheSecondTimeTheAccountExists) {
  CP2PDevicesListDlg& page = MakePage();
  ui::testing::ModalScript dialogs;
  auto fill = [](ui::Dialog& d) {
    ui::testing::SetText(d, IDC_REG_USERNAME, "newbie");
    ui::testing::SetText(d, IDC_REG_PASSWORD, "secret1");
    ui::testing::SetText(d, IDC_REG_CONFIRM, "secret1");
    ui::testing::SetText(d, IDC_REG_EMAIL, "n@example.invalid");
    ui::testing::Click(d, IDC_REG_REGISTER);
  };
  dialogs.Answer(ui::IDCANCEL, fill);
  ui::testing::Click(page, IDC_P2P_REGISTER);
  ASSERT_TRUE(WaitFor([&] { return !page.IsRegistrationPending(); }));
  EXPECT_EQ(BoxTexts(), Texts{Msg("IDS_REGIST_SUCCESS")});
  EXPECT_TRUE(service_->Account("newbie").has_value());
  dialogs.Answer(ui::IDCANCEL, fill);
  ui::testing::Click(page, IDC_P2P_REGISTER);
  ASSERT_TRUE(WaitFor([&] { return !page.IsRegistrationPending(); }));
  EXPECT_EQ(BoxTexts().back(), Msg("IDS_USER_EXIST"));
}

TEST_F(CloudPageTest, SigningOutWhileDevicesPlayStopsThemAndEmptiesTreeAndMap) {
  CP2PDevicesListDlg& page = MakePage();
  TypeSignIn("demo", "demo1234", false);
  ASSERT_TRUE(SignedInWithTree());
  grid_.SelectWindow(0);
  AtItem("Front door", ui::NM_DBLCLK);
  grid_.SelectWindow(2);
  AtItem("CAM-0002", ui::NM_DBLCLK);
  ASSERT_TRUE(WaitFor([&] {
    ui::testing::Render(grid_);
    return grid_.GetPlayWindow(0)->VideoArea().HasFrame() && grid_.GetPlayWindow(2)->VideoArea().HasFrame();
  }, 30s));
  ui::testing::Click(page, IDC_P2P_LOGOUT);
  EXPECT_FALSE(grid_.GetPlayWindow(0)->Plays());
  EXPECT_FALSE(grid_.GetPlayWindow(2)->Plays());
  EXPECT_TRUE(Items().empty());
  EXPECT_EQ(devices_.FindByDevID("CAM-0001"), nullptr);
  EXPECT_TRUE(page.GetDlgItem(IDC_P2P_LOGIN)->IsWindowVisible());
  ASSERT_TRUE(service_->WaitUntil([&] { return service_->Calls().empty(); }, 3s));
}

// A call whose decoder cannot start: the window says the connection failed
// and the call is hung up, instead of showing "Connecting..." for good.
TEST_F(CloudPageTest, ADecoderThatCannotStartShowsTheFailureAndHangsUp) {
  MakePage();
  TypeSignIn("demo", "demo1234", false);
  ASSERT_TRUE(SignedInWithTree());
  grid_.SelectWindow(0);
  ASSERT_EQ(LumsettUninit(), LUMSETT_OK);  // the player library opens no decoder now
  AtItem("Front door", ui::NM_DBLCLK);
  CPlayWindow& window = *grid_.GetPlayWindow(0);
  const bool shown = WaitFor([&] { return window.VideoArea().GetText() == Msg("IDS_CONNECT_STATUS04"); });
  ASSERT_EQ(LumsettInit(), LUMSETT_OK);
  EXPECT_TRUE(shown) << window.VideoArea().GetText();
  ASSERT_NE(window.GetCloudDevice(), nullptr);
  EXPECT_FALSE(window.GetCloudDevice()->CallUp());
  ASSERT_TRUE(service_->WaitUntil([&] { return service_->Calls().empty(); }, 3s));
  EXPECT_EQ(service_->CommandsOf("145").size(), 1u);
}

// A session the service ends while signed in: the page returns to its form
// with the reason, the window that played a device shows the connection lost
// and holds no call, and signing in again lists and plays the devices anew.
TEST_F(CloudPageTest, ALostSessionShowsTheFormWithTheReasonAndSigningInAgainWorks) {
  CP2PDevicesListDlg& page = MakePage();
  TypeSignIn("demo", "demo1234", false);
  ASSERT_TRUE(SignedInWithTree());
  grid_.SelectWindow(0);
  AtItem("Front door", ui::NM_DBLCLK);
  CPlayWindow& window = *grid_.GetPlayWindow(0);
  auto playing = [&] {
    return WaitFor([&] {
      ui::testing::Render(grid_);
      return window.VideoArea().HasFrame() && window.VideoArea().GetText().empty();
    }, 30s);
  };
  ASSERT_TRUE(playing());
  service_->DropSessions();
  ASSERT_TRUE(WaitFor([&] { return !page.IsSignedIn(); }));
  EXPECT_EQ(BoxTexts(), Texts{Msg("IDS_NET_DISCONNECTION")});
  EXPECT_TRUE(page.GetDlgItem(IDC_P2P_LOGIN)->IsWindowVisible());
  EXPECT_FALSE(page.Tree().IsWindowVisible());
  EXPECT_TRUE(Items().empty());
  EXPECT_EQ(devices_.FindByDevID("CAM-0001"), nullptr);
  EXPECT_EQ(window.VideoArea().GetText(), Msg("IDS_CONNECT_STATUS02"));
  EXPECT_EQ(window.Title(), "Front door");
  ASSERT_NE(window.GetCloudDevice(), nullptr);
  EXPECT_FALSE(window.GetCloudDevice()->CallUp());
  EXPECT_FALSE(window.GetCloudDevice()->DecoderOpen());
  ui::testing::SavePng(host_, "cloud-page-session-lost-en");

  // The form kept the name and the password.
  ui::testing::Click(page, IDC_P2P_LOGIN);
  ASSERT_TRUE(SignedInWithTree());
  EXPECT_EQ(service_->CommandsOf("104").size(), 2u);
  AtItem("Front door", ui::NM_DBLCLK);
  ASSERT_NE(window.GetCloudDevice(), nullptr);
  EXPECT_EQ(window.GetCloudDevice(), devices_.FindByDevID("CAM-0001").get());
  ASSERT_TRUE(playing());
}

// Pictures of the sixteen windows' video areas, in the grid's coordinates,
// each a little inside its frame.
std::vector<ui::Rect> VideoAreas(CPlayFrame& grid) {
  std::vector<ui::Rect> areas;
  for (int k = 0; k < 16; ++k) {
    ui::Rect r = grid.GetPlayWindow(k)->VideoArea().GetWindowRect();
    grid.ScreenToClient(r);
    areas.push_back({r.left + 4, r.top + 4, r.right - 4, r.bottom - 4});
  }
  return areas;
}
int ChangedPixels(const ui::Bitmap& a, const ui::Bitmap& b, const ui::Rect& area) {
  int changed = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) changed += a.GetPixel(x, y) != b.GetPixel(x, y);
  }
  return changed;
}

// Sixteen streams at once on a loaded machine: slower pictures, and a
// service that ends a session whose good-bye was lost (a flooded link drops
// datagrams) within seconds rather than half a minute.
class CloudPageSixteenTest : public CloudPageTest {
 protected:
  void Configure(cloudsim::CloudSimConfig& config) override {
    config.frameRate = 2;
    config.sessionTimeoutMs = 4000;
  }
};

// Sixteen cloud devices play at once in a sixteen-way split, and the account
// signs out while they play and while the devices' events keep arriving;
// again a few times. The sanitizers watch the frames racing the decoders'
// ends and the events racing the tree's emptying.
TEST_F(CloudPageSixteenTest, SixteenDevicesPlayAtOnceAndSigningOutWhileTheyPlayStopsThemAll) {
  CP2PDevicesListDlg& page = MakePage();
  page.MoveWindow(0, 0, 250, 420);
  grid_.SetSplitCount(16);
  ASSERT_EQ(grid_.GetSplitCount(), 16);
  // The devices' events, pushed all the time from another thread.
  std::atomic<bool> stopEvents{false};
  std::thread events([&] {
    for (int k = 0; !stopEvents; k = (k + 1) % 16) {
      if (k % 2 == 0) {
        service_->PushAlarm(SixteenId(k));
      } else {
        service_->PushInbandDesc(SixteenId(k));
      }
      std::this_thread::sleep_for(15ms);
    }
  });
  struct JoinEvents {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~JoinEvents() {
      stop = true;
      thread.join();
    }
  } joinEvents{stopEvents, events};

  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TypeSignIn(kSixteen, "sixteen16", false);
    ASSERT_TRUE(SignedInWithTree(16));
    for (int k = 0; k < 16; ++k) {
      grid_.SelectWindow(k);
      AtItem(SixteenName(k), ui::NM_DBLCLK);
      ASSERT_NE(grid_.GetPlayWindow(k)->GetCloudDevice(), nullptr) << k;
    }
    ASSERT_TRUE(WaitFor([&] {
      ui::testing::Render(grid_);
      for (int k = 0; k < 16; ++k) {
        if (!grid_.GetPlayWindow(k)->VideoArea().HasFrame()) return false;
      }
      return true;
    }, 60s));
    // Each window watches its own device, on a call of its own.
    EXPECT_TRUE(service_->WaitUntil([&] { return service_->Calls().size() == 16u; }, 5s));
    std::set<std::string> called;
    for (const auto& call : service_->Calls()) called.insert(call.devid);
    EXPECT_EQ(called.size(), 16u);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(grid_.GetPlayWindow(k)->GetCloudDevice()->GetDevID(), SixteenId(k));
    for (int k = 0; k < 16; ++k) EXPECT_EQ(Items()[k], SixteenName(k) + ":5");

    if (round == 0) {
      // Every cell moves between two renders: each shows its own stream.
      const std::vector<ui::Rect> areas = VideoAreas(grid_);
      const ui::Bitmap first = ui::testing::Render(grid_);
      std::vector<std::uint64_t> before;
      for (int k = 0; k < 16; ++k) before.push_back(grid_.GetPlayWindow(k)->VideoArea().ShownGeneration());
      ASSERT_TRUE(WaitFor([&] {
        for (int k = 0; k < 16; ++k) {
          if (grid_.GetPlayWindow(k)->VideoArea().ShownGeneration() <= before[k]) return false;
        }
        return true;
      }, 30s));
      const ui::Bitmap second = ui::testing::Render(grid_);
      for (int k = 0; k < 16; ++k) EXPECT_GT(ChangedPixels(first, second, areas[k]), 0) << "window " << k;
      ui::testing::SavePng(host_, "cloud-page-sixteen-playing-en");
    }

    // Out while the frames arrive: everything stops, tree and map empty.
    ui::testing::Click(page, IDC_P2P_LOGOUT);
    for (int k = 0; k < 16; ++k) {
      EXPECT_FALSE(grid_.GetPlayWindow(k)->Plays()) << k;
      EXPECT_EQ(grid_.GetPlayWindow(k)->GetCloudDevice(), nullptr) << k;
    }
    EXPECT_TRUE(Items().empty());
    for (int k = 0; k < 16; ++k) EXPECT_EQ(devices_.FindByDevID(SixteenId(k)), nullptr) << k;
    EXPECT_TRUE(page.GetDlgItem(IDC_P2P_LOGIN)->IsWindowVisible());
    ASSERT_TRUE(service_->WaitUntil([&] { return service_->Calls().empty(); }, 12s));
    ui::testing::Pump(100);  // what was under way when the account went
    EXPECT_TRUE(Items().empty());
  }
}

// The dialogs' checks, in order, each by its first failing field.
TEST_F(CloudPageTest, TheDialogsRefuseTheirFirstEmptyOrMismatchedField) {
  struct Case {
    const char* what;
    int dialog;  // 0 registration, 1 add, 2 rename
    Texts fields;
    std::string refusal;  // empty: accepted
  };
  const Case cases[] = {
      {"no user", 0, {"", "a", "a", "e"}, "IDS_USERNAME_EMPTYE"},
      {"no password", 0, {"u", "", "a", "e"}, "IDS_PASSWORD_EMPTYE"},
      {"no confirmation", 0, {"u", "a", "", "e"}, "IDS_CONFIRM_EMPTY"},
      {"confirmation differing in case", 0, {"u", "Secret", "secret", "e"}, "IDS_CONFIRMPSW_ERR"},
      {"no e-mail", 0, {"u", "a", "a", ""}, "IDS_EMAIL_EMPTY"},
      {"registration complete", 0, {"u", "a", "a", "e"}, ""},
      {"no name", 1, {"", "CAM-1", "p"}, "IDS_NAME_EMPTY"},
      {"no device id", 1, {"n", "", "p"}, "IDS_P2PID_EMPTY"},
      {"no access password", 1, {"n", "CAM-1", ""}, "IDS_ACCESSPSW_EMPTY"},
      {"add complete", 1, {"n", "CAM-1", "p"}, ""},
      {"rename emptied", 2, {""}, "IDS_NAME_EMPTY"},
      {"rename", 2, {"n"}, ""},
  };
  const int ids[3][4] = {{IDC_REG_USERNAME, IDC_REG_PASSWORD, IDC_REG_CONFIRM, IDC_REG_EMAIL},
                         {IDC_ADDP2P_NAME, IDC_ADDP2P_DEVID, IDC_ADDP2P_ACCESSPSW, 0},
                         {IDC_P2PNAME_EDIT, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui::testing::ModalScript dialogs;
    boxes_.reset();  // one script at a time: the old one's end uninstalls
    boxes_ = std::make_unique<ui::testing::MessageBoxScript>();
    bool ended = false;
    dialogs.Answer(ui::IDCANCEL, [&](ui::Dialog& d) {
      for (std::size_t i = 0; i < c.fields.size(); ++i) ui::testing::SetText(d, ids[c.dialog][i], c.fields[i]);
      ui::testing::Click(d, c.dialog == 0 ? IDC_REG_REGISTER : ui::IDOK);
      ended = d.HasEnded();
      if (!ended) d.EndDialog(ui::IDCANCEL);
    });
    int result = 0;
    if (c.dialog == 0) {
      CRegistP2PAccount dialog;
      result = dialog.DoModal();
    } else if (c.dialog == 1) {
      CAddP2PDeviceDlg dialog;
      result = dialog.DoModal();
    } else {
      CUpdateP2PDevNameDlg dialog;
      dialog.name = "old";
      result = dialog.DoModal();
    }
    EXPECT_EQ(ended, c.refusal.empty());
    EXPECT_EQ(result, c.refusal.empty() ? ui::IDOK : ui::IDCANCEL);
    EXPECT_EQ(BoxTexts(), c.refusal.empty() ? Texts{} : Texts{Msg(c.refusal.c_str())});
  }
}

TEST_F(CloudPageTest, TheRegistrationEditsTakeNoMoreThanTheirLimits) {
  ui::testing::ModalScript dialogs;
  dialogs.Answer(ui::IDCANCEL, [](ui::Dialog& d) {
    auto* user = dynamic_cast<ui::Edit*>(d.GetDlgItem(IDC_REG_USERNAME));
    auto* password = dynamic_cast<ui::Edit*>(d.GetDlgItem(IDC_REG_PASSWORD));
    ASSERT_NE(user, nullptr);
    ASSERT_NE(password, nullptr);
    user->SetFocus();
    user->TypeText(std::string(12, 'u'));
    password->SetFocus();
    password->TypeText(std::string(17, 'p'));
    EXPECT_EQ(d.GetDlgItemText(IDC_REG_USERNAME), std::string(10, 'u'));
    EXPECT_EQ(d.GetDlgItemText(IDC_REG_PASSWORD), std::string(15, 'p'));
    // The second button closes without a result.
    ui::testing::Click(d, IDC_REG_CANCEL);
  });
  CRegistP2PAccount dialog;
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
}

// What a person looks at: the dialogs in both languages.
TEST_F(CloudPageTest, DialogScreenshots) {
  for (int language : {LANG_ID_CHINESE, kEnglish, 1000}) {
    app_->SetLanguage(language);
    const std::string suffix = language == LANG_ID_CHINESE ? "-cn" : language == kEnglish ? "-en" : "-pt";
    ui::testing::ModalScript dialogs;
    for (const char* name : {"cloud-register-dialog", "cloud-add-device-dialog", "cloud-rename-dialog"}) {
      dialogs.Answer(ui::IDCANCEL, [name, suffix](ui::Dialog& d) { ui::testing::SavePng(d, name + suffix); });
    }
    RunTheThreeDialogs();
  }
}

// In English and Portuguese every text of the page, of its refusal of an
// empty user name and of its three dialogs is the language file's: no
// Chinese text stands in for one that is missing or built in.
TEST_F(CloudPageTest, InEnglishAndPortugueseThePageItsBoxesAndItsDialogsShowNoChinese) {
  for (const int language : {kEnglish, 1000}) {
    SCOPED_TRACE(language);
    app_->SetLanguage(language);
    CP2PDevicesListDlg& page = MakePage();
    EXPECT_EQ(ui::testing::CjkTexts(ui::testing::ShownTexts(page)), Texts{});
    boxes_.reset();
    boxes_ = std::make_unique<ui::testing::MessageBoxScript>();
    TypeSignIn("", "demo1234", false);
    ASSERT_EQ(boxes_->Asked().size(), 1u);
    EXPECT_EQ(boxes_->Asked()[0].text, Msg("IDS_USERNAME_EMPTYE"));
    EXPECT_EQ(boxes_->Asked()[0].caption, app_->GetString("SYS_STRING", "MB_CAPTION_TIPS"));
    EXPECT_EQ(ui::testing::CjkTexts({boxes_->Asked()[0].text, boxes_->Asked()[0].caption}), Texts{});
    EXPECT_FALSE(page.IsSignInPending());

    std::vector<Texts> shown;
    ui::testing::ModalScript dialogs;
    for (int i = 0; i < 3; ++i) {
      dialogs.Answer(ui::IDCANCEL, [&](ui::Dialog& d) { shown.push_back(ui::testing::ShownTexts(d)); });
    }
    RunTheThreeDialogs();
    ASSERT_EQ(shown.size(), 3u);
    for (const Texts& texts : shown) {
      EXPECT_GE(texts.size(), 3u);  // a caption, labels and buttons
      EXPECT_EQ(ui::testing::CjkTexts(texts), Texts{});
    }
    page_.reset();
  }
}

// The signed-out form in the left pane's 210 pixels, in every language:
// each control ends inside the pane with room to spare, and each label is
// as tall as its text, so no glyph loses its bottom.
TEST_F(CloudPageTest, TheSignInFormFitsTheLeftPaneAndItsLabelsShowWhole) {
  constexpr int kLeftPane = 210;
  const struct {
    int id;
    const char* tag;
  } languages[] = {{LANG_ID_CHINESE, "cn"}, {kEnglish, "en"}, {1000, "pt"}};
  for (const auto& language : languages) {
    SCOPED_TRACE(language.tag);
    app_->SetLanguage(language.id);
    CP2PDevicesListDlg& page = MakePage();
    page.MoveWindow(0, 0, kLeftPane, 420);
    ui::testing::Pump();
    for (int id : {IDC_P2P_USER_LABEL, IDC_P2P_USER, IDC_P2P_PASSWORD_LABEL, IDC_P2P_PASSWORD, IDC_P2P_AUTO,
                   IDC_P2P_REMEMBER, IDC_P2P_REGISTER, IDC_P2P_LOGIN}) {
      ui::Window* control = page.GetDlgItem(id);
      ASSERT_NE(control, nullptr) << id;
      ui::Rect r = control->GetWindowRect();
      page.ScreenToClient(r);
      EXPECT_GE(r.left, 0) << id;
      EXPECT_LE(r.right, kLeftPane - 3) << id << " runs into the pane's edge";
    }
    for (int id : {IDC_P2P_USER_LABEL, IDC_P2P_PASSWORD_LABEL}) {
      ui::Window* label = page.GetDlgItem(id);
      const std::string text = label->GetWindowText();
      ASSERT_FALSE(text.empty()) << id;
      ui::ClientDc dc(*label);
      dc.SelectFont(label->GetFont());
      const ui::Size extent = dc.GetTextExtent(text);
      EXPECT_GE(label->GetClientRect().Height(), extent.cy) << text << " is cut at its bottom";
      EXPECT_GE(label->GetClientRect().Width(), extent.cx) << text;
    }
    ui::testing::SavePng(page, std::string("cloud-page-form-") + language.tag);
    page_.reset();
  }
}

// The page in Chinese, signed out and signed in with a device playing (the
// English ones come from the sign-in and playing tests), and in both
// languages the tree's two context menus and the menu of the window that
// plays a cloud device.
TEST_F(CloudPageTest, PageScreenshots) {
  app_->SetLanguage(LANG_ID_CHINESE);
  CP2PDevicesListDlg& page = MakePage();
  ui::testing::SavePng(page, "cloud-page-signed-out-cn");
  TypeSignIn("demo", "demo1234", false);
  ASSERT_TRUE(SignedInWithTree());
  grid_.SelectWindow(0);
  AtItem("Front door", ui::NM_DBLCLK);
  ASSERT_TRUE(WaitFor([&] {
    ui::testing::Render(grid_);
    return grid_.GetPlayWindow(0)->VideoArea().HasFrame();
  }, 30s));
  ui::testing::SavePng(host_, "cloud-page-signed-in-cn");
  // The menus read their texts when they open.
  for (int language : {LANG_ID_CHINESE, kEnglish}) {
    app_->SetLanguage(language);
    const std::string suffix = language == LANG_ID_CHINESE ? "-cn.png" : "-en.png";
    for (const char* on : {"Garage", ""}) {
      ui::testing::MenuScript menu([&](ui::PopupMenu::Tracking& tracking) {
        const std::string name = std::string("cloud-menu-") + (on[0] == 0 ? "add" : "device") + suffix;
        tracking.Render().SavePng((fs::path(ui::testing::ShotsFolder()) / name).string());
        tracking.Dismiss();
      });
      if (on[0] == 0) {
        ui::Point point{100, 400};
        page.Tree().ClientToScreen(point);
        ui::SetCursorPos(point);
        ui::testing::FireNotify(page, IDC_P2P_TREE, ui::NM_RCLICK);
      } else {
        AtItem(on, ui::NM_RCLICK);
      }
      ui::testing::Pump();
    }
    // The menu of the window playing the device, its stream choice open.
    ui::testing::MenuScript windowMenu([&](ui::PopupMenu::Tracking& tracking) {
      const fs::path shots = ui::testing::ShotsFolder();
      tracking.Render().SavePng((shots / ("cloud-window-menu" + suffix)).string());
      ui::PopupMenu::Tracking* streams = tracking.OpenSubmenu(0);
      ASSERT_NE(streams, nullptr);
      EXPECT_EQ(streams->Menu().GetMenuState(ID_PLAY_SUB_STREAM, ui::MF_BYCOMMAND) & ui::MF_CHECKED, ui::MF_CHECKED);
      streams->Render().SavePng((shots / ("cloud-window-stream-menu" + suffix)).string());
      tracking.Dismiss();
    });
    CPlayWindow& window = *grid_.GetPlayWindow(0);
    ui::testing::Mouse(window.VideoArea(), ui::WM_RBUTTONDOWN, ui::Point{30, 30});
    ui::testing::Mouse(window.VideoArea(), ui::WM_RBUTTONUP, ui::Point{30, 30});
    ui::testing::Pump();
    EXPECT_EQ(windowMenu.Tracked(), 1);
  }
}

}  // namespace
