/*
 * Runs the cloud page: a sign-in form and, once signed in, a tree of the account's devices. The
 * library's event callback copies an event and posts it to the window, where OnModelEvent hands it
 * to the matching handler. Sign-in, registration, adds and deletes work in two steps: a pending
 * flag or list entry marks the command, and its answer clears the mark. Devices live in the global
 * device map while tree items hold raw addresses into it, which is why both are added and removed
 * in a fixed order.
 */
#include "client/manage/cloud/P2PDevicesListDlg.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "client/controls/DialogSupport.h"
#include "client/controls/MyMenu.h"
#include "client/controls/hosts/PreviewGridView.h"
#include "client/controls/WindowPieces.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/model/NodeUid.h"
#include "client/devices/stores/P2PAccountStore.h"
#include "client/devices/model/P2PDeviceMng.h"
#include "client/devices/stores/StoreContext.h"
#include "client/devices/base/WindowMessages.h"
#include "client/manage/cloud/AddP2PDeviceDlg.h"
#include "client/manage/cloud/CloudEventText.h"
#include "client/manage/cloud/RegistP2PAccount.h"
#include "client/manage/cloud/UpdateP2PDevNameDlg.h"
#include "platform/sys/TextLimit.h"
#include "platform/ui/Dc.h"

namespace {


// The text of a sign-in's failure code, which a registration ended by the
// same code shows too; nullptr for a code with no text.
const char* SignInFailureText(int status) {
  // Code 0 needs no text here: both result handlers treat it as success before they ask for a
  // failure text.
  switch (status) {
    case 1:
      return "IDS_PSW_ERROR";
    case 3:
      return "IDS_NET_UNABLECONNECTION";
    case 14:
      return "IDS_NET_DISCONNECTION";
    default:
      return nullptr;
  }
}
constexpr ui::COLORREF kListBackground = 0xFFFFFF;

// The page the cloud library's callbacks reach; no page: they do nothing.
std::atomic<ui::HWND> g_pageHandle{ui::kNoWindow};

// The controls of the sign-in face.
constexpr int kFormControls[] = {IDC_P2P_USER_LABEL, IDC_P2P_USER,  IDC_P2P_PASSWORD_LABEL, IDC_P2P_PASSWORD,
                                 IDC_P2P_AUTO,       IDC_P2P_REMEMBER, IDC_P2P_REGISTER,    IDC_P2P_LOGIN};

}  // namespace

const ui::DialogTemplate& P2PDevicesListTemplate() {
  using ui::ControlKind;
  static const ui::DialogTemplate kTemplate = [] {
    ui::DialogTemplate t;
    t.id = IDD_P2P_DEVICES_LIST;
    t.symbol = CP2PDevicesListDlg::kSection;
    t.place = {0, 0, 147, 286};
    t.style = ui::WS_CHILD | ui::WS_CLIPCHILDREN;
    // The form stands within the left pane's 210 pixels (140 units) with a
    // margin at its right; a label is as tall as a line of its font, so
    // that Chinese glyphs keep their bottoms.
    t.controls = {
        {ControlKind::Static, IDC_P2P_USER_LABEL, "IDC_STATIC_USERNAME", {2, 5, 40, 11}, ""},
        {ControlKind::ComboBox, IDC_P2P_USER, "", {44, 4, 92, 80}, "", ui::CBS_DROPDOWN},
        {ControlKind::Static, IDC_P2P_PASSWORD_LABEL, "IDC_STATIC_PSW", {2, 24, 40, 11}, ""},
        {ControlKind::Edit, IDC_P2P_PASSWORD, "", {44, 23, 92, 13}, "", ui::ES_AUTOHSCROLL | ui::ES_PASSWORD},
        // One line each, the pane's width: the English and Portuguese
        // texts are longer than half of it.
        {ControlKind::CheckBox, IDC_P2P_AUTO, "IDC_CHECK_AUTO", {2, 42, 134, 10}, ""},
        {ControlKind::CheckBox, IDC_P2P_REMEMBER, "IDC_CHECK_REMEBERPSW", {2, 55, 134, 10}, ""},
        // Within the left pane's 210 pixels.
        {ControlKind::PushButton, IDC_P2P_REGISTER, "IDC_BTN_REGEDIT", {40, 70, 46, 14}, ""},
        {ControlKind::DefPushButton, IDC_P2P_LOGIN, "IDC_BTN_LOGIN", {90, 70, 48, 14}, ""},
        {ControlKind::PushButton, IDC_P2P_LOGOUT, "IDC_BTN_LOGOUT", {1, 1, 145, 14}, ""},
        {ControlKind::TreeView, IDC_P2P_TREE, "", {1, 20, 145, 265}, "",
         ui::TVS_HASBUTTONS | ui::TVS_HASLINES | ui::TVS_LINESATROOT | ui::TVS_SHOWSELALWAYS},
    };
    // Positions count from 0 in the list above: 8 is the sign-out button and 9 the tree. A control
    // inserted before them has to move these numbers too, or a part of the sign-in form starts
    // hidden instead.
    t.controls[8].hidden = true;
    t.controls[9].hidden = true;
    return t;
  }();
  return kTemplate;
}

CP2PDevicesListDlg::CP2PDevicesListDlg()
    : ui::Dialog(P2PDevicesListTemplate()), accounts_(std::make_unique<P2PAccountStore>(ProcessStoreContext())) {}

CP2PDevicesListDlg::~CP2PDevicesListDlg() {
  // The handle is cleared first, so that callbacks arriving from here on find no page and return.
  // DestroyWindow then runs while the members, the subclassed tree among them, still exist.
  g_pageHandle = ui::kNoWindow;
  DestroyWindow();
}

void CP2PDevicesListDlg::SetPreviewGrid(CPreviewGridView* grid) {
  grid_ = grid;
  tree_.SetDropTarget(grid);
}

// ---- set-up ----

bool CP2PDevicesListDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  ApplyLanguageTexts(AppTextLookup());
  SubclassDlgItem(IDC_P2P_TREE, tree_);
  users_ = ui::Dialog::Item<ui::ComboBox>(IDC_P2P_USER);
  // Set before InitCloud registers the callbacks, since an event that finds no page handle is
  // dropped. Events are posted, so they wait in the queue while this method goes on to map their
  // handler.
  g_pageHandle = GetSafeHwnd();
  InitCloud();
  BuildTreeImageList();
  tree_.SetImageList(g_TreeImageList);
  tree_.ShowWindow(ui::SW_HIDE);
  if (ui::Window* logout = GetDlgItem(IDC_P2P_LOGOUT)) logout->ShowWindow(ui::SW_HIDE);

  MapMessage(WM_CLOUD_MODEL_EVENT, &CP2PDevicesListDlg::OnModelEvent);
  MapCommand(IDC_P2P_LOGIN, &CP2PDevicesListDlg::Login);
  MapCommand(IDC_P2P_LOGOUT, &CP2PDevicesListDlg::Logout);
  MapCommand(IDC_P2P_REGISTER, &CP2PDevicesListDlg::OnRegister);
  MapCommand(IDC_P2P_AUTO, &CP2PDevicesListDlg::OnAutoLoginClicked);
  MapCommand(IDC_P2P_REMEMBER, &CP2PDevicesListDlg::OnRememberPswClicked);
  MapCommand(IDC_P2P_USER, [this] { OnAccountSelChange(); }, ui::CBN_SELCHANGE);
  MapCommand(ID_P2PDEVS_ADDDEVICE, &CP2PDevicesListDlg::OnAddDevice);
  MapCommand(ID_P2PDEVS_DELDEVICE, &CP2PDevicesListDlg::OnDeleteDevice);
  MapCommand(ID_P2PDEVS_MODIFYDEVICE, &CP2PDevicesListDlg::OnRenameDevice);
  MapNotify(ui::NM_DBLCLK, IDC_P2P_TREE, [this](ui::NMHDR*, ui::LRESULT* result) {
    OnTreeDblClk();
    *result = 0;
  });
  MapNotify(ui::NM_RCLICK, IDC_P2P_TREE, [this](ui::NMHDR*, ui::LRESULT* result) {
    OnTreeRClick();
    *result = 0;
  });

  // Fills the combo box and the form's members; the UpdateData(false) after it then carries the
  // password and the check marks into the controls.
  LoadAccounts();
  UpdateData(false);
  return true;
}

void CP2PDevicesListDlg::InitCloud() {
  wkzInitModel(0, &CP2PDevicesListDlg::OnCloudModelEvent);
  // The page's address travels as the user value of the frame callback. The event callback ignores
  // its own first argument and finds the page through g_pageHandle.
  zy_InitVideo(reinterpret_cast<intptr_t>(this), &CP2PDevicesListDlg::OnCloudVideoFrame);
}

void CP2PDevicesListDlg::LoadAccounts() {
  if (users_ == nullptr) return;
  accounts_->Load();
  int selected = -1;
  for (int i = 0; i < accounts_->GetCount(); ++i) {
    P2PAccount account;
    if (!accounts_->Get(i, account)) continue;
    users_->AddString(account.name);
    if (account.isDefault) {
      // Several defaults: the last one wins.
      selected = i;
      // The stored flags, as choosing the account in the combo reads them;
      // automatic sign-in implies a remembered password.
      password_ = account.password;
      autoLogin_ = account.autologin ? 1 : 0;
      rememberPassword_ = account.remember || account.autologin ? 1 : 0;
    }
  }
  // Without a default account the first one is preselected with an empty password, so the user has
  // to type it.
  if (selected < 0 && users_->GetCount() > 0) {
    selected = 0;
    password_.clear();
  }
  if (selected >= 0) {
    users_->SetCurSel(selected);
    userName_ = users_->GetLBText(selected);
  }
}

void CP2PDevicesListDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_P2P_USER, userName_);
  ui::DDX_Text(dx, IDC_P2P_PASSWORD, password_);
  ui::DDX_Check(dx, IDC_P2P_AUTO, autoLogin_);
  ui::DDX_Check(dx, IDC_P2P_REMEMBER, rememberPassword_);
}

// ---- the form ----

void CP2PDevicesListDlg::OnAutoLoginClicked() {
  UpdateData(true);
  // This handler and the next keep one rule from both sides: automatic sign-in implies a
  // remembered password. Ticking automatic sign-in ticks the other box too, and unticking the
  // remembered password clears automatic sign-in.
  if (autoLogin_ && !rememberPassword_) {
    rememberPassword_ = 1;
    UpdateData(false);
  }
}

void CP2PDevicesListDlg::OnRememberPswClicked() {
  UpdateData(true);
  if (!rememberPassword_ && autoLogin_) {
    autoLogin_ = 0;
    UpdateData(false);
  }
}

void CP2PDevicesListDlg::OnAccountSelChange() {
  if (users_ == nullptr) return;
  UpdateData(false);
  const int index = users_->GetCurSel();
  P2PAccount account;
  if (index >= 0 && accounts_->Get(index, account)) {
    userName_ = account.name;
    if (account.remember) {
      rememberPassword_ = 1;
      password_ = account.password;
    }
  }
  // Choosing an account clears automatic sign-in even if the account was stored with it.
  // OnShowWindow therefore does not sign in with the new choice unless the box is ticked again.
  autoLogin_ = 0;
  UpdateData(false);
}

void CP2PDevicesListDlg::Login() {
  // OnShowWindow calls this as well as the button, so the form is read here and not in a click
  // handler.
  UpdateData(true);
  if (userName_.empty()) {
    ShowTipsMessage(this, "IDS_USERNAME_EMPTYE");
    return;
  }
  // One sign-in at a time: its result ends it.
  if (loginPending_) return;
  // The library keeps no more than these bytes of each text.
  const std::string user(platform::sys::CutUtf8(userName_, kCloudUserBytes));
  const std::string password(platform::sys::CutUtf8(password_, kCloudPasswordBytes));
  const std::string server(platform::sys::CutUtf8(GetAppServices().CloudServer(), kCloudServerBytes));
  loginPending_ = 1;  // before the send: a fast result finds it
  // The cut texts are named locals, so the pointers stay valid through the call. The members stay
  // uncut, and it is they that OnLoginResult stores with the account.
  wkzLogin(user.c_str(), password.c_str(), server.c_str());
}

void CP2PDevicesListDlg::OnRegister() {
  CRegistP2PAccount dialog(this);
  if (dialog.DoModal() != ui::IDOK) return;
  const std::string server(platform::sys::CutUtf8(GetAppServices().CloudServer(), kCloudServerBytes));
  // Set before the command goes out, as in Login. Registration and sign-in are answered with the
  // same codes, so this flag is what lets OnModelEvent pass an answer on to OnRegistrationResult.
  registerPending_ = 1;
  DoRegistrationUser(dialog.user.c_str(), dialog.password.c_str(), dialog.email.c_str(), server.c_str());
}

void CP2PDevicesListDlg::Logout() {
  // The grid closes its cloud pictures while the session and the device objects still exist; the
  // sign-out and the emptying of the device map come after it.
  if (grid_ != nullptr) grid_->CloseAllP2P();
  wkzLogOut();
  ForgetDevices();
  ShowLoginForm(true);
}

void CP2PDevicesListDlg::OnSessionLost() {
  // The calls went with the session: the windows say so and keep their
  // titles; the tree and the device map would only be stale.
  if (grid_ != nullptr) grid_->CloudSessionLost();
  ForgetDevices();
  ShowLoginForm(true);
  ShowTip(SignInFailureText(14));
}

void CP2PDevicesListDlg::ForgetDevices() {
  // The items go before their devices: their data names them.
  tree_.SetCurrentItem(0);
  tree_.DeleteAllItems();
  if (g_pP2PDeviceMng != nullptr) g_pP2PDeviceMng->RemoveAll();
  // Waiting commands belong to the session that ended. An answer that finds these lists empty is
  // ignored, whereas a leftover delete would take the first answer of the next session.
  pendingAdds_.clear();
  pendingDeletes_.clear();
}

void CP2PDevicesListDlg::ShowLoginForm(bool show) {
  // Changed before the size message below is posted, because OnSize reads it to decide whether
  // there is anything to lay out.
  signedIn_ = show ? 0 : 1;
  for (int id : kFormControls) {
    if (ui::Window* control = GetDlgItem(id)) control->ShowWindow(show ? ui::SW_SHOW : ui::SW_HIDE);
  }
  tree_.ShowWindow(show ? ui::SW_HIDE : ui::SW_SHOW);
  if (ui::Window* logout = GetDlgItem(IDC_P2P_LOGOUT)) logout->ShowWindow(show ? ui::SW_HIDE : ui::SW_SHOW);
  const ui::Rect client = GetClientRect();
  // Switching faces does not change the window's size, so this message carries the current client
  // size to OnSize. Without it the button and the tree would keep their old places, since OnSize
  // skips them while signed out.
  PostMessage(ui::WM_SIZE, 0, ui::MAKELPARAM(client.Width(), client.Height()));
}

void CP2PDevicesListDlg::OnSize(ui::UINT type, int cx, int cy) {
  ui::Dialog::OnSize(type, cx, cy);
  if (!signedIn_) return;  // the form keeps the template's arrangement
  ui::Window* logout = GetDlgItem(IDC_P2P_LOGOUT);
  if (logout == nullptr || !tree_.IsWindow()) return;
  const int buttonHeight = logout->GetWindowRect().Height();
  logout->MoveWindow(1, 1, std::max(0, cx - 2), buttonHeight);
  // Five pixels separate button and tree. In a client area of 210 by 400 with a button 21 high,
  // the button is 208 wide and the tree starts at 27 with a height of 400 - 27 - 1 = 372. The max
  // calls keep a tiny pane from giving negative sizes.
  const int top = 1 + buttonHeight + 5;
  tree_.MoveWindow(1, top, std::max(0, cx - 2), std::max(0, cy - top - 1));
}

void CP2PDevicesListDlg::OnShowWindow(bool show, ui::UINT status) {
  ui::Dialog::OnShowWindow(show, status);
  // May run on repeated showing: Login returns without sending while an earlier sign-in still
  // waits for its result.
  if (show && !signedIn_ && autoLogin_) Login();
}

void CP2PDevicesListDlg::OnClose() {
  wkzUnInitModel();
  ui::Dialog::OnClose();
}

bool CP2PDevicesListDlg::OnEraseBkgnd(ui::Dc& dc) {
  dc.FillSolidRect(GetClientRect(), kListBackground);
  return true;
}

void CP2PDevicesListDlg::ShowTip(const char* key) { ShowTipsMessage(this, key); }

// ---- the cloud's callbacks ----

void CP2PDevicesListDlg::OnCloudModelEvent(intptr_t, int event, const char* text, int length) {
  const ui::HWND page = g_pageHandle.load();
  if (page == ui::kNoWindow) return;
  // The handler runs later from the message queue, so the event gets its own copy of the text and
  // does not rely on the caller's buffer.
  auto copy = std::make_unique<CloudModelEvent>();
  copy->event = event;
  copy->text = CloudEventText(text, length);
  // The address is taken before the move below, which leaves `copy` empty. The payload owns the
  // event from then on; OnModelEvent reads it through wParam and does not free it.
  const auto address = reinterpret_cast<ui::WPARAM>(copy.get());
  ui::PostMessage(page, WM_CLOUD_MODEL_EVENT, address, 0, platform::msg::MakePayload(std::move(copy)));
}

int CP2PDevicesListDlg::OnCloudVideoFrame(intptr_t user, VideoFrameInfo* info) {
  // The user value is tested for zero and not otherwise used. The frame goes to the device map,
  // and 0 is the answer when there is no page, no frame or no map.
  if (user == 0 || info == nullptr || g_pageHandle.load() == ui::kNoWindow) return 0;
  CP2PDeviceMng* devices = g_pP2PDeviceMng;
  return devices != nullptr ? devices->FeedFrame(*info) : 0;
}

ui::LRESULT CP2PDevicesListDlg::OnModelEvent(ui::WPARAM wParam, ui::LPARAM) {
  const auto* posted = reinterpret_cast<const CloudModelEvent*>(wParam);
  if (posted == nullptr) return 0;
  const int event = posted->event;
  const std::string& text = posted->text;
  // Codes 0, 1, 3 and 14 can answer a sign-in or a registration, so the pending flags decide who
  // gets them. Code 14 with no sign-in waiting while signed in means the session is lost. If
  // neither flag is set and the page is signed out, these codes change nothing.
  switch (event) {
    case 0:
    case 1:
    case 3:
    case 14:
      // The sign-in first when both wait for the same code.
      if (loginPending_) {
        OnLoginResult(event);
      } else if (event == 14 && signedIn_) {
        OnSessionLost();
        break;
      }
      if (registerPending_) OnRegistrationResult(event);
      break;
    case 9:
      ShowTip("IDS_USER_EXIST");
      registerPending_ = 0;
      break;
    case DROVANE_EVENT_TREE_ITEM:
      if (!text.empty()) OnTreeItemEvent(text);
      break;
    case DROVANE_EVENT_ADD_DEV_RESULT:
      OnAddDevResultEvent(text);
      break;
    case DROVANE_EVENT_INVITE_STATUS:
      OnInviteStatusEvent(text);
      break;
    case DROVANE_EVENT_INVITE_PROGRESS:
      OnInviteProgressEvent(text);
      break;
    case DROVANE_EVENT_DELETE_RESULT:
      OnDeleteResultEvent(text);
      break;
    default:
      break;
  }
  return 0;
}

void CP2PDevicesListDlg::OnLoginResult(int status) {
  loginPending_ = 0;
  switch (status) {
    case 0: {
      // Sets signedIn_ before zy_GetItem is called at the end of this case; OnTreeItemEvent drops
      // tree items that arrive while it is 0.
      ShowLoginForm(false);
      P2PAccount account;
      account.name = userName_;
      account.remember = rememberPassword_ != 0;
      // The password goes into the record just when it is to be remembered; otherwise an empty one
      // is stored. The account also becomes a default, which LoadAccounts looks for when the page
      // is next set up.
      account.password = account.remember ? password_ : std::string();
      account.autologin = autoLogin_ != 0;
      account.isDefault = true;
      accounts_->AddOrReplace(account);
      accounts_->Save();
      // The exact search keeps a name that is already in the combo box from being listed twice
      // after another sign-in.
      if (users_ != nullptr && users_->FindStringExact(-1, account.name) < 0) users_->AddString(account.name);
      zy_GetItem();
      break;
    }
    default:
      // A code without a text ends the attempt silently. The flag is already cleared and the form
      // still shown, so the user can try again.
      if (const char* text = SignInFailureText(status)) ShowTip(text);
      break;
  }
}

void CP2PDevicesListDlg::OnRegistrationResult(int status) {
  registerPending_ = 0;
  switch (status) {
    case 0:
      ShowTip("IDS_REGIST_SUCCESS");
      break;
    default:
      if (const char* text = SignInFailureText(status)) ShowTip(text);
      break;
  }
}

// ---- devices ----

void CP2PDevicesListDlg::OnTreeItemEvent(const std::string& text) {
  if (!signedIn_) return;  // a list that arrives after the sign-out
  const std::optional<CloudTreeItem> item = ReadCloudTreeItem(text);
  if (!item) return;  // a folder
  P2PDeviceInfo info;
  // This id is drawn locally and serves the program's own lookups, such as the queue of waiting
  // deletes. Commands to the cloud name the device by devId instead.
  info.id = NextCloudNodeUID();
  info.alias = item->alias;
  info.devId = item->devId;
  info.status = item->status;
  info.treeItem = 0;
  AddCloudDevice(info);
}

void CP2PDevicesListDlg::AddCloudDevice(const P2PDeviceInfo& info) {
  if (g_pP2PDeviceMng == nullptr || !tree_.IsWindow()) return;
  auto device = std::make_shared<CP2PDevice>(info);
  // The map has to accept the device before the tree shows it: if it refuses, no item is made. The
  // tree item will hold a bare address, so after this method it is the map's shared pointer that
  // keeps the device alive.
  if (g_pP2PDeviceMng->Add(device) != 1) return;
  const int image = info.status != 0 ? kCloudImageOnline : kCloudImageOffline;
  const ui::TreeItem item = tree_.InsertItem(info.alias, image, image, ui::TVI_ROOT, ui::TVI_LAST);
  // Device and item point at each other from here on; ItemOf checks both directions before it
  // hands out an item.
  device->SetTreeItem(static_cast<std::intptr_t>(item));
  tree_.SetItemData(item, reinterpret_cast<std::intptr_t>(device.get()));
}

CP2PDevice* CP2PDevicesListDlg::CurrentDevice() const {
  // The address from the tree is just a search key and is not dereferenced, so an item whose
  // device has left the map gives null. The map keeps ownership of the pointer returned.
  const auto* device = reinterpret_cast<const CP2PDevice*>(tree_.GetCurrentData());
  if (device == nullptr || g_pP2PDeviceMng == nullptr) return nullptr;
  return g_pP2PDeviceMng->Find(device).get();
}

ui::TreeItem CP2PDevicesListDlg::ItemOf(const CP2PDevice* device) const {
  if (device == nullptr) return 0;
  const auto item = static_cast<ui::TreeItem>(device->GetTreeItem());
  if (item == 0 || !tree_.ItemExists(item)) return 0;
  // The item has to carry this device's address as well. A stored handle that now belongs to
  // another item gives 0, which callers take as "no item".
  return tree_.GetItemData(item) == reinterpret_cast<std::intptr_t>(device) ? item : 0;
}

CPreviewWindowView* CP2PDevicesListDlg::WindowOf(const CP2PDevice& device) const {
  if (grid_ == nullptr) return nullptr;
  CPreviewWindowView* window = grid_->GetPlayWindow(device.GetWindowIndex());
  // The stored index can lead to a window that shows something else by now, so the window has to
  // name this very device too.
  return window != nullptr && window->GetCloudDevice() == &device ? window : nullptr;
}

void CP2PDevicesListDlg::SetDeviceState(CP2PDevice* device, int state, int flag) {
  // Calls with a state other than 2, 3 or 5 leave the image alone. For those three a non-zero flag
  // shows the playing image and zero the online one; the offline image is not chosen here.
  if (device == nullptr || (state != 2 && state != 3 && state != 5)) return;
  const ui::TreeItem item = ItemOf(device);
  if (item == 0) return;
  const int image = flag != 0 ? kCloudImagePlaying : kCloudImageOnline;
  tree_.SetItemImage(item, image, image);
}

std::vector<CCloudDeviceListView::Item> CP2PDevicesListDlg::CloudDeviceItems() const {
  std::vector<CCloudDeviceListView::Item> items;
  if (!tree_.IsWindow()) return items;
  // Walks the root level, which is where AddCloudDevice inserts its items. The name comes from the
  // item's text, which OnRenameDevice keeps up to date, and the id from the device behind the
  // item.
  for (ui::TreeItem item = tree_.GetChildItem(ui::TVI_ROOT); item != 0; item = tree_.GetNextSiblingItem(item)) {
    const auto* device = reinterpret_cast<const CP2PDevice*>(tree_.GetItemData(item));
    if (device != nullptr) items.push_back({device->GetID(), tree_.GetItemText(item)});
  }
  return items;
}

ui::Point CP2PDevicesListDlg::CursorInTree() const {
  ui::Point point = ui::GetCursorPos();
  tree_.ScreenToClient(point);
  return point;
}

void CP2PDevicesListDlg::OnTreeDblClk() {
  ui::UINT flags = 0;
  const ui::TreeItem item = tree_.HitTest(CursorInTree(), &flags);
  // A hit test can name an item for a point beside its label, so the flags are checked too. A
  // double click off icon and label clears the current item and opens nothing.
  if (item == 0 || (flags & (ui::TVHT_ONITEMICON | ui::TVHT_ONITEMLABEL)) == 0) {
    tree_.SetCurrentItem(0);
    return;
  }
  tree_.SetCurrentItem(item);
  CP2PDevice* device = CurrentDevice();
  // The device is sent to the grid's drop window, so without a grid or such a window the double
  // click just leaves the item current.
  if (device == nullptr || grid_ == nullptr || grid_->GetDropWindow() == nullptr) return;
  grid_->GetDropWindow()->SendMessage(WM_OPEN_IN_SELECTED, reinterpret_cast<ui::WPARAM>(device), 1);
}

void CP2PDevicesListDlg::OnTreeRClick() {
  ui::UINT flags = 0;
  const ui::Point point = CursorInTree();
  ui::TreeItem item = tree_.HitTest(point, &flags);
  // The state icon counts as part of the item here, unlike for a double click. Elsewhere in the
  // row the click is treated as one on empty space.
  if ((flags & (ui::TVHT_ONITEMICON | ui::TVHT_ONITEMLABEL | ui::TVHT_ONITEMSTATEICON)) == 0) item = 0;
  // Set before the menu opens, because the delete and rename handlers find their device through
  // the current item.
  tree_.SetCurrentItem(item);
  tree_.SelectItem(item);
  const AppServices& app = GetAppServices();
  // The menu entries carry the addresses of these three locals, so they are declared before the
  // menu and stay in place until TrackPopupMenu has returned.
  MenuItemData add{app.GetString(kSection, "ID_MENU_ADD_DEVICE"), MenuItemData::kText};
  MenuItemData remove{app.GetString(kSection, "ID_MENU_DEL_DEVICE"), MenuItemData::kText};
  MenuItemData rename{app.GetString(kSection, "ID_MENU_MODIFY_DEVICE"), MenuItemData::kText};
  CMyMenu menu(165, 20);
  if (!menu.CreatePopupMenu()) return;
  if (item != 0) {
    menu.AppendMenu(ui::MF_OWNERDRAW, ID_P2PDEVS_DELDEVICE, reinterpret_cast<std::intptr_t>(&remove));
    menu.AppendMenu(ui::MF_OWNERDRAW, ID_P2PDEVS_MODIFYDEVICE, reinterpret_cast<std::intptr_t>(&rename));
  } else {
    menu.AppendMenu(ui::MF_OWNERDRAW, ID_P2PDEVS_ADDDEVICE, reinterpret_cast<std::intptr_t>(&add));
  }
  const ui::Point screen = ui::GetCursorPos();
  menu.TrackPopupMenu(ui::TPM_RIGHTBUTTON, screen.x, screen.y, this);
}

void CP2PDevicesListDlg::OnAddDevice() {
  CAddP2PDeviceDlg dialog(this);
  if (dialog.DoModal() != ui::IDOK) return;
  // Only a command that went out waits for its answer.
  if (DoWanAddDev(dialog.deviceId.c_str(), dialog.name.c_str(), dialog.accessPassword.c_str(), 0) < 0) {
    ShowTip(SignInFailureText(14));
    return;
  }
  // The device is not shown yet. Its details wait in pendingAdds_, because the answer is read for
  // a result and a device id and has no name or password to offer.
  P2PDeviceInfo info;
  info.id = NextCloudNodeUID();
  info.alias = dialog.name;
  info.devId = dialog.deviceId;
  info.loginPassword = dialog.loginPassword;
  info.accessPassword = dialog.accessPassword;
  info.treeItem = 0;
  // One waiting add per device id: a second add of the same device replaces it.
  std::erase_if(pendingAdds_, [&](const P2PDeviceInfo& pending) { return pending.devId == info.devId; });
  pendingAdds_.push_back(info);
}

void CP2PDevicesListDlg::OnAddDevResultEvent(const std::string& text) {
  const CloudAddResult answer = ReadCloudAddResult(text);
  const auto pending = std::find_if(pendingAdds_.begin(), pendingAdds_.end(),
                                    [&](const P2PDeviceInfo& info) { return info.devId == answer.devId; });
  if (pending == pendingAdds_.end()) return;  // no add of ours waits for it
  // Copied before the erase, which destroys the element the iterator points to. The wait ends with
  // a refusal too; the device joins the map and the tree just for result 1.
  const P2PDeviceInfo info = *pending;
  pendingAdds_.erase(pending);
  if (answer.result == 1) AddCloudDevice(info);
}

void CP2PDevicesListDlg::OnRenameDevice() {
  CP2PDevice* device = CurrentDevice();
  if (device == nullptr) return;
  CUpdateP2PDevNameDlg dialog(this);
  dialog.name = device->GetAlias();
  if (dialog.DoModal() != ui::IDOK) return;
  DoWanUpdateDevName(device->GetDevID().c_str(), dialog.name.c_str(), 0);
  if (const ui::TreeItem item = ItemOf(device)) tree_.SetItemText(item, dialog.name);
  // The alias changes before the window updates its title, so that the title can take the new
  // name.
  device->SetAlias(dialog.name);
  if (CPreviewWindowView* window = WindowOf(*device)) window->UpdateTitle();
}

void CP2PDevicesListDlg::OnDeleteDevice() {
  CP2PDevice* device = CurrentDevice();
  if (device == nullptr) return;
  // Answers come in the order the deletes went out: one that did not go out
  // must not take the next one's answer.
  if (DoWanDeleteDev(device->GetDevID().c_str(), 0) < 0) {
    ShowTip(SignInFailureText(14));
    return;
  }
  // The local id waits here and not the pointer: the device may be gone when the answer comes, and
  // the lookup by id then finds nothing.
  pendingDeletes_.push_back(device->GetID());
}

void CP2PDevicesListDlg::OnDeleteResultEvent(const std::string& text) {
  if (pendingDeletes_.empty()) return;  // no delete of ours waits for it
  const int uid = pendingDeletes_.front();
  // Taken off the queue before the result is looked at, because a refused delete uses up its
  // answer as well. With deletes of A and B waiting, a refusal of A that stayed queued would make
  // B's answer remove A.
  pendingDeletes_.pop_front();
  if (text != "1" || g_pP2PDeviceMng == nullptr) return;
  // The shared pointer keeps the device alive through the steps below: its window stops, its tree
  // item goes, and the map gives it up last.
  const std::shared_ptr<CP2PDevice> device = g_pP2PDeviceMng->FindByUID(uid);
  if (device == nullptr) return;
  // A window still showing the device stops, whatever its call's state.
  if (CPreviewWindowView* window = WindowOf(*device)) window->StopP2PPreview();
  if (const ui::TreeItem item = ItemOf(device.get())) tree_.DeleteItem(item);
  g_pP2PDeviceMng->Remove(device.get());
}

void CP2PDevicesListDlg::OnInviteStatusEvent(const std::string& text) {
  // The device id in the answer is not used, so the tip does not say which device refused the
  // password. Other flags are ignored.
  if (ReadCloudInviteFlag(text).flag == "2") ShowTip("IDS_ACCESSPSW_ERROR");
}

void CP2PDevicesListDlg::OnInviteProgressEvent(const std::string& text) {
  if (g_pP2PDeviceMng == nullptr) return;
  const CloudInviteFlag progress = ReadCloudInviteFlag(text);
  const std::shared_ptr<CP2PDevice> device = g_pP2PDeviceMng->FindByDevID(progress.devId);
  if (device == nullptr) return;
  // Progress for a device that no window shows any longer is dropped. Otherwise "1" starts the
  // decoder, "2" shows a status in the window, and other flags change nothing.
  CPreviewWindowView* window = WindowOf(*device);
  if (window == nullptr) return;
  if (progress.flag == "1") {
    window->StartCloudDecoder();
  } else if (progress.flag == "2") {
    window->ShowStatus(10, 1);
  }
}
