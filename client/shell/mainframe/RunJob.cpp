/*
 * Runs a scripted job inside the live client, on the timers of a window that stays hidden. Start
 * arms a one-shot timer; its tick adds or moves the cameras and opens the channels, and when a
 * shots folder is set a second timer polls until video shows or the wait runs out. PlayAll fills
 * opened_, which AllPlaying reads both for the polling and for the exit code. Dialogs raised on
 * the way are answered by a modal hook that is in force only during the command that raises them.
 */
#include "client/shell/mainframe/RunJob.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/IDevice.h"
#include "client/devices/base/WindowMessages.h"
#include "client/manage/devices/AddDeviceDlg.h"
#include "client/manage/devices/DeviceInfoDlg.h"
#include "client/shell/ExitDlg.h"
#include "client/shell/mainframe/MainFrame.h"
#include "client/video/grid/PlayFrame.h"
#include "client/video/grid/PlayWindow.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"

namespace {

constexpr ui::UINT kStepTimer = 1;
constexpr ui::UINT kWaitTimer = 2;
constexpr ui::UINT kWaitStepMs = 200;

// The whole text must be the number. from_chars stops at the first character that is no digit, so
// "80a" yields 80 with `end` short of the text's end and is refused; "70000" parses but fails the
// range.
std::optional<int> PortOf(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) {
    return std::nullopt;
  }
  return value;
}

// The smallest split count that shows `count` windows.
int SplitFor(std::size_t count) {
  // Five windows get a split of 9, none get 1. Counts above 64 fall through to 64, the limit
  // PlayAll also cuts its channel list to.
  for (int split : {1, 4, 9, 16, 25, 36, 49, 64}) {
    if (count <= static_cast<std::size_t>(split)) return split;
  }
  return 64;
}

void PressButton(ui::Dialog& dialog, int id) {
  if (auto* button = dynamic_cast<ui::Button*>(dialog.GetDlgItem(id))) button->Click();
}

// Runs `act` with `hook` as the framework's modal hook, the one before put back after.
template <class Act>
void WithModalHook(ui::ModalHook hook, Act act) {
  // The hooks passed in capture their caller's locals by reference, so a hook must not stay
  // installed once `act` has returned.
  ui::ModalHook before = ui::GetModalHook();
  ui::SetModalHook(std::move(hook));
  act();
  ui::SetModalHook(std::move(before));
}

// Every node below `first` and its siblings that `wanted` accepts, in tree order.
template <class Wanted>
void CollectNodes(const CDeviceTree& tree, ui::TreeItem first, const Wanted& wanted, std::vector<CIDevice*>& nodes) {
  // Depth first, a node before its children. An item without a device is left out, but its
  // children are still visited.
  for (ui::TreeItem item = first; item != 0; item = tree.GetNextSiblingItem(item)) {
    CIDevice* node = tree.NodeOf(item);
    if (node != nullptr && wanted(*node)) nodes.push_back(node);
    CollectNodes(tree, tree.GetChildItem(item), wanted, nodes);
  }
}

}  // namespace

std::optional<RunJobCamera> ParseRunJobCamera(std::string_view text) {
  // Split from the right, so that the address may hold colons itself: "::1:8000:80" gives address
  // "::1", port 8000 and HTTP port 80.
  const std::size_t second = text.rfind(':');
  // A colon at position 0 has to be refused here, because `second - 1` below would wrap around and
  // search the whole text again.
  if (second == std::string_view::npos || second == 0) return std::nullopt;
  const std::size_t first = text.rfind(':', second - 1);
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  const std::optional<int> port = PortOf(text.substr(first + 1, second - first - 1));
  const std::optional<int> http = PortOf(text.substr(second + 1));
  if (!port || !http) return std::nullopt;
  return RunJobCamera{std::string(text.substr(0, first)), *port, *http};
}

RunJobDriver::RunJobDriver(CMainFrame& frame, RunJobOptions options) : frame_(frame), options_(std::move(options)) {}

RunJobDriver::~RunJobDriver() { DestroyWindow(); }

bool RunJobDriver::Start() {
  // A window that is never shown: only its timers are used.
  if (!Create("Vistrel run job", ui::WS_POPUP, {0, 0, 1, 1}, nullptr)) return false;
  // The steps run from the message loop, so Start returns before any of them has begun; true means
  // only that the job is scheduled.
  SetTimer(kStepTimer, 1);
  return true;
}

void RunJobDriver::OnTimer(ui::UINT id) {
  if (id == kStepTimer) {
    // Stopped before the steps, which can outlast its 1 ms period, so that the job cannot begin
    // twice.
    KillTimer(kStepTimer);
    AddCameras();
    if (options_.playAll) PlayAll();
    if (!options_.shots.empty()) {
      // The clock starts after the cameras are added and the channels opened, so that work does
      // not use up videoWait.
      waitStart_ = std::chrono::steady_clock::now();
      SetTimer(kWaitTimer, kWaitStepMs);
    }
    return;
  }
  if (id == kWaitTimer) {
    const bool late = std::chrono::steady_clock::now() - waitStart_ >= options_.videoWait;
    // With no channel opened AllPlaying is true at once, and the first tick goes on to the
    // pictures.
    if (AllPlaying(nullptr) || late) {
      // Must precede FinishWithShots: WriteShot processes events, and a further tick there would
      // start the ending a second time.
      KillTimer(kWaitTimer);
      FinishWithShots();
    }
    return;
  }
  ui::Window::OnTimer(id);
}

// A camera that cannot be added or moved is reported on standard error and the loop goes on;
// exitCode_ is not changed here.
void RunJobDriver::AddCameras() {
  CDeviceTree& tree = frame_.View().Tree();
  for (const RunJobCamera& camera : options_.addCameras) {
    // A camera at this address kept from an earlier run is the same camera;
    // it may have come back on other ports.
    std::vector<CIDevice*> kept;
    CollectNodes(
        tree, tree.GetRootItem(),
        [&](const CIDevice& node) { return node.IsCamera() && node.GetIP() == camera.address; }, kept);
    if (!kept.empty()) {
      CIDevice& node = *kept.front();
      // MoveCamera runs only when a port differs, so a kept camera that already matches opens no
      // dialog.
      if ((node.GetPort() != camera.port || node.GetHttpPort() != camera.httpPort) && !MoveCamera(node, camera)) {
        std::fprintf(stderr, "Vistrel: the camera %s could not be moved to port %d\n", camera.address.c_str(),
                     camera.port);
      }
      continue;
    }
    if (!AddCamera(camera)) {
      std::fprintf(stderr, "Vistrel: the camera %s:%d was not added\n", camera.address.c_str(), camera.port);
    }
  }
}

// The kept camera's ports changed through its property dialog, as an operator would.
bool RunJobDriver::MoveCamera(CIDevice& node, const RunJobCamera& camera) {
  CDeviceTree& tree = frame_.View().Tree();
  WithModalHook(
      [&](ui::ModalRequest& request) -> std::optional<ui::ModalAnswer> {
        // Modal requests other than the expected form, a message box for instance, are cancelled,
        // since nobody is there to answer them.
        if (request.kind != ui::ModalRequest::Kind::Dialog || request.templateId != IDD_DLG_DEVICEINFO ||
            request.dialog == nullptr) {
          return ui::ModalAnswer{ui::IDCANCEL, {}};
        }
        ui::Dialog& form = *request.dialog;
        form.SetDlgItemText(IDC_DEVINFO_PORT, std::to_string(camera.port));
        form.SetDlgItemText(IDC_DEVINFO_HTTPPORT, std::to_string(camera.httpPort));
        PressButton(form, ui::IDOK);
        return ui::ModalAnswer{ui::IDCANCEL, {}};
      },
      [&] { tree.OnTreeCommand(ID_DEVTREE_DEVPROPERTY, &node); });
  // Success is read from the node and not from the dialog, so a refused form counts as a failure.
  return node.GetPort() == camera.port && node.GetHttpPort() == camera.httpPort;
}

bool RunJobDriver::AddCamera(const RunJobCamera& camera) {
  CDeviceTree& tree = frame_.View().Tree();
  CIDevice* root = tree.NodeOf(tree.GetRootAreaItem());
  if (root == nullptr) return false;
  // Stays IDCANCEL when the command never brings up the add form, which makes that case a failure
  // too.
  int result = ui::IDCANCEL;
  const std::string name = "Camera " + camera.address;
  WithModalHook(
      [&](ui::ModalRequest& request) -> std::optional<ui::ModalAnswer> {
        if (request.kind != ui::ModalRequest::Kind::Dialog || request.templateId != IDD_DLG_ADDDEVICE ||
            request.dialog == nullptr) {
          return ui::ModalAnswer{ui::IDCANCEL, {}};
        }
        ui::Dialog& form = *request.dialog;
        form.SetDlgItemText(IDC_ADDDEV_NAME, name);
        form.SetDlgItemText(IDC_ADDDEV_IP, camera.address);
        form.SetDlgItemText(IDC_ADDDEV_PORT, std::to_string(camera.port));
        form.SetDlgItemText(IDC_ADDDEV_HTTPPORT, std::to_string(camera.httpPort));
        PressButton(form, ui::IDOK);
        // Taken from the form right after the press, because the hook's own answer is IDCANCEL in
        // every case and says nothing about the outcome.
        result = form.HasEnded() ? form.Result() : ui::IDCANCEL;
        return ui::ModalAnswer{ui::IDCANCEL, {}};
      },
      [&] { tree.OnTreeCommand(ID_DEVTREE_ADDDEVICE, root); });
  return result == ui::IDOK;
}

void RunJobDriver::PlayAll() {
  CDeviceTree& tree = frame_.View().Tree();
  std::vector<CIDevice*> channels;
  CollectNodes(tree, tree.GetRootItem(), [](const CIDevice& node) { return node.IsChannel(); }, channels);
  // Channels past the first 64 in tree order are neither opened nor waited for.
  if (channels.size() > 64) channels.resize(64);
  if (channels.empty()) return;
  CPlayFrame& grid = frame_.View().Grid();
  // A channel the saved layout already plays stays in its window, and a
  // window the layout filled keeps what it shows: opening a channel a
  // second time would end its first connection, and with it the recording
  // its schedule began there. When the layout shows every channel, its split
  // stays as well, since a new split may switch the windows' stream, which
  // opens them again.
  const bool laidOut = std::all_of(channels.begin(), channels.end(), [&](const CIDevice* channel) {
    const int index = channel->GetPlayWndIndex();
    return index >= 0 && index < grid.GetSplitCount();
  });
  // Sent, not posted: the new split has to be in place before the windows are examined below.
  if (!laidOut) frame_.SendMessage(WM_SET_SPLIT, SplitFor(channels.size()), 0);
  std::array<bool, kPlayWindowCount> taken{};
  for (int i = 0; i < kPlayWindowCount; ++i) {
    const CPlayWindow* window = grid.GetPlayWindow(i);
    taken[static_cast<std::size_t>(i)] =
        window != nullptr && (window->GetChannel() != nullptr || window->GetCloudDevice() != nullptr);
  }
  // Channel i prefers window i and otherwise takes the first free one. With channels A, B, C and C
  // already in window 0, A finds 0 taken and goes to 1, B then finds 1 taken and goes to 2, and C
  // is skipped. `free` need not move back, since entries of `taken` are only ever set in this
  // loop.
  std::size_t free = 0;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    // Recorded before the skips below, so a channel the layout already plays is waited for as
    // well, and one that finds no window is reported as silent.
    opened_.push_back(channels[i]);
    if (channels[i]->GetPlayWndIndex() >= 0) continue;
    std::size_t target = i;
    if (taken[target]) {
      while (free < taken.size() && taken[free]) ++free;
      if (free == taken.size()) continue;  // every window shows something
      target = free;
    }
    taken[target] = true;
    // Selected first, because the double-click opens the channel in the selected window.
    grid.SelectWindow(static_cast<int>(target));
    tree.OnItemDblClk(channels[i]);
  }
  grid.SelectWindow(0);
}

bool RunJobDriver::AllPlaying(std::vector<std::string>* silent) const {
  bool all = true;
  CPlayFrame& grid = frame_.View().Grid();
  // opened_ holds plain pointers into the device tree, so these nodes must stay alive until the
  // job has finished.
  for (CIDevice* channel : opened_) {
    const int index = channel->GetPlayWndIndex();
    CPlayWindow* window = index >= 0 ? grid.GetPlayWindow(index) : nullptr;
    // The window must name this channel in return; an index alone would also accept a window that
    // has since gone to another channel. The loop does not stop at the first failure, so `silent`
    // gets every such name.
    const bool shows = window != nullptr && window->GetChannel() == channel && window->VideoArea().FramesShown() > 0;
    if (!shows) {
      all = false;
      if (silent != nullptr) silent->push_back(channel->GetName());
    }
  }
  return all;
}

void RunJobDriver::FinishWithShots() {
  finished_ = true;
  std::vector<std::string> silent;
  // Set before the pictures are written, since WriteShot may raise it to 1 and a later assignment
  // would lose that.
  exitCode_ = AllPlaying(&silent) ? 0 : 1;
  for (const std::string& name : silent) std::fprintf(stderr, "Vistrel: no live video from %s\n", name.c_str());
  std::error_code ec;
  // The error is not examined here: without the folder the writes fail, and WriteShot reports them
  // and sets the exit code.
  std::filesystem::create_directories(options_.shots, ec);
  WriteShot("main-preview");
  PressPageButton(IDC_TOOLBAR_CONTROL_PANEL);
  WriteShot("main-control-panel");
  PressPageButton(IDC_TOOLBAR_PREVIEW);
  LeaveThroughExit();
}

void RunJobDriver::PressPageButton(int id) {
  // Sends the command a click would send, so the toolbar's own handler checks the button and
  // switches the page.
  if (CPngButton* button = frame_.View().ToolBar().Button(id)) ui::Window::SendCommandToParent(*button, ui::BN_CLICKED);
}

void RunJobDriver::WriteShot(const std::string& name) {
  // Lets pending events, such as the repaint after a page switch, be handled before the window is
  // pictured.
  ui::Application::ProcessEvents(50);
  // A picture the job writes, not art the program loads.
  const std::filesystem::path file = (options_.shots / name).replace_extension("png");
  if (ui::PrintWindow(frame_).SavePng(file.string())) {
    shotsWritten_.push_back(file.string());
    std::printf("Vistrel: wrote %s\n", file.c_str());
  } else {
    std::fprintf(stderr, "Vistrel: cannot write %s\n", file.c_str());
    exitCode_ = 1;
  }
}

// The close box's way out: the exit dialog with the operator's password.
void RunJobDriver::LeaveThroughExit() {
  WithModalHook(
      [this](ui::ModalRequest& request) -> std::optional<ui::ModalAnswer> {
        if (request.kind != ui::ModalRequest::Kind::Dialog || request.templateId != IDD_DLG_EXIT ||
            request.dialog == nullptr) {
          return ui::ModalAnswer{ui::IDCANCEL, {}};
        }
        request.dialog->SetDlgItemText(IDC_EXIT_PASSWORD, options_.exitPassword);
        PressButton(*request.dialog, ui::IDOK);
        return ui::ModalAnswer{ui::IDCANCEL, {}};
      },
      [this] { frame_.SendMessage(ui::WM_CLOSE, 0, 0); });
}
