/*
 * Runs the preview grid: it builds 64 play windows once, lays out the first splitCount_ of them
 * and opens, swaps, maximises and closes what they show. Requests arrive as posted messages or
 * direct calls, select a window and hand the channel or cloud device to that CPlayWindow, which
 * does the playing. windows_ owns the windows, while table_ publishes the same pointers to the
 * draw hook on the library's threads, so a change of windows_ has to be mirrored in table_ in a
 * fixed order. A non-null windows_.back() is the sign that creation has finished, and the layout
 * and selection code tests it before touching a window.
 */
#include "client/video/grid/PlayFrame.h"

#include <algorithm>
#include <set>

#include "client/controls/hosts/LiveViewHost.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/base/GridLayout.h"
#include "client/devices/model/IDevice.h"
#include "client/devices/stores/LayoutStore.h"
#include "client/devices/model/P2PDeviceMng.h"
#include "client/devices/base/WindowMessages.h"
#include "client/video/DialogTemplates.h"
#include "client/video/grid/DrawFrameRect.h"
#include "client/video/grid/RecordMark.h"
#include "client/video/grid/SelectedPlayWindow.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dc.h"

namespace {

// Relayout and WindowIndexFromPoint both pass these margins to LayoutPreviewGrid; were they to
// differ, a point would be matched against cells other than those on the screen.
constexpr int kMargins[4] = {2, 2, 2, 2};
// The largest entry equals kPlayWindowCount. The cell arrays and the loops up to splitCount_ rely
// on that, so a larger split needs more windows first.
constexpr int kSplitCounts[] = {1, 4, 9, 10, 13, 16, 25, 36, 49, 64};

bool ValidIndex(int index) { return index >= 0 && index < kPlayWindowCount; }

ui::Rect Shrunk(const ui::Rect& r, int left, int top, int right, int bottom) {
  return ui::Rect{r.left + left, r.top + top, r.right - right, r.bottom - bottom};
}

}  // namespace

bool IsSplitCount(int n) {
  return std::find(std::begin(kSplitCounts), std::end(kSplitCounts), n) != std::end(kSplitCounts);
}

const ui::DialogTemplate& PlayFrameTemplate() {
  static const ui::DialogTemplate kTemplate =
      PlainDialogTemplate(IDD_PLAY_FRAME, "IDD_PLAY_FRAME", {0, 0, 400, 300}, ui::WS_CHILD | ui::WS_CLIPCHILDREN);
  return kTemplate;
}

std::atomic<const CPlayFrame*> CPlayFrame::drawnGrid_{nullptr};

// The configured split is taken only when it is a known count; a value such as 7 falls back to 4.
// SaveLayout writes the same setting back. The leave handler lets the full-screen host end full
// screen through SetFullScreen, so both ways out share one path.
CPlayFrame::CPlayFrame() : CLiveChildDialog(PlayFrameTemplate()) {
  const int configured = GetAppServices().Config().PreviewWndSpliter;
  splitCount_ = IsSplitCount(configured) ? configured : 4;
  fullScreenHost_.SetLeaveHandler([this] { SetFullScreen(false); });
  SetClassBackground(ui::Brush::Solid(kGridBackground));
}

// The window is destroyed here, while the members still exist and a virtual call still reaches
// this class's OnDestroy; in a base destructor it would not.
CPlayFrame::~CPlayFrame() { DestroyWindow(); }

bool CPlayFrame::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // Remembered now because SetFullScreen moves the grid under another parent and needs this one to
  // come back.
  normalParent_ = GetParent();
  MapMessage(WM_DROP_CHANNEL, &CPlayFrame::OnDropChannel);
  MapMessage(WM_DROP_P2PDEVICE, &CPlayFrame::OnDropP2PDevice);
  MapMessage(WM_SET_SPLIT, &CPlayFrame::OnSetSplit);
  // Restoring, opening, talk and sound are served from the message queue, so a sender can post the
  // request and return before any connection is opened or closed.
  MapMessage(WM_RESTORE_LAYOUT, [this](ui::WPARAM, ui::LPARAM) {
    RestoreLayout();
    return ui::LRESULT{0};
  });
  MapMessage(WM_OPEN_IN_SELECTED, [this](ui::WPARAM object, ui::LPARAM kind) {
    OpenInSelectedWindow(object, static_cast<int>(kind));
    return ui::LRESULT{0};
  });
  MapMessage(WM_TOGGLE_TALK, [this](ui::WPARAM has, ui::LPARAM index) {
    ToggleExclusive(true, has != 0, static_cast<int>(index));
    return ui::LRESULT{0};
  });
  MapMessage(WM_TOGGLE_SOUND, [this](ui::WPARAM has, ui::LPARAM index) {
    ToggleExclusive(false, has != 0, static_cast<int>(index));
    return ui::LRESULT{0};
  });
  MapMessage(WM_SWITCH_STREAMS, &CPlayFrame::OnSwitchStreams);
  for (int i = 0; i < kPlayWindowCount; ++i) {
    auto window = std::make_unique<CPlayWindow>(*this);
    // The first window becomes the selected one, in step with selected_, which starts at 0.
    if (i == 0) InitSelectedPlayWindow(window.get());
    // Only the number is stored at this point: the window has no controls and no source yet.
    window->SetIndex(i, true);
    if (!window->Create(this)) return false;
    window->ShowWindow(ui::SW_SHOW);
    // Published only after Create has succeeded; the release store pairs with the acquire load in
    // DrawOnVideoCallback, so the hook sees a fully built window.
    table_[static_cast<std::size_t>(i)].store(window.get(), std::memory_order_release);
    windows_[static_cast<std::size_t>(i)] = std::move(window);
  }
  // Set after the table is filled. From here the draw hook can find this grid's windows.
  drawnGrid_.store(this, std::memory_order_release);
  Relayout(false);
  return true;
}

void CPlayFrame::OnDestroy() {
  // Every connection lets go of every window before the first window goes:
  // a draw hook of any connection may read any window of the table.
  for (auto& window : windows_) {
    if (window) window->ReleaseVideo();
  }
  const CPlayFrame* self = this;
  // Takes the pointer back only if it still names this grid; a grid created later has put itself
  // there and must stay.
  drawnGrid_.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  // The whole table is emptied before the first window is freed, so a hook that starts a search
  // now finds null slots instead of dying windows.
  for (auto& slot : table_) slot.store(nullptr, std::memory_order_release);
  for (auto& window : windows_) {
    // The shared selection must not keep pointing at a window that is about to be freed.
    if (window && GetSelectedPlayWindow() == window.get()) InitSelectedPlayWindow(nullptr);
    window.reset();
  }
  talk_ = sound_ = 0;
  talkIndex_ = soundIndex_ = -1;
  maximised_ = 0;
  ui::Dialog::OnDestroy();
}

ui::Window* CPlayFrame::GetDropWindow() const { return IsWindow() ? const_cast<CPlayFrame*>(this) : nullptr; }

CPlayWindow* CPlayFrame::GetPlayWindow(int index) {
  // Null for an index outside 0..63, and also for a slot that is still unfilled or is being
  // swapped, so callers check the result.
  return ValidIndex(index) ? table_[static_cast<std::size_t>(index)].load(std::memory_order_acquire) : nullptr;
}

const CPlayWindow* CPlayFrame::GetPlayWindow(int index) const {
  return ValidIndex(index) ? table_[static_cast<std::size_t>(index)].load(std::memory_order_acquire) : nullptr;
}

// ---- layout ----

ui::Rect CPlayFrame::GridArea() const {
  // In full screen the area comes from the screen size with its origin at 0,0, as the grid fills
  // the host; otherwise it is the client area.
  if (fullScreen_) {
    const ui::Rect screen = ui::GetScreenRect();
    return ui::Rect{0, 0, screen.Width(), screen.Height()};
  }
  return GetClientRect();
}

// For a client area of 800 by 600 this gives left 2, top 4, right 796, bottom 598, which leaves
// room for the selection frame around the window.
ui::Rect CPlayFrame::MaximisedRect() const { return Shrunk(GetClientRect(), 2, 4, 4, 2); }

// The frame follows the maximised window if there is one, else the selected cell. It depends on
// selected_, so code that moves the selection has to read the old rectangle before changing the
// index.
ui::Rect CPlayFrame::SelectionRect() const {
  if (maximised_) return MaximisedRect();
  const CPlayWindow* window = GetPlayWindow(selected_);
  return window != nullptr ? window->CellRect() : ui::Rect{};
}

void CPlayFrame::OnSize(ui::UINT type, int cx, int cy) {
  ui::Dialog::OnSize(type, cx, cy);
  // Size messages can arrive while the windows are still being created; the last one is made last,
  // so its presence means all can be laid out.
  if (windows_.back()) Relayout(false);
}

// Moves each visible window to its cell and stores the cell in it, even while one window is
// maximised, so that RestoreFromMaximised later finds cells that fit the current size. If the
// layout function refuses the area, everything stays as it was.
void CPlayFrame::Relayout(bool) {
  if (!windows_.back()) return;
  const ui::Rect area = GridArea();
  ui::Rect cells[kPlayWindowCount];
  if (!LayoutPreviewGrid(area.left, area.top, area.right, area.bottom, splitCount_, cells, kMargins)) return;
  for (int i = splitCount_; i < kPlayWindowCount; ++i) windows_[static_cast<std::size_t>(i)]->ShowWindow(ui::SW_HIDE);
  for (int i = 0; i < splitCount_; ++i) {
    CPlayWindow& window = *windows_[static_cast<std::size_t>(i)];
    window.MoveWindow(cells[i], false);
    window.SetCellRect(cells[i]);
    // While one window is maximised the others stay hidden; they get their new place but are not
    // shown.
    if (!maximised_) window.ShowWindow(ui::SW_SHOW);
  }
  if (maximised_) {
    if (CPlayWindow* window = GetPlayWindow(selected_)) {
      window->MoveWindow(Shrunk(GetClientRect(), 2, 2, 2, 2), false);
      window->ShowWindow(ui::SW_SHOW);
    }
  }
  Invalidate();
}

// Ends a maximised state, lays out the new split and selects window 0. The stream change is posted
// rather than done here, so the new layout is in place before connections are reopened. An unknown
// count changes nothing.
void CPlayFrame::SetSplitCount(int n) {
  if (!IsSplitCount(n) || !windows_.back()) return;
  SetRedraw(false);
  if (maximised_) {
    // Goes through the window, not straight to RestoreFromMaximised, because the window keeps a
    // maximised flag of its own that has to change together with the grid's.
    if (CPlayWindow* window = GetPlayWindow(selected_)) window->ToggleMaximise();
  }
  if (n == splitCount_) {
    SetRedraw(true);
    Invalidate();
    return;
  }
  const int old = splitCount_;
  splitCount_ = n;
  Relayout(true);
  // selected_ still names the old selection here, so this paints the frame out around that window
  // before window 0 takes over.
  DrawFrameRect(*this, SelectionRect(), kGridBackground);
  selected_ = 0;
  SetSelectedPlayWindow(GetPlayWindow(0));
  if (CPlayWindow* first = GetPlayWindow(0)) first->RefreshToolbar();
  SetRedraw(true);
  Invalidate();
  PostMessage(WM_SET_SPLIT, n, old);
}

// Chooses the stream for the new split. Going from 4 to 16 asks windows 0..3 for the sub stream,
// as only the old cells can have been showing; going from 16 to 4 asks windows 0..3, the ones that
// stay visible, for the main stream.
ui::LRESULT CPlayFrame::OnSetSplit(ui::WPARAM wParam, ui::LPARAM lParam) {
  const int n = static_cast<int>(wParam);
  // Clamped because the value arrives as a message parameter and becomes a loop limit over the 64
  // windows.
  const int old = static_cast<int>(std::clamp<ui::LPARAM>(lParam, 0, kPlayWindowCount));
  if (!IsSplitCount(n)) return 0;
  if (playbar_ != nullptr) playbar_->EnableWindow(false);
  if (n == 1 || n == 4) {
    PostMessage(WM_SWITCH_STREAMS, KERROWIN_STREAM_MAIN, n);
  } else {
    PostMessage(WM_SWITCH_STREAMS, KERROWIN_STREAM_SUB, old);
  }
  if (playbar_ != nullptr) playbar_->EnableWindow(true);
  return 0;
}

ui::LRESULT CPlayFrame::OnSwitchStreams(ui::WPARAM wParam, ui::LPARAM lParam) {
  if (wParam != KERROWIN_STREAM_MAIN && wParam != KERROWIN_STREAM_SUB) return 0;
  const int count = static_cast<int>(std::clamp<ui::LPARAM>(lParam, 0, kPlayWindowCount));
  // The split's stream rule is for channels: a cloud window keeps its call.
  for (int i = 0; i < count; ++i) {
    CPlayWindow* window = GetPlayWindow(i);
    // SwitchStream returns at once when the channel already has this type, so going from 9 to 16
    // does not restart channels that run on the sub stream.
    if (window != nullptr && window->GetChannel() != nullptr) window->SwitchStream(static_cast<int>(wParam));
  }
  return 0;
}

// ---- selection and painting ----

void CPlayFrame::InvalidateFrameEdges(const ui::Rect& r) {
  // Four strips, each 4 pixels thick, cover the frame's edges: a left edge at 100 gives the
  // columns 97 to 100. Only these are repainted, which spares the video inside.
  const ui::Rect strips[4] = {
      {r.left - 3, r.top - 3, r.right + 3, r.top + 1},
      {r.left - 3, r.bottom - 1, r.right + 3, r.bottom + 3},
      {r.left - 3, r.top - 3, r.left + 1, r.bottom + 3},
      {r.right - 1, r.top - 3, r.right + 3, r.bottom + 3},
  };
  for (const ui::Rect& strip : strips) InvalidateRect(&strip);
}

void CPlayFrame::SelectWindow(int index) {
  if (index < 0 || index >= splitCount_ || !windows_.back()) return;
  // With a window maximised the frame stays around the whole grid; only the index and the shared
  // selection change.
  if (maximised_) {
    DrawFrameRect(*this, MaximisedRect(), kSelectionFrame);
    InvalidateFrameEdges(MaximisedRect());
    selected_ = index;
    SetSelectedPlayWindow(GetPlayWindow(index));
    return;
  }
  // Read before selected_ changes, since SelectionRect would otherwise give the new cell and the
  // old frame would stay on the screen.
  const ui::Rect old = SelectionRect();
  DrawFrameRect(*this, old, kGridBackground);
  InvalidateFrameEdges(old);
  CPlayWindow* window = GetPlayWindow(index);
  DrawFrameRect(*this, window->CellRect(), kSelectionFrame);
  InvalidateFrameEdges(window->CellRect());
  SetSelectedPlayWindow(window);
  selected_ = index;
}

bool CPlayFrame::OnEraseBkgnd(ui::Dc& dc) {
  dc.FillSolidRect(GetClientRect(), kGridBackground);
  return true;
}

void CPlayFrame::OnPaint() {
  ui::PaintDc dc(*this);
  if (windows_.back()) DrawFrameRect(dc, SelectionRect(), kSelectionFrame);
}

// Returns -1 for a point outside the cells, including the gaps between them. While a window is
// maximised, any point in the grid belongs to the selected window, because the cells below are
// hidden.
int CPlayFrame::WindowIndexFromPoint(ui::Point screenPoint) const {
  if (!IsWindow()) return -1;
  ui::Point p = screenPoint;
  ScreenToClient(p);
  if (maximised_) return GetClientRect().Contains(p) ? selected_ : -1;
  const ui::Rect area = GridArea();
  ui::Rect cells[kPlayWindowCount];
  if (!LayoutPreviewGrid(area.left, area.top, area.right, area.bottom, splitCount_, cells, kMargins)) return -1;
  for (int i = 0; i < splitCount_; ++i) {
    if (cells[i].Contains(p)) return i;
  }
  return -1;
}

// ---- maximise ----

void CPlayFrame::LayoutMaximised(CPlayWindow& window) {
  // selected_ is not set here, yet Relayout and WindowIndexFromPoint take the maximised window
  // from it, so the window must already be selected. On a double click the first press has done
  // that in OnLButtonDown.
  SetRedraw(false);
  maximised_ = 1;
  window.MoveWindow(MaximisedRect());
  window.ShowWindow(ui::SW_SHOW);
  for (auto& other : windows_) {
    if (other.get() != &window) other->ShowWindow(ui::SW_HIDE);
  }
  DrawFrameRect(*this, MaximisedRect(), kSelectionFrame);
  SetRedraw(true);
  Invalidate();
}

// Puts the windows back by the cell rectangles stored in them, without computing the layout again;
// Relayout keeps those current while a window is maximised.
void CPlayFrame::RestoreFromMaximised(CPlayWindow& window) {
  maximised_ = 0;
  selected_ = window.GetIndex();
  SetSelectedPlayWindow(&window);
  for (auto& each : windows_) each->ShowWindow(ui::SW_HIDE);
  for (int i = 0; i < splitCount_; ++i) {
    CPlayWindow& each = *windows_[static_cast<std::size_t>(i)];
    each.MoveWindow(each.CellRect(), true);
    each.ShowWindow(ui::SW_SHOW);
  }
  Invalidate();
}

// ---- opening, swapping, talk and sound ----

void CPlayFrame::OpenInSelectedWindow(std::intptr_t object, int kind) {
  // Kind 1 carries a cloud device and kind 0 a channel; other kinds are ignored. A tree node that
  // is not a channel is ignored as well.
  if (kind == 1) {
    OpenCloudDevice(reinterpret_cast<CP2PDevice*>(object));
    return;
  }
  if (kind != 0) return;
  auto* channel = reinterpret_cast<CIDevice*>(object);
  if (channel == nullptr || !channel->IsChannel()) return;
  OpenChannel(channel);
}

ui::LRESULT CPlayFrame::OnDropChannel(ui::WPARAM wParam, ui::LPARAM lParam) {
  // The drop was posted: the node may have gone meanwhile, and the index
  // comes from the drag source.
  if (lParam < 0 || lParam >= splitCount_) return 0;
  // The address is looked up in the device manager before it is used as an object, so a node
  // deleted since the drop is never dereferenced.
  if (g_pDeviceMng == nullptr || !g_pDeviceMng->IsRegisteredChannel(reinterpret_cast<const void*>(wParam))) return 0;
  SelectWindow(static_cast<int>(lParam));
  OpenChannel(reinterpret_cast<CIDevice*>(wParam));
  return 0;
}

ui::LRESULT CPlayFrame::OnDropP2PDevice(ui::WPARAM wParam, ui::LPARAM lParam) {
  // Posted like a channel drop: the device may have been deleted meanwhile.
  if (lParam < 0 || lParam >= splitCount_ || g_pP2PDeviceMng == nullptr) return 0;
  // The shared pointer keeps the device alive until OpenCloudDevice has returned.
  const std::shared_ptr<CP2PDevice> device = g_pP2PDeviceMng->Find(reinterpret_cast<const CP2PDevice*>(wParam));
  if (device == nullptr) return 0;
  SelectWindow(static_cast<int>(lParam));
  OpenCloudDevice(device.get());
  return 0;
}

// A device is shown in one window at a time: the window that has it hangs up first, even if it is
// the target itself. A channel in the target is closed before the call begins.
void CPlayFrame::OpenCloudDevice(CP2PDevice* device) {
  if (device == nullptr || !windows_.back()) return;
  for (auto& window : windows_) {
    if (window->GetCloudDevice() == device) {
      window->StopP2PPreview();
      break;
    }
  }
  CPlayWindow* target = GetPlayWindow(selected_);
  if (target == nullptr) return;
  if (target->GetChannel() != nullptr) target->StopPreview();
  target->StartP2PPreview(device);
}

void CPlayFrame::OpenChannel(CIDevice* channel) {
  if (!windows_.back()) return;
  // An open channel may be showing in another window, which has to let go of it. One that is open
  // without a window stays open, and StartPreview then only attaches to it.
  if (channel->IsOpen()) {
    for (auto& window : windows_) {
      if (window->GetChannel() == channel) {
        window->StopPreview();
        break;
      }
    }
  }
  CPlayWindow* target = GetPlayWindow(selected_);
  if (target == nullptr) return;
  // A cloud device shown there hangs up before the channel takes its place.
  if (target->GetCloudDevice() != nullptr) target->StopP2PPreview();
  // Has to come before StartPreview, which opens the connection. Splits 1 and 4 get the main
  // stream, 9 and above the sub stream; only the object changes, not the database.
  channel->SetStreamType(splitCount_ > 4 ? KERROWIN_STREAM_SUB : KERROWIN_STREAM_MAIN);
  target->StartPreview(channel);
}

// Unlike OpenChannel this neither selects the window nor chooses a stream by the split. It returns
// 0 for a bad index, for id 0 and for an unknown channel.
int CPlayFrame::OpenChannelInWindow(int channelId, int windowIndex) {
  CPlayWindow* target = GetPlayWindow(windowIndex);
  if (target == nullptr || channelId == 0 || g_pDeviceMng == nullptr) return 0;
  CIDevice* channel = g_pDeviceMng->FindChannelByID(channelId);
  if (channel == nullptr) return 0;
  if (channel->IsOpen()) {
    for (auto& window : windows_) {
      if (window->GetChannel() == channel) {
        window->StopPreview();
        break;
      }
    }
  }
  target->StartPreview(channel);
  return target->Plays() ? 1 : 0;
}

// Exchanges two windows together with their places, so each video keeps running in its own window.
// The order matters: hooks off, slots emptied, windows moved, owners swapped, slots filled, and
// only then SetIndex, which registers the channel hooks again.
void CPlayFrame::SwapWindows(int from, int to) {
  if (from == to || !ValidIndex(from) || !ValidIndex(to) || !windows_.back()) return;
  std::unique_ptr<CPlayWindow>& a = windows_[static_cast<std::size_t>(from)];
  std::unique_ptr<CPlayWindow>& b = windows_[static_cast<std::size_t>(to)];
  a->DetachDrawCallback();
  b->DetachDrawCallback();
  // Both rectangles are copied before either window changes, as the second move needs the first
  // window's old cell.
  const ui::Rect ra = a->CellRect();
  const ui::Rect rb = b->CellRect();
  table_[static_cast<std::size_t>(from)].store(nullptr, std::memory_order_release);
  table_[static_cast<std::size_t>(to)].store(nullptr, std::memory_order_release);
  a->MoveWindow(rb);
  b->MoveWindow(ra);
  a->SetCellRect(rb);
  b->SetCellRect(ra);
  std::swap(a, b);  // windows_[to] is the one that was at `from`
  table_[static_cast<std::size_t>(to)].store(b.get(), std::memory_order_release);
  table_[static_cast<std::size_t>(from)].store(a.get(), std::memory_order_release);
  b->SetIndex(to, false);
  a->SetIndex(from, false);
  // Talk and sound belong to the window, not to the cell. If window 2 has the sound and is dragged
  // to 5, soundIndex_ becomes 5; if it was in 5, it becomes 2.
  auto follow = [&](int& index) {
    if (index == from) {
      index = to;
    } else if (index == to) {
      index = from;
    }
  };
  follow(talkIndex_);
  follow(soundIndex_);
  // The selection goes with the dragged window to its new cell.
  SelectWindow(to);
}

// Keeps talk, and separately sound, with one window at most. If window 2 has the sound and window
// 5 asks, 2 is switched off, 5 is selected and soundIndex_ becomes 5. If 2 asks again with its
// flag set, it is switched off and nothing is switched on.
void CPlayFrame::ToggleExclusive(bool talk, bool requesterHasIt, int index) {
  int& flag = talk ? talk_ : sound_;
  int& current = talk ? talkIndex_ : soundIndex_;
  if (flag) {
    CPlayWindow* window = GetPlayWindow(current);
    // The holder may have closed its channel since; StopPreview clears the window's own flag but
    // not the grid's, so the grid's is cleared here in either case.
    if (window != nullptr && window->GetChannel() != nullptr) {
      if (talk) {
        window->SetTalk(false);
      } else {
        window->SetSound(false);
      }
    }
    flag = 0;
    current = -1;
  }
  if (requesterHasIt || index < 0 || index >= splitCount_) return;
  SelectWindow(index);
  CPlayWindow* window = GetPlayWindow(selected_);
  if (window == nullptr) return;
  const int result = talk ? window->SetTalk(true) : window->SetSound(true);
  // The grid records a holder only when the channel accepted; otherwise nobody has talk or sound.
  if (result == 1) {
    flag = 1;
    current = window->GetIndex();
  }
}

// ---- full screen ----

void CPlayFrame::SetFullScreen(bool on) {
  if (on == IsFullScreen() || !IsWindow()) return;
  if (on) {
    fullScreenHost_.ShowFullScreen();
    if (!fullScreenHost_.IsWindow()) return;
    // Set before the move below, because the resize runs Relayout, and GridArea has to answer with
    // the screen size by then.
    fullScreen_ = 1;
    SetParent(&fullScreenHost_);
    const ui::Rect screen = ui::GetScreenRect();
    MoveWindow(0, 0, screen.Width(), screen.Height());
  } else {
    fullScreen_ = 0;
    // The grid goes back to its own parent before the host is hidden; otherwise it would be hidden
    // along with it.
    if (normalParent_ != nullptr && normalParent_->IsWindow()) SetParent(normalParent_);
    if (fullScreenHost_.IsWindow()) fullScreenHost_.ShowWindow(ui::SW_HIDE);
    ShowWindow(ui::SW_RESTORE);
    MoveWindow(normalRect_);
  }
  if (ui::Window* parent = GetParent()) {
    // The grid's rectangle is turned into the parent's coordinates, and that part is redrawn at
    // once, not with the next paint message.
    ui::Rect mine = GetWindowRect();
    parent->ScreenToClient(mine);
    parent->RedrawWindow(&mine, ui::RDW_INVALIDATE | ui::RDW_ERASE | ui::RDW_UPDATENOW);
  }
}

// ---- layout file and closing ----

void CPlayFrame::SaveLayout() {
  LayoutStore& store = LayoutStore::GetInstance();
  AppServices& app = GetAppServices();
  // "Do not save the layout" of settings rebuilt after a damaged config.xml
  // is no choice of the operator's: the layout he saved stays.
  if (app.Config().PreviewWndSave == 0 && app.ConfigRebuilt()) return;
  // The old entries go first, so the store holds just what plays now.
  store.Clear();
  if (app.Config().PreviewWndSave == 0) return;
  int count = 0;
  for (int i = 0; i < kPlayWindowCount; ++i) {
    const CPlayWindow* window = GetPlayWindow(i);
    const CIDevice* channel = window != nullptr ? window->GetChannel() : nullptr;
    // Entries are numbered without gaps while the window index is kept: channels 12 and 30 in
    // windows 0 and 5 give {0, 0, 12} and {1, 5, 30}. A window with a cloud device has no channel
    // and is left out.
    if (channel != nullptr) store.Add(LayoutItem{count++, i, channel->GetID()});
  }
  if (count > 0) store.Save();
  app.Config().PreviewWndSpliter = splitCount_;
  app.SaveConfig();
}

void CPlayFrame::RestoreLayout() {
  LayoutStore& store = LayoutStore::GetInstance();
  if (!store.Load()) return;
  // A channel a window played before the restore (the run job's play-all
  // may come first) stays there: opening it again would end its connection
  // and the recording its schedule began on it.
  std::set<const CIDevice*> playing;
  // Collected once, before the loop, so that channels opened by the restore itself do not count as
  // already playing.
  for (const auto& window : windows_) {
    if (window && window->GetChannel() != nullptr) playing.insert(window->GetChannel());
  }
  const int count = store.GetCount();
  for (int k = 0; k < count; ++k) {
    LayoutItem item;
    if (!store.Get(k, item) || !ValidIndex(item.WndIndex)) continue;
    // An id that is no longer known gives null, which is never in the set; OpenChannelInWindow
    // then turns it down.
    if (!playing.empty() && g_pDeviceMng != nullptr && playing.count(g_pDeviceMng->FindChannelByID(item.ChannelID)) > 0)
      continue;
    OpenChannelInWindow(item.ChannelID, item.WndIndex);
  }
}

void CPlayFrame::CloseAll() {
  // Also works before the windows exist, as empty slots are skipped. A window holds a channel or a
  // cloud device, never both, so one branch is enough.
  for (auto& window : windows_) {
    if (!window) continue;
    if (window->GetChannel() != nullptr) {
      window->StopPreview();
    } else if (window->GetCloudDevice() != nullptr) {
      window->StopP2PPreview();
    }
  }
}

void CPlayFrame::CloseAllP2P() {
  for (auto& window : windows_) {
    if (window && window->GetCloudDevice() != nullptr) window->StopP2PPreview();
  }
}

void CPlayFrame::CloudSessionLost() {
  // The windows keep their device and show the loss as text; CloseAllP2P, in contrast, empties
  // them.
  for (auto& window : windows_) {
    if (window && window->GetCloudDevice() != nullptr) window->ShowCloudConnectionLost();
  }
}

void DrawOnVideoCallback(KerrowinHandle handle, KerrowinDrawSurface* surface, intptr_t id) {
  // Id 0 must be refused: SyncMark stores 0 as the uid of a window without a source, so it would
  // match an empty window.
  if (handle == 0 || surface == nullptr || id == 0) return;
  const CPlayFrame* frame = CPlayFrame::drawnGrid_.load(std::memory_order_acquire);
  if (frame == nullptr) return;
  for (const auto& slot : frame->table_) {
    const CPlayWindow* window = slot.load(std::memory_order_acquire);
    // The uid is compared through the window's atomic, as channel_ and cloud_ belong to the
    // user-interface thread. The first match gets the mark and ends the search.
    if (window != nullptr && window->markUid_.load(std::memory_order_acquire) == id) {
      DrawRecordMark(*window, *surface);
      return;
    }
  }
}
