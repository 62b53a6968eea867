/*
 * Runs the left pane: two tabs that switch between the device list and the cloud list, and a
 * toggle bar that opens the PTZ panel at the bottom. Two free functions work out the rectangles
 * from sizes alone, and Apply moves the windows to them. The toggle uses PlaceLeftPanePtz, while
 * creation and resizing use PlaceLeftPaneOnSize. ptzShown_ links these paths, and a rectangle
 * without width tells Apply to leave that window where it is.
 */
#include "client/shell/mainframe/LeftFrame.h"

#include <algorithm>

#include "client/devices/app/AppServices.h"
#include "client/video/DialogTemplates.h"
#include "data/ArtManifest.h"
#include "platform/ui/Dc.h"

namespace {

constexpr ui::COLORREF kLeftPaneBackground = 0xE8E8E8;
constexpr int kDefaultTabHeight = 28;
constexpr int kDefaultToggleHeight = 24;

}  // namespace

const ui::DialogTemplate& LeftFrameTemplate() {
  static const ui::DialogTemplate kTemplate =
      PlainDialogTemplate(IDD_LEFT_FRAME, "IDD_LEFT_FRAME", {0, 0, 140, 400}, ui::WS_CHILD | ui::WS_CLIPCHILDREN);
  return kTemplate;
}

const ui::DialogTemplate& DlgDevTemplate() {
  static const ui::DialogTemplate kTemplate =
      PlainDialogTemplate(IDD_DLG_DEV, "IDD_DLG_DEV", {0, 0, 140, 300}, ui::WS_CHILD | ui::WS_CLIPCHILDREN);
  return kTemplate;
}

CDlgDev::CDlgDev() : CLiveChildDialog(DlgDevTemplate()) {}

// The window is destroyed while tree_ and the rest of this class still exist, before the base
// destructors run.
CDlgDev::~CDlgDev() { DestroyWindow(); }

bool CDlgDev::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  tree_.CreateTree(IDC_DEVICE_TREE, this);
  const ui::Rect client = GetClientRect();
  // The dialog comes up even if the tree could not be created; the check here and in OnSize covers
  // that case.
  if (tree_.IsWindow()) tree_.MoveWindow(client);
  return true;
}

void CDlgDev::OnSize(ui::UINT type, int cx, int cy) {
  ui::Dialog::OnSize(type, cx, cy);
  if (tree_.IsWindow()) tree_.MoveWindow(0, 0, cx, cy);
}

// With a client of 210 by 600, tabs 28 high and a toggle 24 high, the list tab spans x 0 to 105,
// the cloud tab 106 to 210, the lists y 28 to 576 and the toggle 576 to 600. While the PTZ panel
// is shown, just the tabs are placed and the other rectangles stay unset.
LeftPanePlaces PlaceLeftPaneOnSize(const ui::Rect& client, ui::Size tab, int toggleHeight, bool ptzShown) {
  LeftPanePlaces places;
  const int half = client.Width() / 2;
  places.listTab = {client.left, client.top, client.left + half, client.top + tab.cy};
  places.cloudTab = {places.listTab.right + 1, client.top, client.right, client.top + tab.cy};
  if (!ptzShown) {
    places.toggle = {client.left, client.bottom - toggleHeight, client.right, client.bottom};
    places.lists = {client.left, places.listTab.bottom, client.right, places.toggle.top};
  }
  return places;
}

LeftPanePlaces PlaceLeftPanePtz(const ui::Rect& client, ui::Size tab, int toggleHeight, int ptzHeight,
                                bool ptzShown) {
  // Passing false fills in the toggle and the lists for the closed state; the block below replaces
  // them when the panel is open.
  LeftPanePlaces places = PlaceLeftPaneOnSize(client, tab, toggleHeight, false);
  if (ptzShown) {
    // Stacked upwards from the bottom: with a client 600 high and a panel of 200, the panel takes
    // y 400 to 600, the toggle 376 to 400 and the lists end at 376.
    places.ptz = {client.left, client.bottom - ptzHeight, client.right, client.bottom};
    places.toggle = {client.left, places.ptz.top - toggleHeight, client.right, places.ptz.top};
    places.lists = {client.left, places.listTab.bottom, client.right, places.toggle.top};
  }
  // In a pane too low for the panel the lists would end above their own top. With a client 150
  // high and the same panel the bottom would be -74; it is raised to the top, which gives a height
  // of zero.
  places.lists.bottom = std::max(places.lists.top, places.lists.bottom);
  return places;
}

CLeftFrame::CLeftFrame() : CLiveChildDialog(LeftFrameTemplate()) {}

CLeftFrame::~CLeftFrame() { DestroyWindow(); }

// The toggle is the last child created, and Apply tests for it, so size messages that come in
// before then move nothing. The first layout is the Apply call at the end, after the bitmaps have
// been loaded.
bool CLeftFrame::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  devices_.Create(this);
  devices_.ShowWindow(ui::SW_SHOW);
  cloud_.Create(this);
  cloud_.ShowWindow(ui::SW_HIDE);
  ptz_.Create(this);
  ptz_.ShowWindow(ui::SW_HIDE);

  const ui::DWORD style = ui::WS_CHILD | ui::WS_VISIBLE | ui::BS_OWNERDRAW;
  for (CBitButtonNL* tab : {&listTab_, &cloudTab_}) {
    tab->Create("", style, {0, 0, 100, kDefaultTabHeight}, this,
                tab == &listTab_ ? IDC_LEFT_TAB_LIST : IDC_LEFT_TAB_CLOUD);
    tab->LoadBitmaps(art::res::kBitmapTab, art::res::kBitmapTabChecked);
    tab->SetShowText(true).SetColors(ui::RGB(255, 255, 255), ui::RGB(255, 255, 255), ui::RGB(255, 255, 255));
  }
  toggle_.Create("", style, {0, 0, 100, kDefaultToggleHeight}, this, IDC_LEFT_PTZ_TOGGLE);
  toggle_.LoadBitmaps(art::res::kBitmapTitleBar);
  toggle_.SetShowText(true);
  listTab_.SetCheck(true);
  MapCommand(IDC_LEFT_TAB_LIST, [this] { OnListTab(); });
  MapCommand(IDC_LEFT_TAB_CLOUD, [this] { OnCloudTab(); });
  MapCommand(IDC_LEFT_PTZ_TOGGLE, [this] { OnPtzToggle(); });
  SetTexts();
  Apply(PlaceLeftPaneOnSize(GetClientRect(), TabSize(), ToggleHeight(), false));
  return true;
}

void CLeftFrame::SetTexts() {
  const AppServices& app = GetAppServices();
  listTab_.SetWindowText(app.GetString("IDD_LEFT_FRAME", "IDC_BUTTON_LIST"));
  cloudTab_.SetWindowText(app.GetString("IDD_LEFT_FRAME", "IDC_BUTTON_GROUP"));
  toggle_.SetWindowText(app.GetString("IDD_LEFT_FRAME", "IDC_BTN_PTZ"));
}

// The height comes from the tab's present client area; 28 stands in while there is no window or
// its height is zero, so the lists do not slide under the tabs.
ui::Size CLeftFrame::TabSize() const {
  const ui::Rect tab = listTab_.IsWindow() ? listTab_.GetClientRect() : ui::Rect{};
  return {tab.Width(), tab.Height() > 0 ? tab.Height() : kDefaultTabHeight};
}

int CLeftFrame::ToggleHeight() const {
  const int height = toggle_.IsWindow() ? toggle_.GetClientRect().Height() : 0;
  return height > 0 ? height : kDefaultToggleHeight;
}

void CLeftFrame::Apply(const LeftPanePlaces& places) {
  if (!toggle_.IsWindow()) return;
  listTab_.MoveWindow(places.listTab);
  cloudTab_.MoveWindow(places.cloudTab);
  listTabRect_ = places.listTab;
  cloudTabRect_ = places.cloudTab;
  // Both lists get the same rectangle, the hidden one too, so a tab switch needs no layout.
  if (places.lists.Width() > 0) {
    devices_.MoveWindow(places.lists);
    cloud_.MoveWindow(places.lists);
  }
  if (places.toggle.Width() > 0) toggle_.MoveWindow(places.toggle);
  if (places.ptz.Width() > 0) ptz_.MoveWindow(places.ptz);
}

// The two tabs are separate buttons, so each handler has to set one and clear the other. An open
// PTZ panel stays open across the switch.
void CLeftFrame::OnListTab() {
  listTab_.SetCheck(true);
  cloudTab_.SetCheck(false);
  devices_.ShowWindow(ui::SW_SHOW);
  cloud_.ShowWindow(ui::SW_HIDE);
  if (ptzShown_ != 0) ptz_.ShowWindow(ui::SW_SHOW);
}

void CLeftFrame::OnCloudTab() {
  listTab_.SetCheck(false);
  cloudTab_.SetCheck(true);
  devices_.ShowWindow(ui::SW_HIDE);
  cloud_.ShowWindow(ui::SW_SHOW);
  if (ptzShown_ != 0) ptz_.ShowWindow(ui::SW_SHOW);
}

void CLeftFrame::OnPtzToggle() {
  // Flipped first, because the placement and the visibility below both read the new state.
  ptzShown_ = ptzShown_ != 0 ? 0 : 1;
  // The panel's own window supplies the height. Closing does not resize it, as its rectangle is
  // then left unset, so the same height is there for the next opening.
  const int ptzHeight = ptz_.IsWindow() ? ptz_.GetWindowRect().Height() : 0;
  Apply(PlaceLeftPanePtz(GetClientRect(), TabSize(), ToggleHeight(), ptzHeight, ptzShown_ != 0));
  ptz_.ShowWindow(ptzShown_ != 0 ? ui::SW_SHOW : ui::SW_HIDE);
}

void CLeftFrame::OnSize(ui::UINT type, int cx, int cy) {
  ui::Dialog::OnSize(type, cx, cy);
  // While the PTZ panel is open this moves the tabs alone; the next toggle places the lists and
  // the bar again.
  Apply(PlaceLeftPaneOnSize(GetClientRect(), TabSize(), ToggleHeight(), ptzShown_ != 0));
}

bool CLeftFrame::OnEraseBkgnd(ui::Dc& dc) {
  dc.FillSolidRect(GetClientRect(), kLeftPaneBackground);
  return true;
}
