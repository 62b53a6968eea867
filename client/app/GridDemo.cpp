/*
 * Registers every camera from a LAN search as a device node with one channel node, then opens
 * those channels in a grid window and runs the message loop until it ends. The device nodes belong
 * to a registry local to the run, and the grid is handed plain pointers to them. Nested blocks set
 * the teardown order: the window goes first, then the overlay objects, then the registry, and the
 * device library last.
 */
#include "client/app/GridDemo.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "client/controls/ArtResources.h"
#include "client/controls/LiveViewHost.h"
#include "client/devices/AppGlobals.h"
#include "client/devices/AppServices.h"
#include "client/devices/DefaultDeviceLogin.h"
#include "client/devices/DeviceMng.h"
#include "client/devices/DeviceNodes.h"
#include "client/devices/IniFile.h"
#include "client/devices/LanguageChoice.h"
#include "client/devices/NodeUid.h"
#include "client/devices/WindowMessages.h"
#include "client/video/grid/PlayFrame.h"
#include "client/video/grid/Playbar.h"
#include "client/video/grid/RecordMark.h"
#include "outside/kerrowin/Kerrowin.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/SystemPath.h"
#include "platform/sys/TextLimit.h"
#include "platform/ui/Application.h"

namespace {

constexpr int kBarHeight = 35;

// The application services of the demo: the language chosen, the built-in
// settings, nobody signed in.
class DemoServices final : public AppServices {
 public:
  explicit DemoServices(int languageId) : languageId_(languageId) {
    language_.SetFile(platform::sys::AppPath(LanguageFileFor(languageId)).string().c_str());
  }
  int LanguageId() const override { return languageId_; }
  std::filesystem::path AppRoot() const override { return platform::sys::AppRoot(); }
  const CIniFile& Language() const override { return language_; }
  AppConfig& Config() override { return config_; }
  // Reports success without writing anything, so changed settings last only as long as this
  // object.
  bool SaveConfig(std::string* = nullptr) override { return true; }
  SignedInOperator Operator() const override { return {}; }

 private:
  int languageId_;
  CIniFile language_;
  AppConfig config_;
};

// The window that holds the grid and the split bar, and does for them what
// the main window will.
class GridWindow : public ui::Window, public CLiveViewHost {
 public:
  GridWindow() {
    // The message carries the new window count in its first parameter. SplitTarget() hands out
    // this same window.
    MapMessage(WM_SET_SPLIT, [this](ui::WPARAM count, ui::LPARAM) {
      grid.SetSplitCount(static_cast<int>(count));
      return ui::LRESULT{1};
    });
  }
  void ToggleFullScreen() override { grid.SetFullScreen(!grid.IsFullScreen()); }
  void ShowToast(int, std::string_view text) override {
    // A string_view need not end in a null character, so the length is passed as the precision.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  }
  void UpdatePreviewButtons() override {}
  ui::Window* SplitTarget() override { return this; }

  CPlayFrame grid;
  CPlaybar playbar;

 protected:
  // Both children get their host before they are created, and the grid learns of the bar only once
  // both exist. Returning -1 reports that creation failed.
  int OnCreate() override {
    grid.SetLiveViewHost(this);
    playbar.SetLiveViewHost(this);
    if (!grid.Create(this) || !playbar.Create(this)) return -1;
    grid.SetPlaybar(&playbar);
    grid.ShowWindow(ui::SW_SHOW);
    playbar.ShowWindow(ui::SW_SHOW);
    return ui::Window::OnCreate();
  }
  // The bar keeps its height and the grid takes the rest: a client height of 760 gives the grid
  // 725 and puts the bar at y = 725. Below 35 the grid's height stops at 0 instead of going
  // negative. In full screen the grid is only told its normal area, since moving it would pull it
  // out of full screen.
  void OnSize(ui::UINT type, int cx, int cy) override {
    ui::Window::OnSize(type, cx, cy);
    const ui::Rect area{0, 0, cx, std::max(0, cy - kBarHeight)};
    grid.SetNormalRect(area);
    if (!grid.IsFullScreen()) grid.MoveWindow(area);
    playbar.MoveWindow(0, area.bottom, cx, kBarHeight);
  }
  // Closes the grid's windows while they still exist, before the parent is destroyed.
  void OnClose() override {
    grid.CloseAll();
    DestroyWindow();
  }
};

// The smallest layout that holds the count: 5 gives 9, 0 gives 1, and anything above 64 gives 64.
int SplitFor(int count) {
  for (int split : {1, 4, 9, 16, 25, 36, 49, 64}) {
    if (count <= split) return split;
  }
  return 64;
}

}  // namespace

int RunGridDemo(const std::vector<LanSearchReply>& cameras, int languageId, int argc, char** argv) {
  ui::Application app(argc, argv);
  RegisterArtResources();
  DemoServices services(languageId);
  SetAppServices(&services);
  services.Config().PreviewWndSpliter = SplitFor(static_cast<int>(cameras.size()));
  if (!KerrowinInit()) {
    std::fprintf(stderr, "Vistrel: the device library did not start\n");
    return 1;
  }
  int status = 0;
  {
    CDeviceMng registry;
    SetRegistryGlobals(&registry, nullptr);
    const DefaultDeviceLogin login;
    std::vector<CIDevice*> channels;
    // A camera and its channel share this number and differ in Type; each still gets its own node
    // UID.
    int id = 0;
    for (const LanSearchReply& found : cameras) {
      TDeviceRecord camera;
      camera.Type = NODE_TYPE_CAMERA;
      camera.ID = ++id;
      camera.ChannelNum = found.Channels();
      platform::sys::CopyToField(camera.Name, sizeof camera.Name, found.Name());
      platform::sys::CopyToField(camera.IP, sizeof camera.IP, found.Address());
      // The search reply holds ports high byte first: bytes 1F 40 become 8000.
      camera.Port = static_cast<int>(LanSearchReply::GetBigEndian(found.devicePort));
      camera.HttpPort = static_cast<int>(LanSearchReply::GetBigEndian(found.httpPort));
      platform::sys::CopyToField(camera.LoginName, sizeof camera.LoginName, login.loginName);
      platform::sys::CopyToField(camera.LoginPsw, sizeof camera.LoginPsw, login.password);
      camera.Ext[EXT_NODE_UID] = NextNodeUID();
      auto cameraNode = std::make_unique<CIPCamera>(camera);
      // Taken before the move below, which leaves cameraNode null; the channel needs it as its
      // parent.
      CIPCamera* parent = cameraNode.get();
      registry.AddDevice(std::move(cameraNode));
      TDeviceRecord channel;
      channel.Type = NODE_TYPE_CHANNEL;
      channel.ID = id;
      channel.ChannelNo = 1;
      platform::sys::CopyToField(channel.Name, sizeof channel.Name, "CH1");
      channel.Ext[EXT_NODE_UID] = NextNodeUID();
      auto channelNode = std::make_unique<CChannel>(channel);
      channelNode->SetParent(parent);
      channels.push_back(channelNode.get());
      registry.AddDevice(std::move(channelNode));
    }
    CreateOverlayObjects();
    {
      GridWindow window;
      const ui::Rect work = ui::GetWorkArea();
      const int width = std::min(1280, work.Width());
      const int height = std::min(760, work.Height());
      if (!window.Create("Vistrel - live view", ui::WS_OVERLAPPEDWINDOW | ui::WS_VISIBLE,
                         {work.left, work.top, work.left + width, work.top + height}, nullptr)) {
        std::fprintf(stderr, "Vistrel: the window could not be made\n");
        status = 1;
      } else {
        ui::Application::SetMainWindow(&window);
        // Cameras beyond the grid's capacity stay registered but are not opened.
        const int shown = std::min(static_cast<int>(channels.size()), kPlayWindowCount);
        for (int i = 0; i < shown; ++i) {
          // Opening acts on the selected window, so each one is selected first.
          window.grid.SelectWindow(i);
          window.grid.OpenInSelectedWindow(reinterpret_cast<std::intptr_t>(channels[static_cast<std::size_t>(i)]), 0);
        }
        window.grid.SelectWindow(0);
        status = app.Run();
      }
    }
    DeleteOverlayObjects();
    // Clears the global pointer while the registry is still alive; it is destroyed at the end of
    // this block.
    SetRegistryGlobals(nullptr, nullptr);
  }
  KerrowinUninit();
  SetAppServices(nullptr);
  return status;
}
