/*
 * Shows a modal message whose height and buttons are settled when it opens. The constructor keeps
 * the text, caption and mode; OnInitDialog then sets the captions, lets FitText make room for the
 * text and has LayOutButtons place the buttons across the width. That order matters, because
 * LayOutButtons keeps the tops that FitText has moved. Button captions are read through one
 * language pointer shared by all boxes, which SetMessageBoxLanguage sets.
 */
#include "client/controls/MyMessageBox.h"

#include <utility>

#include "client/devices/base/IniFile.h"
#include "platform/ui/Dc.h"

namespace {

// Set at start-up; read on the user-interface thread, for the box's buttons
// and the caption the message-box hooks give the framework's messages.
const CIniFile* g_boxLanguage = nullptr;

// Looks the key up on each call, so a language set later shows in the next box opened.
std::string SystemText(const char* key) {
  return g_boxLanguage != nullptr ? g_boxLanguage->GetString("SYS_STRING", key) : std::string();
}

// A child's rectangle in the dialog's client coordinates.
ui::Rect PlaceOf(const ui::Window& dialog, const ui::Window& child) {
  // GetWindowRect answers in screen coordinates, but MoveWindow places a child in its parent's
  // client coordinates. Unconverted, a button would shift by the dialog's position on the screen.
  ui::Rect r = child.GetWindowRect();
  dialog.ScreenToClient(r);
  return r;
}

// Moves a button sideways, keeping its top and height.
void MoveTo(ui::Window& button, int x, const ui::Rect& place, int width) {
  button.MoveWindow(x, place.top, width, place.Height(), true);
}

}  // namespace

const ui::DialogTemplate& MyMessageBoxTemplate() {
  static const ui::DialogTemplate kTemplate{
      IDD_MYMESSAGEBOX,
      "IDD_MYMESSAGEBOX",
      {0, 0, 196, 53},
      "Microsoft Sans Serif",
      9,
      ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::DS_MODALFRAME,
      0,
      "",
      {
          {ui::ControlKind::DefPushButton, ui::IDOK, "", {46, 37, 33, 10}, "OK"},
          {ui::ControlKind::PushButton, ui::IDCANCEL, "", {96, 37, 33, 10}, "Cancel"},
          {ui::ControlKind::Static, IDC_MSGBOX_TEXT, "", {12, 12, 171, 19}, "", ui::SS_CENTER | ui::SS_EDITCONTROL},
          {ui::ControlKind::PushButton, IDC_MSGBOX_NO, "", {141, 37, 33, 10}, "No", 0, 0, true},
      }};
  return kTemplate;
}

MyMessageBox::MyMessageBox(std::string text, std::string caption, int mode, ui::Window* parent)
    : ui::Dialog(MyMessageBoxTemplate(), parent), caption_(std::move(caption)), text_(std::move(text)), mode_(mode) {
  // The No button has an id of its own, so its click is mapped here to end the dialog with IDNO.
  MapCommand(IDC_MSGBOX_NO, [this] { EndDialog(ui::IDNO); });
}

void MyMessageBox::DoDataExchange(ui::DataExchange& dx) { ui::DDX_Text(dx, IDC_MSGBOX_TEXT, text_); }

bool MyMessageBox::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  SetWindowText(caption_);
  // Default captions for all modes; LayOutButtons replaces them where the buttons mean Yes and No.
  SetDlgItemText(ui::IDOK, SystemText("MB_OK"));
  SetDlgItemText(ui::IDCANCEL, SystemText("MB_CANCEL"));
  SetDlgItemText(IDC_MSGBOX_NO, SystemText("MB_NO"));
  FitText();
  LayOutButtons();
  return true;  // the focus goes to the first button
}

// Measures the label's text at its present width and passes any missing height on to the label,
// the buttons and the frame. A label 40 pixels high whose text needs 64 gives a growth of 24: the
// label becomes 64 high, each button moves down 24 and the box is 24 taller.
void MyMessageBox::FitText() {
  ui::Window* label = GetDlgItem(IDC_MSGBOX_TEXT);
  if (label == nullptr) return;
  const ui::Rect place = PlaceOf(*this, *label);
  ui::ClientDc dc(*label);
  // Without the label's own font the text would be measured in the context's default one, and the
  // height would be wrong.
  dc.SelectFont(label->GetFont());
  ui::Rect needed{0, 0, place.Width(), 0};
  // DT_CALCRECT draws nothing; it sets the rectangle's height to that of the wrapped lines. The
  // break flags must suit the label's style, or the measured lines differ from those shown.
  dc.DrawText(label->GetWindowText(), needed, ui::DT_CALCRECT | ui::DT_CENTER | ui::DT_WORDBREAK | ui::DT_EDITCONTROL);
  const int grow = needed.Height() - place.Height();
  // The box only grows; a short text keeps the template's size.
  if (grow <= 0) return;
  label->MoveWindow(place.left, place.top, place.Width(), place.Height() + grow);
  for (const int id : {ui::IDOK, ui::IDCANCEL, IDC_MSGBOX_NO}) {
    if (ui::Window* button = GetDlgItem(id)) {
      const ui::Rect r = PlaceOf(*this, *button);
      button->MoveWindow(r.left, r.top + grow, r.Width(), r.Height());
    }
  }
  // The outer height takes the same growth as the contents, since the caption and borders do not
  // change.
  const ui::Rect frame = GetWindowRect();
  SetWindowPos(nullptr, 0, 0, frame.Width(), frame.Height() + grow, ui::SWP_NOMOVE | ui::SWP_NOZORDER);
}

void MyMessageBox::LayOutButtons() {
  ui::Window* ok = GetDlgItem(ui::IDOK);
  ui::Window* cancel = GetDlgItem(ui::IDCANCEL);
  ui::Window* no = GetDlgItem(IDC_MSGBOX_NO);
  if (ok == nullptr || cancel == nullptr || no == nullptr) return;
  const int width = GetClientRect().Width();
  const ui::Rect okPlace = PlaceOf(*this, *ok);
  const ui::Rect cancelPlace = PlaceOf(*this, *cancel);
  const int okWidth = okPlace.Width();
  const int cancelWidth = cancelPlace.Width();
  switch (mode_) {
    case ui::MB_MODE_OK:
      cancel->ShowWindow(ui::SW_HIDE);
      MoveTo(*ok, (width - okWidth) / 2, okPlace, okWidth);
      break;
    case ui::MB_MODE_YESNO:
      // The buttons keep their ids under the new captions: Yes answers IDOK, and No answers
      // IDCANCEL just as Esc does.
      SetDlgItemText(ui::IDOK, SystemText("MB_YES"));
      SetDlgItemText(ui::IDCANCEL, SystemText("MB_NO"));
      [[fallthrough]];
    case ui::MB_MODE_OKCANCEL: {
      // Centres the pair with its gap. In a client width of 300 with buttons of 50, x0 is (300 -
      // 100 - 30) / 2 = 85: OK spans 85 to 135 and Cancel 165 to 215, leaving 85 on the right.
      const int x0 = (width - okWidth - cancelWidth - kMessageBoxButtonGap) / 2;
      MoveTo(*ok, x0, okPlace, okWidth);
      MoveTo(*cancel, x0 + okWidth + kMessageBoxButtonGap, cancelPlace, cancelWidth);
      break;
    }
    case ui::MB_MODE_YESNOCANCEL: {
      SetDlgItemText(ui::IDOK, SystemText("MB_YES"));
      SetDlgItemText(IDC_MSGBOX_NO, SystemText("MB_NO"));
      SetDlgItemText(ui::IDCANCEL, SystemText("MB_CANCEL"));
      // Counts three buttons of OK's width, which fits because the template makes all three
      // equally wide. With a width of 300 and buttons of 50, they start at 45, 125 and 205.
      const int x0 = (width - 3 * okWidth - 2 * kMessageBoxButtonGap) / 2;
      MoveTo(*ok, x0, okPlace, okWidth);
      MoveTo(*no, x0 + okWidth + kMessageBoxButtonGap, cancelPlace, cancelWidth);
      MoveTo(*cancel, x0 + 2 * okWidth + 2 * kMessageBoxButtonGap, cancelPlace, cancelWidth);
      // No other mode shows this button.
      no->ShowWindow(ui::SW_SHOW);
      break;
    }
    default:
      break;  // OK and Cancel stay where the template put them
  }
}

// Only the pointer is kept, so the language file must outlive its use by the boxes.
void SetMessageBoxLanguage(const CIniFile* language) { g_boxLanguage = language; }
const CIniFile* GetMessageBoxLanguage() { return g_boxLanguage; }
