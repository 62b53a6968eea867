/*
 * Provides the application around the live-view tests: a temporary app root, services, a database,
 * simulated cameras and the windows of a grid. LiveViewEnvironment sets up the process-wide part
 * once. CameraFleet starts cameras and writes their rows, from which LoadRegistry then builds the
 * device nodes, so cameras are added before it is called. GridScene creates the windows, and its
 * StatusRouter takes device states from the callback by a posted message to the window, the tree
 * and the recorder. A scene has to end before the fleet whose channels it shows.
 */
#include "tests/client/video/VideoTestSupport.h"

#include <cstdlib>
#include <filesystem>

#include "client/controls/ArtResources.h"
#include "client/controls/MyMessageBox.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/app/AppQueues.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/DeviceNodes.h"
#include "client/devices/model/DevicePassword.h"
#include "client/devices/model/DeviceRecordRows.h"
#include "client/devices/stores/DriveMap.h"
#include "client/devices/base/LanguageIds.h"
#include "client/devices/files/RecordTree.h"
#include "client/devices/stores/StoreContext.h"
#include "client/devices/base/WindowMessages.h"
#include "client/video/grid/RecordMark.h"
#include "client/video/grid/SelectedPlayWindow.h"
#include "outside/kerrowin/Kerrowin.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/Encoding.h"
#include "platform/sys/TextLimit.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/outside/kerrowin/TestSupport.h"
#include "tests/platform/sys/TestSupport.h"
#include "tests/support/BuildPaths.h"

namespace video_test {
namespace fs = std::filesystem;

namespace {

// Empty until the environment's SetUp; the app root, the drive folders and the language files are
// all found through it.
fs::path g_root;

TestAppServices& Services() {
  // Made at first use, so it does not depend on the order in which the program's static objects
  // are constructed.
  static TestAppServices services;
  return services;
}

// The app root of the whole program, made before the first test.
class LiveViewEnvironment : public ::testing::Environment {
 public:
  // The steps build on each other: the root and the services come before the database, and the
  // operation log starts once the database is open. A failed assertion skips the rest.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vistrel-video-XXXXXX").string();
    // mkdtemp writes the real name over the six X in place, so pattern holds the folder's path
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    g_root = pattern;
    for (const char* shared : {"Skin", "lang", "Sound"}) {
      fs::create_directory_symlink(fs::path(test_support::kAppRoot) / shared, g_root / shared);
    }
    // Copied and not linked like the folders above, so that the tests write to a database of their
    // own.
    fs::copy_file(fs::path(test_support::kAppRoot) / "access", g_root / "access");
    fs::create_directories(g_root / "config");
    std::string items;
    for (const char letter : {'C', 'D'}) {
      // Drive C, for example, becomes drives/C under the root, and the same path goes into the map
      // file.
      fs::create_directories(DriveFolder(letter));
      items += std::string("<Item letter=\"") + letter + "\" path=\"" + DriveFolder(letter).string() + "\"/>\r\n";
    }
    // The bytes have to match the declared encoding; GB18030 contains GB2312.
    platform::sys::testing_support::WriteBytes(
        g_root / "config" / "drives.xml",
        *platform::sys::Gb18030FromUtf8("<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Drives>\r\n" + items +
                                        "</Drives>"));
    platform::sys::SetAppRoot(g_root);
    RegisterArtResources();
    Services().SetLanguage(1033);
    Services().ResetConfig();
    SetAppServices(&Services());
    SetProcessStoreContext(&Services());
    // Any database error fails the test that is running, even if the calling code ignores it.
    AppDatabase().SetErrorReporter([](const std::string& text) { ADD_FAILURE() << "database: " << text; });
    ASSERT_TRUE(OpenAppDatabase());
    // The operator is asked for at the time of the call, so a later change of operator is seen.
    g_OperationLog.SetOperatorSource([] { return GetAppServices().Operator(); });
    g_OperationLog.Preallocate(64);
    ASSERT_TRUE(g_OperationLog.Start());
    ASSERT_NE(KerrowinInit(), 0);
    KerrowinConfigure(2, -1, 1);
  }
  // Takes down what uses a thing before the thing itself: the operation log stops before the
  // database closes, and the services are withdrawn after both.
  void TearDown() override {
    DeleteOverlayObjects();
    KerrowinUninit();
    g_OperationLog.Stop();
    AppDatabase().Close();
    SetProcessStoreContext(nullptr);
    SetAppServices(nullptr);
    std::error_code ec;
    // Removes the links to the shared folders but not what they point to. With ec a failure does
    // not throw.
    fs::remove_all(g_root, ec);
  }
};

// Registered during static initialisation, before any test runs; the framework owns and deletes
// the object.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new LiveViewEnvironment);

// Goes by the window index that the channel itself keeps. The result can be null, and callers
// check for it.
CPlayWindow* WindowOf(CPlayFrame& grid, CIDevice* channel) {
  return channel != nullptr ? grid.GetPlayWindow(channel->GetPlayWndIndex()) : nullptr;
}

}  // namespace

// ---- the application ----

fs::path TestAppServices::AppRoot() const { return g_root; }

// Any id other than the Chinese and Portuguese ones selects the English file. The message boxes
// are pointed at the same language, so both change together.
void TestAppServices::SetLanguage(int languageId) {
  languageId_ = languageId;
  const char* file = languageId == LANG_ID_CHINESE      ? "Lang_CN.ini"
                     : languageId == LANG_ID_PORTUGUESE ? "Lang_Portuguese.ini"
                                                        : "Lang_EN.ini";
  language_.SetFile((g_root / "lang" / file).c_str());
  SetMessageBoxLanguage(&language_);
}

// Brings back the default configuration with a known capture folder and restarts the count of
// saves, so a test does not see what an earlier one changed.
void TestAppServices::ResetConfig() {
  config_ = AppConfig{};
  platform::sys::CopyToField(config_.Capture, sizeof config_.Capture, "C:\\VistrelPath\\Capture");
  saves = 0;
}

TestAppServices& App() { return Services(); }

fs::path DriveFolder(char letter) { return g_root / "drives" / std::string(1, letter); }

// Oldest entry first. A query that cannot be opened gives an empty list.
std::vector<std::string> LogDetails(int logSubType) {
  std::vector<std::string> details;
  DbRecordset rows = DbOpenRecordset("SELECT DETAIL FROM Log WHERE LogSubType = ? ORDER BY ID", {logSubType});
  for (; rows.IsOpen() && !rows.IsEOF(); rows.MoveNext()) details.push_back(DbGetString(rows.Field("DETAIL")));
  return details;
}

// Runs the query again at each poll, since an entry can reach the table later than the action
// behind it. A part of the text is enough for a match.
bool WaitForLog(int logSubType, const std::string& text, std::chrono::milliseconds timeout) {
  return ui::testing::WaitUntil(
      [&] {
        for (const std::string& detail : LogDetails(logSubType)) {
          if (detail.find(text) != std::string::npos) return true;
        }
        return false;
      },
      timeout);
}

// ---- stand-ins ----

void HostRecorder::ToggleFullScreen() {
  ++fullScreenToggles;
  if (grid != nullptr) grid->SetFullScreen(!grid->IsFullScreen());
}

// Starts or stops a recording, depending on the channel's state. Returns 0 for a null channel or a
// path that maps to no drive, and 1 otherwise, even if StartRecord did not succeed; the window's
// mark shows that difference. Calls with a null channel are counted in toggles too.
int Recorder::ToggleRecord(CIDevice* channel) {
  ++toggles;
  if (channel == nullptr) return 0;
  CPlayWindow* window = grid != nullptr ? WindowOf(*grid, channel) : nullptr;
  // Any state other than 0 counts as recording, including those the router sets while the
  // connection is down.
  if (channel->GetRecordState() != 0) {
    channel->StopRecord();
    if (window != nullptr) window->ShowStatus(kStateRecording, 0);
    return 1;
  }
  const CIDevice* camera = channel->GetParent();
  const std::string name = camera != nullptr ? camera->GetName() : std::string();
  const std::string folder =
      CameraRecordFolder(GetRecordDrive(), kRecordKindNormal, name, channel->GetIP(), channel->GetPort());
  const std::string stored = CameraRecordFile(folder, platform::sys::ProcessClock().LocalNow(), channel->GetIP(),
                                              channel->GetPort(), channel->GetChannelNo());
  // The name is built as a drive path and then mapped to a folder under the test root; files keeps
  // the mapped path, which a test can open.
  const auto file = MapDrivePath(stored);
  if (!file) return 0;
  files.push_back(file->string());
  // A PackaginTime of 10 is passed as 600.
  const int started = channel->StartRecord(file->string(), App().Config().PackaginTime * 60);
  if (window != nullptr) window->ShowStatus(kStateRecording, started == 1 ? 1 : 0);
  return 1;
}

// ---- cameras ----

camsim::CameraConfig SlowCamera(const std::string& name, std::uint32_t colour, int channels) {
  // Small pictures, a low frame rate and no sound keep the load down when many cameras run. The
  // plain background lets a test tell by its pixels which camera it sees.
  camsim::CameraConfig config = kerrowin_test::SmallCamera("127.0.0.1", channels);
  config.name = name;
  config.frameRate = 5;
  config.mainWidth = 320;
  config.mainHeight = 180;
  config.subWidth = 160;
  config.subHeight = 90;
  config.audio = false;
  config.background = colour;
  return config;
}

std::uint32_t FleetColour(int k) {
  static constexpr std::uint32_t kColours[16] = {
      0xC03030, 0x30C030, 0x3050D0, 0xC0C030, 0xC030C0, 0x30C0C0, 0xE08020, 0x8020E0,
      0x20E080, 0x802020, 0x208020, 0x202080, 0xE0E0E0, 0x606060, 0xE06090, 0x90E060,
  };
  // Colours repeat after 16 cameras: k = 17 gets the same as k = 1. The cast keeps the index in
  // range for a negative k too.
  return kColours[static_cast<unsigned>(k) % 16];
}

void CameraFleet::Start(int count, int channels, bool audio, const std::string& namePrefix) {
  for (int k = 0; k < count; ++k) {
    // Names count from 1 while k counts from 0: with the prefix "pop" camera 0 is called "pop1".
    camsim::CameraConfig config = SlowCamera(namePrefix + std::to_string(k + 1), FleetColour(k), channels);
    config.audio = audio;
    Add(std::move(config));
  }
}

// Starts the camera before writing its row, because the row needs the ports that the running
// camera reports. A failed assertion returns before cameras_ grows, so a half-made camera is not
// listed.
void CameraFleet::Add(camsim::CameraConfig config, int streamType) {
  TestCamera camera;
  // Read here because config is moved away on the next line.
  camera.colour = config.background.value_or(0);
  camera.sim = std::make_unique<camsim::Camera>(std::move(config));
  std::string error;
  ASSERT_TRUE(camera.sim->Start(&error)) << error;
  const camsim::CameraConfig& c = camera.sim->Config();
  const std::optional<std::string> password = ProtectLoginPsw("qelwo");
  ASSERT_TRUE(password.has_value());
  camera.devId = DbInsertAndGetKey(
      "INSERT INTO DevMng (AreaID, ServerName, DevIP, DevPort, HttpPort, nType, ChannelNum, DevModel, LoginName, "
      "LoginPsw) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {1, c.name, c.address, std::to_string(camera.sim->DevicePort()), std::to_string(camera.sim->HttpPort()),
       NODE_TYPE_CAMERA, c.channels, "camsim", "qelwo", *password});
  ASSERT_GT(camera.devId, 0);
  for (int channel = 1; channel <= c.channels; ++channel) {
    const int id = DbInsertAndGetKey(
        "INSERT INTO ChannelMng (DevID, ChNo, ChName, ChType, ProtocolType, StreamType) VALUES (?, ?, ?, ?, ?, ?)",
        {camera.devId, channel, "CH" + std::to_string(channel), 0, 0, streamType});
    ASSERT_GT(id, 0);
    // Kept in channel order, so channel c is found at index c - 1.
    camera.channelIds.push_back(id);
  }
  cameras_.push_back(std::move(camera));
}

// Builds the nodes from the database rows as they are now. Calling it again replaces the whole
// registry, so channel pointers fetched earlier must not be used afterwards.
void CameraFleet::LoadRegistry() {
  // The globals are cleared before the old registry is destroyed, so they do not point at a dead
  // one in between.
  SetRegistryGlobals(nullptr, nullptr);
  registry_.reset();
  registry_ = std::make_unique<CDeviceMng>();
  SetRegistryGlobals(registry_.get(), nullptr);
  for (const TestCamera& camera : cameras_) {
    DbRecordset row = DbOpenRecordset("SELECT * FROM DevMng WHERE DevID = ?", {camera.devId});
    ASSERT_TRUE(row.IsOpen() && !row.IsEOF());
    const std::optional<TDeviceRecord> record = CameraRecordFromRow(row, 1);
    ASSERT_TRUE(record.has_value());
    auto node = std::make_unique<CIPCamera>(*record);
    // Taken before the node is moved into the registry, which keeps it alive; the channels need it
    // as their parent.
    CIPCamera* cameraNode = node.get();
    ASSERT_EQ(registry_->AddDevice(std::move(node)), 1);
    DbRecordset channels = DbOpenRecordset("SELECT * FROM ChannelMng WHERE DevID = ? ORDER BY ChNo", {camera.devId});
    for (; channels.IsOpen() && !channels.IsEOF(); channels.MoveNext()) {
      auto channel = std::make_unique<CChannel>(ChannelRecordFromRow(channels, *cameraNode));
      channel->SetParent(cameraNode);
      ASSERT_EQ(registry_->AddDevice(std::move(channel)), 1);
    }
  }
}

// Cameras count from 0 and channels from 1, so Channel(2, 3) is the third channel of the third
// camera. LoadRegistry must have run; an index out of range throws.
CIDevice* CameraFleet::Channel(int k, int c) const {
  return registry_->FindChannelByID(
      cameras_.at(static_cast<std::size_t>(k)).channelIds.at(static_cast<std::size_t>(c - 1)));
}

int CameraFleet::RunningSessions(int k, int stream, int channel) const {
  int n = 0;
  for (const camsim::SessionRecord& s : cameras_.at(static_cast<std::size_t>(k)).sim->SessionLog()) {
    // The condition adds 1 for each match: a session that still runs, on this stream and this
    // channel.
    n += s.Running() && s.stream == stream && s.channel == channel;
  }
  return n;
}

int CameraFleet::SessionsSince(int k, std::size_t fromIndex) const {
  const auto log = cameras_.at(static_cast<std::size_t>(k)).sim->SessionLog();
  // With 7 entries and fromIndex 5 the result is 2. The comparison keeps the unsigned subtraction
  // from wrapping when fromIndex lies past the end.
  return log.size() > fromIndex ? static_cast<int>(log.size() - fromIndex) : 0;
}

std::size_t CameraFleet::LogSize(int k) const {
  return cameras_.at(static_cast<std::size_t>(k)).sim->SessionLog().size();
}

CameraFleet::~CameraFleet() {
  // Runs while registry_ still exists. The check leaves the globals alone if another registry has
  // been installed since.
  if (g_pDeviceMng == registry_.get()) SetRegistryGlobals(nullptr, nullptr);
}

// ---- status routing ----

namespace {

constexpr ui::UINT WM_ROUTE_STATUS = ui::WM_APP + 77;
// Atomic, so the static callback may read it from another thread while a router comes or goes.
std::atomic<ui::HWND> g_router{ui::kNoWindow};

}  // namespace

StatusRouter::StatusRouter(CPlayFrame& grid, TreeStates* tree, Recorder* recorder)
    : grid_(grid), tree_(tree), recorder_(recorder) {
  Create("", 0, {0, 0, 1, 1}, nullptr);
  // The handle is stored before the callback is registered, so the first status already finds its
  // window.
  g_router.store(GetSafeHwnd());
  SetDeviceStatusCallback(&StatusRouter::Callback);
}

StatusRouter::~StatusRouter() {
  // The callback goes first; a call that comes late then posts to no window instead of a destroyed
  // one.
  SetDeviceStatusCallback(nullptr);
  g_router.store(ui::kNoWindow);
}

// Only posts, so the caller is not held up and the windows are touched on their own thread. valueB
// travels as wParam and is the device's ID, code as lParam.
int StatusRouter::Callback(intptr_t, int code, intptr_t, intptr_t valueB) {
  ui::PostMessage(g_router.load(), WM_ROUTE_STATUS, valueB, code);
  return 0;
}

ui::LRESULT StatusRouter::WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
  if (message != WM_ROUTE_STATUS) return ui::Window::WindowProc(message, wParam, lParam);
  // Looked up by ID only now, because the device may have left the registry since the message was
  // posted.
  CIDevice* channel = g_pDeviceMng != nullptr ? g_pDeviceMng->FindDevice(static_cast<int>(wParam)) : nullptr;
  if (channel == nullptr) return 0;
  CPlayWindow* window = WindowOf(grid_, channel);
  auto tree = [&](int state, int flag) {
    if (tree_ != nullptr) tree_->SetChannelState(channel, state, flag);
  };
  switch (static_cast<int>(lParam)) {
    case KERROWIN_STATE_CONNECTED:
      // The channel may have been closed while the message waited.
      if (!channel->IsOpen()) break;
      tree(5, 1);
      if (window == nullptr) {
        channel->StopRecord();
      } else {
        window->ShowStatus(kStateConnected, 1);
        if (window->IsManualRecording() && recorder_ != nullptr) recorder_->ToggleRecord(channel);
      }
      break;
    case KERROWIN_STATE_CONNECTING:
      // Only a state other than 0 is changed, here and in the next two cases; otherwise an idle
      // channel would count as recording in ToggleRecord.
      if (channel->GetRecordState() != 0) channel->SetRecordState(1);
      if (channel->IsOpen() && window != nullptr) window->ShowStatus(kStateLost, 1);
      break;
    case KERROWIN_STATE_LOST:
      if (channel->GetRecordState() != 0) channel->SetRecordState(4);
      if (channel->IsOpen() && window != nullptr) window->ShowStatus(kStateReconnecting, 1);
      break;
    case KERROWIN_STATE_FAILED:
      if (channel->GetRecordState() != 0) channel->SetRecordState(3);
      if (window != nullptr) window->ShowStatus(kStateFailed, 1);
      break;
    case KERROWIN_EVENT_RECORD_STARTED:
      // Posted before a stop that was handled first: the recording is over.
      if (channel->GetRecordState() == 0) break;
      channel->SetRecordState(6);
      tree(6, 1);
      break;
    case KERROWIN_EVENT_RECORD_STOPPED:
      channel->SetRecordState(2);
      // The stop has to come before ToggleRecord below, which takes any state other than 0 for a
      // running recording and would stop it instead of starting the next file.
      channel->StopRecord();
      tree(6, 0);
      if (window != nullptr) window->ShowStatus(kStateRecording, 0);
      if (recorder_ != nullptr) recorder_->ToggleRecord(channel);
      break;
    default:
      break;
  }
  return 0;
}

// ---- the grid scene ----

namespace {
// Called from the initialiser of split, so the configuration holds the value before the
// constructor's body creates the grid.
int ConfigureSplit(int split) {
  App().Config().PreviewWndSpliter = split;
  return split;
}
}  // namespace

// Puts the grid above a play bar 35 pixels high: for 640 by 360 the host is 395 high and the bar
// starts at y 360. The grid gets its host, tree and recorder before it is created.
GridScene::GridScene(int splitCount, int width, int height) : split(ConfigureSplit(splitCount)) {
  CreateOverlayObjects();  // the main frame's creation makes them (after the Qt application)
  EXPECT_TRUE(host.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, width, height + 35}, nullptr));
  grid.SetLiveViewHost(&hostLinks);
  grid.SetChannelStateView(&tree);
  grid.SetRecordControl(&recorder);
  EXPECT_TRUE(grid.Create(&host));
  grid.MoveWindow(0, 0, width, height);
  grid.SetNormalRect({0, 0, width, height});
  grid.ShowWindow(ui::SW_SHOW);
  playbar.SetLiveViewHost(&hostLinks);
  EXPECT_TRUE(playbar.Create(&host));
  playbar.MoveWindow(0, height, width, 35);
  playbar.ShowWindow(ui::SW_SHOW);
  grid.SetPlaybar(&playbar);
  hostLinks.grid = &grid;
  recorder.grid = &grid;
  // Last, so that no status is routed before the windows it would touch exist.
  router = std::make_unique<StatusRouter>(grid, &tree, &recorder);
  ui::testing::Pump();
}

// The router goes first, so no status reaches a window that is being destroyed. The children go
// before their host, and the pump clears the messages left over.
GridScene::~GridScene() {
  router.reset();
  grid.DestroyWindow();
  playbar.DestroyWindow();
  host.DestroyWindow();
  ui::testing::Pump();
}

// The message opens the channel in whichever window is selected, so the selection comes first and
// stays changed afterwards. SendMessage returns when the grid has handled it.
void GridScene::OpenIn(int index, CIDevice* channel) {
  grid.SelectWindow(index);
  grid.SendMessage(WM_OPEN_IN_SELECTED, reinterpret_cast<ui::WPARAM>(channel), 0);
}

// Waits for a picture newer than the one shown at the call, so a frame already on display does not
// count. An index without a window gives false at once.
bool GridScene::WaitForPictures(int index, std::chrono::milliseconds timeout) {
  CPlayWindow* window = grid.GetPlayWindow(index);
  if (window == nullptr) return false;
  const std::uint64_t before = window->VideoArea().ShownGeneration();
  // The messages posted before a picture painted (the device states) are
  // handled before it counts, as they would be before the grid painted it.
  return ui::testing::WaitUntil(
      [&] {
        ui::testing::Render(grid);
        ui::testing::Pump();
        return window->VideoArea().HasFrame() && window->VideoArea().ShownGeneration() > before;
      },
      timeout);
}

ui::Bitmap GridScene::RenderGrid() { return ui::testing::Render(grid); }

// The index must name an existing window. The area's screen position is turned into grid
// coordinates, which fit the bitmap of RenderGrid.
ui::Rect GridScene::VideoRectInGrid(int index) {
  CPlayWindow* window = grid.GetPlayWindow(index);
  ui::Rect r = window->VideoArea().GetWindowRect();
  grid.ScreenToClient(r);
  return r;
}

// ---- pixels ----

int RedPixels(const ui::Bitmap& picture, const ui::Rect& area) {
  int n = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      const ui::COLORREF c = picture.GetPixel(x, y);
      if (c == ui::CLR_INVALID) continue;
      // The limits leave the cameras' own red out: 0xC03030 has no part above 192, so a picture in
      // that colour adds nothing.
      n += ui::GetRValue(c) > 200 && ui::GetGValue(c) < 60 && ui::GetBValue(c) < 60;
    }
  }
  return n;
}

std::string SaveShot(const ui::Bitmap& picture, const std::string& name) {
  const std::string path = (fs::path(ui::testing::ShotsFolder()) / (name + ".png")).string();
  picture.SavePng(path);
  return path;
}

}  // namespace video_test
