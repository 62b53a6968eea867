/*
 * Runs the start-up sign-in: it loads the remembered sign-in, shows it in the controls and hands
 * the name and password to LoginService. When automatic sign-in is on, OnInitDialog posts a
 * message that takes the same path through OnOK as the button. A successful OnOK records the
 * operator, writes User.xml and ends the dialog; any other result leaves it open. The name,
 * password and check box members match the controls only after an UpdateData call. The remaining
 * handlers shape and paint the frameless window and let it be dragged by its client area.
 */
#include "client/shell/LoginDlg.h"

#include "client/controls/WindowPieces.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/stores/StoreFile.h"
#include "client/manage/settings/SettingsTexts.h"
#include "data/ArtManifest.h"
#include "platform/sys/Log.h"
#include "platform/sys/SystemPath.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dc.h"
#include "platform/ui/MessageBox.h"

namespace {

// The automatic sign-in, posted so that it runs once the dialog shows.
constexpr ui::UINT kAutoSignIn = ui::WM_USER + 0x151;

// The places in kPlaces must fit inside this size. IDCANCEL, for instance, ends at 208 + 62 = 270
// across and 200 + 22 = 222 down.
constexpr int kWidth = 356;
constexpr int kHeight = 234;

// The template: no caption bar; OnInitDialog puts every control at its
// pixel place, so the units here only roughly match them.
const ui::DialogTemplate kLoginTemplate{
    IDD_DLG_LOGIN,
    "IDD_DLG_LOGIN",
    {0, 0, 237, 156},
    "宋体",
    9,
    ui::WS_POPUP,
    0,
    "",
    {
        {ui::ControlKind::Static, IDC_LOGIN_TITLE, "IDC_STATIC_TITLE", {100, 12, 87, 18}, ""},
        {ui::ControlKind::Static, IDC_LOGIN_NAME_LABEL, "IDC_STATIC_NAME", {40, 73, 38, 9}, ""},
        {ui::ControlKind::Edit, IDC_LOGIN_NAME, "", {83, 73, 97, 11}, ""},
        {ui::ControlKind::Static, IDC_LOGIN_PASSWORD_LABEL, "IDC_STATIC_PSW", {40, 90, 38, 9}, ""},
        {ui::ControlKind::Edit, IDC_LOGIN_PASSWORD, "", {83, 88, 97, 13}, "", ui::ES_PASSWORD},
        {ui::ControlKind::CheckBox, IDC_LOGIN_REMEMBER, "IDC_CHECK_REMEMBER_PSW", {47, 112, 73, 9}, ""},
        {ui::ControlKind::CheckBox, IDC_LOGIN_AUTO, "IDC_CHECK_AUTO", {123, 112, 70, 9}, ""},
        {ui::ControlKind::DefPushButton, ui::IDOK, "IDOK", {77, 133, 41, 15}, ""},
        {ui::ControlKind::PushButton, ui::IDCANCEL, "IDCANCEL", {139, 133, 41, 15}, ""},
    }};

// Pixel places in the client area: x, y, width, height.
struct Place {
  int id;
  int x, y, width, height;
};
constexpr Place kPlaces[] = {
    {IDC_LOGIN_TITLE, 150, 18, 130, 27},          {ui::IDOK, 115, 200, 62, 22},
    {ui::IDCANCEL, 208, 200, 62, 22},             {IDC_LOGIN_NAME_LABEL, 60, 110, 57, 13},
    {IDC_LOGIN_PASSWORD_LABEL, 60, 135, 57, 13},  {IDC_LOGIN_NAME, 124, 109, 146, 17},
    {IDC_LOGIN_PASSWORD, 124, 132, 146, 20},      {IDC_LOGIN_REMEMBER, 70, 168, 110, 13},
    {IDC_LOGIN_AUTO, 185, 168, 105, 13},
};

}  // namespace

// The service is held by reference and must outlive the dialog.
CLoginDlg::CLoginDlg(const std::filesystem::path& appRoot, LoginService& service)
    : ui::Dialog(kLoginTemplate),
      service_(service),
      userXml_(platform::sys::JoinSystemPath(appRoot, "config\\User.xml")),
      background_(ui::Bitmap::Load(platform::sys::JoinSystemPath(appRoot, "Skin\\Login_bk.png").string())),
      titleFont_(ui::Font::Create(13, 0, ui::FW_NORMAL, false, false, "宋体")) {
  MapCommand(IDC_LOGIN_REMEMBER, [this] { OnRememberClicked(); });
  MapCommand(IDC_LOGIN_AUTO, [this] { OnAutoClicked(); });
  MapMessage(kAutoSignIn, [this](ui::WPARAM, ui::LPARAM) {
    OnOK();
    return ui::LRESULT{0};
  });
}

CLoginDlg::~CLoginDlg() = default;

// Serves both directions: UpdateData(true) moves the controls into these members,
// UpdateData(false) moves the members into the controls.
void CLoginDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_LOGIN_NAME, name_);
  ui::DDX_Text(dx, IDC_LOGIN_PASSWORD, password_, kMaxPasswordChars);
  ui::DDX_Check(dx, IDC_LOGIN_REMEMBER, rememberPassword_);
  ui::DDX_Check(dx, IDC_LOGIN_AUTO, autoLogin_);
}

bool CLoginDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  const ui::Bitmap icon = ui::Bitmap::FromResource(art::res::kIconApp);
  SetIcon(icon, true);
  SetIcon(icon, false);
  // Sets the final size before CenterWindow, which has to centre the window at that size.
  MoveWindow(0, 0, kWidth, kHeight, false);
  CenterWindow();
  if (ui::Window* title = GetDlgItem(IDC_LOGIN_TITLE)) title->SetFont(titleFont_);
  LoadTexts();
  PlaceControls();
  LoadUserXml();
  // LoadUserXml fills only the members. OnOK reads the controls back, so without this call an
  // automatic sign-in would not see the remembered name and password.
  UpdateData(false);
  if (autoLogin_ == 1) {
    // With both buttons off, the operator cannot start a second attempt while the posted one
    // waits. The flag tells OnOK to turn them on again if the attempt fails.
    EnableButtons(false);
    automaticRunning_ = true;
    PostMessage(kAutoSignIn);
  }
  return true;
}

void CLoginDlg::LoadTexts() { ApplyLanguageTexts(AppTextLookup()); }

void CLoginDlg::PlaceControls() {
  for (const Place& place : kPlaces) {
    if (ui::Window* control = GetDlgItem(place.id)) control->MoveWindow(place.x, place.y, place.width, place.height);
  }
}

void CLoginDlg::LoadUserXml() {
  RememberedSignIn remembered;
  // The leading :: is needed because this method hides the free function of the same name. When
  // the file is missing, the members keep their initial empty and unchecked values.
  switch (::LoadUserXml(userXml_, remembered)) {
    case UserXmlRead::Missing:
      return;
    case UserXmlRead::Damaged:
      // Left empty; the file goes aside before a sign-in writes a new one.
      userXmlDamaged_ = true;
      return;
    case UserXmlRead::Read:
      break;
  }
  name_ = remembered.name;
  password_ = remembered.password;
  rememberPassword_ = remembered.rememberPassword;
  autoLogin_ = remembered.autoLogin;
}

void CLoginDlg::SaveUserXml() {
  if (userXmlDamaged_) {
    // If the damaged file cannot be moved, nothing is written, so it is not overwritten. The
    // sign-in still goes through; it is just not remembered.
    if (!KeepDamagedFileAside(userXml_)) {
      platform::sys::LogWarning("the sign-in is not remembered: " + userXml_.string() + " could not be put aside");
      return;
    }
    // Reset so that a later save does not put the newly written file aside as well.
    userXmlDamaged_ = false;
  }
  ::SaveUserXml(userXml_, RememberedSignIn{name_, password_, rememberPassword_, autoLogin_});
}

// Together with OnAutoClicked this keeps one rule: automatic sign-in needs a remembered password.
// Clearing "remember" clears "automatic" here, and ticking "automatic" there ticks "remember".
void CLoginDlg::OnRememberClicked() {
  UpdateData(true);
  if (rememberPassword_ == 0) {
    autoLogin_ = 0;
    UpdateData(false);
  }
}

void CLoginDlg::OnAutoClicked() {
  // Reads all controls first; otherwise the UpdateData(false) below would replace a name or
  // password just typed with the older member values.
  UpdateData(true);
  if (autoLogin_ == 1) {
    rememberPassword_ = 1;
    UpdateData(false);
  }
}

void CLoginDlg::EnableButtons(bool enable) {
  for (const int id : {static_cast<int>(ui::IDOK), static_cast<int>(ui::IDCANCEL)}) {
    if (ui::Window* button = GetDlgItem(id)) button->EnableWindow(enable);
  }
}

void CLoginDlg::ShowMessage(const char* key) {
  message_ = GetAppServices().GetString("MSG_STRING", key);
  ui::MessageBox(message_, GetAppServices().GetString("SYS_STRING", "MB_CAPTION_TIPS"), ui::MB_MODE_OK, nullptr);
}

void CLoginDlg::OnOK() {
  // The flag is taken and cleared at once, so a later press of the button counts as a manual
  // attempt.
  const bool automatic = automaticRunning_;
  automaticRunning_ = false;
  if (UpdateData(true)) {
    const SignInOutcome outcome = service_.SignIn(name_, password_);
    if (outcome.result == SignInResult::SignedIn) {
      // Stored before the dialog ends, so that SignedIn() is valid once DoModal returns.
      signedIn_ = outcome.signedIn;
      SaveUserXml();
      EndDialog(ui::IDOK);
      return;
    }
    // A database error has an empty key, so no second message follows the one the connection has
    // already shown.
    if (const char* key = SignInMessageKey(outcome.result); *key != '\0') ShowMessage(key);
  }
  // A failed automatic sign-in gives the operator the buttons back.
  if (automatic && IsWindow()) EnableButtons(true);
}

void CLoginDlg::OnSize(ui::UINT type, int cx, int cy) {
  ui::Dialog::OnSize(type, cx, cy);
  // The region is made for one size, so it has to be rebuilt whenever the size changes; a stale
  // one would clip a window that grew.
  SetWindowRgn(ui::Region::RoundRect(ui::Rect{0, 0, cx, cy}, 10, 10), true);
}

bool CLoginDlg::OnEraseBkgnd(ui::Dc& dc) {
  const ui::Rect client = GetClientRect();
  // Without the picture the base class paints the background, so the dialog still works when the
  // image did not load.
  if (background_.IsNull()) return ui::Dialog::OnEraseBkgnd(dc);
  DrawImageTiled(&dc, background_, true, client);
  return true;
}

// Labels and check boxes get white text on a transparent background, so the picture shows behind
// them; other controls keep the base colours. The brush is a member because the caller uses the
// pointer after this method returns.
const ui::Brush* CLoginDlg::OnCtlColor(ui::Dc& dc, ui::Window* control, ui::UINT controlType) {
  if (control != nullptr &&
      (control->Kind() == ui::WidgetKind::Static || control->Kind() == ui::WidgetKind::CheckBox)) {
    dc.SetTextColor(ui::RGB(255, 255, 255));
    dc.SetBkMode(ui::TRANSPARENT);
    return &hollow_;
  }
  return ui::Dialog::OnCtlColor(dc, control, controlType);
}

// Posts the press again as one on a caption bar, which starts a window move although the dialog
// has no caption.
void CLoginDlg::OnLButtonDown(ui::UINT flags, ui::Point point) {
  dragging_ = 1;
  PostMessage(ui::WM_NCLBUTTONDOWN, ui::HTCAPTION, ui::MAKELPARAM(point.x, point.y));
  ui::Dialog::OnLButtonDown(flags, point);
}

void CLoginDlg::OnLButtonUp(ui::UINT flags, ui::Point point) {
  dragging_ = 0;
  ui::Dialog::OnLButtonUp(flags, point);
}

// The client area answers as a caption only while dragging_ is 1. At other times the base class
// decides, so that an ordinary press can still reach OnLButtonDown. The point arrives in screen
// coordinates and is converted before it is compared with the client area.
ui::LRESULT CLoginDlg::OnNcHitTest(ui::Point screenPoint) {
  if (dragging_ == 1) {
    ui::Point client = screenPoint;
    ScreenToClient(client);
    if (GetClientRect().Contains(client)) return ui::HTCAPTION;
  }
  return ui::Dialog::OnNcHitTest(screenPoint);
}
