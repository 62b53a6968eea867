/*
 * Builds dialogs from templates, runs them modally or not, and moves values between their controls
 * and the fields of a dialog class. CreateFromTemplate makes the window and its controls and sends
 * WM_INITDIALOG, whose default handling loads the fields through DoDataExchange. Clicks, Enter,
 * Esc and the close box come back as WM_COMMAND; OnOK saves the fields and EndDialog releases the
 * event loop that DoModal waits in. The list of modal runs and the modal hook are shared by all
 * dialogs and have no lock, so they belong to the user-interface thread.
 */
#include "platform/ui/Dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QPushButton>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <limits>
#include <vector>

#include "platform/sys/AsciiText.h"
#include "platform/sys/TextLimit.h"
#include "platform/ui/Application.h"
#include "platform/ui/ListView.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/TreeView.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WindowImpl.h"
#include "platform/ui/qt/WindowOwner.h"

namespace ui {
namespace {

ModalHook g_modalHook;
// The dialogs whose modal runs wait now, innermost last.
std::vector<Dialog*> g_modalRuns;

// Keeps a dialog among the running modal dialogs for the life of its run.
class ModalRunMark {
 public:
  explicit ModalRunMark(Dialog* dialog) : dialog_(dialog) { g_modalRuns.push_back(dialog); }
  // Searches from the back, so the innermost entry of this dialog goes. The dialog may already be
  // deleted here; its pointer is only compared, never followed.
  ~ModalRunMark() {
    const auto it = std::find(g_modalRuns.rbegin(), g_modalRuns.rend(), dialog_);
    // A reverse iterator's base() is one element past the one it names, hence the step: with runs
    // {A, B} and `it` at B, it.base() is the end and next(it).base() is B.
    if (it != g_modalRuns.rend()) g_modalRuns.erase(std::next(it).base());
  }
  ModalRunMark(const ModalRunMark&) = delete;
  ModalRunMark& operator=(const ModalRunMark&) = delete;

 private:
  Dialog* dialog_;
};

// MulDiv: a * b / c rounded half away from zero.
int MulDiv(int a, int b, int c) {
  // Widened before multiplying, so the product cannot overflow. With 7 * 6 / 4 the sum is (42 + 2)
  // / 4 = 11, and with -7 it is (-42 - 2) / 4 = -11. The divisor must be positive, as the sign of
  // `half` follows it.
  const long long n = static_cast<long long>(a) * b;
  const long long half = c / 2;
  return static_cast<int>(n >= 0 ? (n + half) / c : (n - half) / c);
}

// Counts QString's UTF-16 units, not the bytes of the std::string; a character outside the basic
// plane counts as two.
std::size_t CharCount(const std::string& text) { return static_cast<std::size_t>(ToQ(text).size()); }

// Gives the table below one plain function pointer type for every control class.
template <class T>
std::unique_ptr<Window> Make() {
  return std::make_unique<T>();
}

// What each kind of template control is: its class, the styles it has by
// default (those of a resource script's statement for it) and the bits of the
// style that hold its type (an enumeration, not flags).
struct KindInfo {
  ControlKind kind;
  std::unique_ptr<Window> (*make)();
  DWORD style;
  DWORD typeMask;
};

constexpr DWORD kComboTypeMask = 0x3;

// The Custom row must stay last: InfoOf falls back on the last row for a kind the table does not
// list.
const KindInfo kKinds[] = {
    {ControlKind::PushButton, Make<Button>, BS_PUSHBUTTON | WS_TABSTOP, BS_TYPEMASK},
    {ControlKind::DefPushButton, Make<Button>, BS_DEFPUSHBUTTON | WS_TABSTOP, BS_TYPEMASK},
    {ControlKind::OwnerDrawButton, Make<Button>, BS_OWNERDRAW | WS_TABSTOP, BS_TYPEMASK},
    {ControlKind::CheckBox, Make<Button>, BS_AUTOCHECKBOX | WS_TABSTOP, BS_TYPEMASK},
    {ControlKind::RadioButton, Make<Button>, BS_AUTORADIOBUTTON, BS_TYPEMASK},
    {ControlKind::GroupBox, Make<Button>, BS_GROUPBOX, BS_TYPEMASK},
    {ControlKind::Static, Make<Static>, SS_LEFT, SS_TYPEMASK},
    {ControlKind::EtchedLine, Make<Static>, SS_ETCHEDHORZ, SS_TYPEMASK},
    {ControlKind::Picture, Make<Static>, SS_BITMAP, SS_TYPEMASK},
    {ControlKind::Edit, Make<Edit>, WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, 0},
    {ControlKind::ComboBox, Make<ComboBox>, CBS_DROPDOWNLIST | WS_TABSTOP, kComboTypeMask},
    {ControlKind::ListBox, Make<ListBox>, 0, 0},
    {ControlKind::ListView, Make<ListView>, LVS_REPORT | WS_BORDER | WS_TABSTOP, 0},
    {ControlKind::TreeView, Make<TreeView>, WS_BORDER | WS_TABSTOP, 0},
    {ControlKind::IpAddress, Make<IpAddressCtrl>, 0, 0},
    {ControlKind::DatePicker, Make<DateTimeCtrl>, WS_TABSTOP, 0},
    {ControlKind::TimePicker, Make<DateTimeCtrl>, DTS_TIMEFORMAT | WS_TABSTOP, 0},
    {ControlKind::Progress, Make<ProgressCtrl>, 0, 0},
    {ControlKind::Slider, Make<SliderCtrl>, 0, 0},
    {ControlKind::Custom, Make<Window>, 0, 0},
};

const KindInfo& InfoOf(ControlKind kind) {
  for (const KindInfo& info : kKinds) {
    if (info.kind == kind) return info;
  }
  return kKinds[std::size(kKinds) - 1];  // a placeholder window
}

// The template's style over the kind's defaults: a type given in the
// template replaces the default type, removeStyle drops default bits, and a
// multi-line edit wraps its lines unless the template asks it to scroll.
DWORD ControlStyle(const ControlTemplate& c) {
  const KindInfo& info = InfoOf(c.kind);
  DWORD defaults = info.style;
  // Types are numbers, so two of them must not be or'ed together: with the system's values
  // BS_AUTOCHECKBOX (3) and BS_AUTORADIOBUTTON (9) would give 11, which is BS_OWNERDRAW. A type
  // whose bits are all zero looks like no type at all and leaves the default standing.
  if (c.style & info.typeMask) defaults &= ~info.typeMask;
  if (c.kind == ControlKind::Edit && (c.style & ES_MULTILINE)) defaults &= ~ES_AUTOHSCROLL;
  // removeStyle is applied last, so it wins over the template's own style bits as well as over the
  // defaults.
  return (WS_CHILD | defaults | c.style) & ~c.removeStyle;
}

}  // namespace

// A hook that returns no answer lets the dialog run as usual; an empty hook turns the mechanism
// off.
void SetModalHook(ModalHook hook) { g_modalHook = std::move(hook); }
const ModalHook& GetModalHook() { return g_modalHook; }

Dialog* RunningModalDialog() { return g_modalRuns.empty() ? nullptr : g_modalRuns.back(); }

// Returns a copy, so a caller can walk it while runs begin and end.
std::vector<Dialog*> ModalDialogRuns() { return g_modalRuns; }

// The second test catches modal windows that are no Dialog, such as Qt's file dialogs, which
// g_modalRuns does not hold.
bool IsModalRunWaiting() { return !g_modalRuns.empty() || QApplication::activeModalWidget() != nullptr; }

Size DialogBaseUnits(const std::string& face, int points) {
  // Measured once on the system the templates were made for; fixed here so
  // that geometry does not follow the fonts installed.
  struct Entry {
    const char* face;
    int points;
    Size units;
  };
  static const Entry kTable[] = {
      {"宋体", 9, {6, 12}},
      {"宋体", 10, {7, 14}},
      {"宋体", 12, {8, 16}},
      {"SimSun", 9, {6, 12}},
      {"MS Shell Dlg", 8, {6, 13}},
      {"MS Shell Dlg 2", 8, {6, 13}},
      {"MS Sans Serif", 8, {6, 13}},
      {"Microsoft Sans Serif", 8, {6, 13}},
      {"Microsoft Sans Serif", 9, {7, 15}},
      {"Tahoma", 8, {6, 13}},
  };
  for (const Entry& e : kTable) {
    if (face == e.face && points == e.points) return e.units;
  }
  // An estimate for fonts outside the table, at 96 pixels per inch: 9 points are 12 pixels, giving
  // units of 6 by 15. The lower bound of 1 keeps a zero point size from collapsing the dialog.
  const int pixels = std::max(1, points * 96 / 72);
  return Size{(pixels + 1) / 2, pixels + pixels / 4};
}

// A horizontal unit is a quarter of the base width, a vertical one an eighth of the base height.
// With base 6 by 12, place {10, 8, 50, 14} becomes x 15, y 12, width 75 and height 21. Sizes are
// converted apart from positions, so controls of equal template size stay equal in pixels wherever
// they stand.
Rect DluToPixels(const DluRect& place, Size base) {
  const int x = MulDiv(place.x, base.cx, 4);
  const int y = MulDiv(place.y, base.cy, 8);
  return Rect{x, y, x + MulDiv(place.cx, base.cx, 4), y + MulDiv(place.cy, base.cy, 8)};
}

// --- DataExchange ------------------------------------------------------------------

Window* DataExchange::Control(int id) const { return dialog_.GetDlgItem(id); }

// Only the first failure is reported. The exchange functions that run after it see Failed() and
// return, so one bad field brings up one message, and the focus stays on that field.
void DataExchange::Fail(int controlId, const std::string& message) {
  if (failed_) return;
  failed_ = true;
  MessageBox(message, "", MB_MODE_OK, &dialog_);
  if (Window* control = Control(controlId)) control->SetFocus();
}

// maxChars of 0 or less means no limit. Loading sets the limit on an edit control; saving checks
// again, which also covers controls that are not an Edit. On failure `value` keeps its old text.
void DDX_Text(DataExchange& dx, int id, std::string& value, int maxChars) {
  if (dx.Failed()) return;
  Window* control = dx.Control(id);
  if (control == nullptr) return;
  if (!dx.m_bSaveAndValidate) {
    if (maxChars > 0) {
      if (auto* edit = dynamic_cast<Edit*>(control)) edit->LimitText(maxChars);
    }
    control->SetWindowText(value);
    return;
  }
  std::string text = control->GetWindowText();
  if (maxChars > 0 && CharCount(text) > static_cast<std::size_t>(maxChars)) {
    char message[128];
    std::snprintf(message, sizeof(message), kMaxCharsMessage, maxChars);
    dx.Fail(id, message);
    return;
  }
  value = std::move(text);
}

// fieldSize is the size of the whole array. Unlike the string version this one never fails the
// exchange; fitting the text into the field is left to CopyToField.
void DDX_Text(DataExchange& dx, int id, char* field, std::size_t fieldSize) {
  if (dx.Failed() || field == nullptr || fieldSize == 0) return;
  Window* control = dx.Control(id);
  if (control == nullptr) return;
  if (!dx.m_bSaveAndValidate) {
    control->SetWindowText(std::string(platform::sys::FieldText(field, fieldSize)));
    return;
  }
  platform::sys::CopyToField(field, fieldSize, control->GetWindowText());
}

namespace {

// The whole text must be a number: "12a" stops at the 'a' and is refused, as are empty text and
// values beyond long long. `out` means something only when this returns true.
bool ParseInteger(const std::string& raw, long long& out, bool allowSign) {
  std::string_view text = platform::sys::TrimBlanks(raw);
  if (text.empty()) return false;
  if (!allowSign && text.front() == '-') return false;
  // from_chars takes a minus sign but no plus, so the plus is removed first.
  if (text.front() == '+') text.remove_prefix(1);
  const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// A number field in a control's text: loading writes it, saving reads it back
// within the type's range (a minus sign only where the type has negatives),
// failing the exchange with `message` when it does not read.
template <class Integer>
void ExchangeInteger(DataExchange& dx, int id, Integer& value, const char* message) {
  if (dx.Failed()) return;
  Window* control = dx.Control(id);
  if (control == nullptr) return;
  if (!dx.m_bSaveAndValidate) {
    control->SetWindowText(std::to_string(value));
    return;
  }
  // The comparison is done in long long, so Integer's whole range has to fit there. For a 32-bit
  // unsigned, 4294967295 passes and 4294967296 fails instead of wrapping to 0.
  constexpr long long kLowest = std::numeric_limits<Integer>::min();
  constexpr long long kHighest = std::numeric_limits<Integer>::max();
  long long parsed = 0;
  if (!ParseInteger(control->GetWindowText(), parsed, kLowest < 0) || parsed < kLowest || parsed > kHighest) {
    dx.Fail(id, message);
    return;
  }
  value = static_cast<Integer>(parsed);
}

}  // namespace

void DDX_Text(DataExchange& dx, int id, int& value) { ExchangeInteger(dx, id, value, kParseIntMessage); }

void DDX_Text(DataExchange& dx, int id, unsigned& value) {
  ExchangeInteger(dx, id, value, "Please enter a positive integer.");
}

namespace {

// Reads (saving) or loads a control of the class, when the exchange goes on
// and the control is of that class.
template <class Control, class Save, class Load>
void ExchangeWith(DataExchange& dx, int id, Save save, Load load) {
  // A missing control and one of another class both give null here; the field then keeps its value
  // and the exchange goes on.
  if (dx.Failed()) return;
  auto* control = dynamic_cast<Control*>(dx.Control(id));
  if (control == nullptr) return;
  if (dx.m_bSaveAndValidate) {
    save(*control);
  } else {
    load(*control);
  }
}

}  // namespace

void DDX_IPAddress(DataExchange& dx, int id, std::uint32_t& value) {
  ExchangeWith<IpAddressCtrl>(
      dx, id, [&](IpAddressCtrl& c) { c.GetAddress(value); }, [&](IpAddressCtrl& c) { c.SetAddress(value); });
}

void DDX_Check(DataExchange& dx, int id, int& value) {
  ExchangeWith<Button>(
      dx, id, [&](Button& c) { value = c.GetCheck(); }, [&](Button& c) { c.SetCheck(value); });
}

// The group runs from the first control to the next sibling with WS_GROUP, and other kinds of
// control in between are passed over. For siblings radio A, a static, radio B and radio C with
// WS_GROUP, the group is {A, B}, so B checked saves 1. No button checked saves -1, and loading -1
// clears them all.
void DDX_Radio(DataExchange& dx, int firstId, int& value) {
  if (dx.Failed()) return;
  Window* first = dx.Control(firstId);
  if (first == nullptr || first->GetParent() == nullptr) return;
  std::vector<Window*> siblings = first->GetParent()->GetChildren();
  auto it = std::find(siblings.begin(), siblings.end(), first);
  std::vector<Button*> group;
  for (auto j = it; j != siblings.end(); ++j) {
    // The first control normally carries WS_GROUP itself, so it must not end its own group.
    if (j != it && ((*j)->GetStyle() & WS_GROUP)) break;
    if ((*j)->Kind() == WidgetKind::RadioButton) group.push_back(static_cast<Button*>(*j));
  }
  if (dx.m_bSaveAndValidate) {
    value = -1;
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (group[i]->GetCheck() == BST_CHECKED) value = static_cast<int>(i);
    }
  } else {
    for (std::size_t i = 0; i < group.size(); ++i) group[i]->SetCheck(static_cast<int>(i) == value ? BST_CHECKED : 0);
  }
}

void DDX_CBIndex(DataExchange& dx, int id, int& index) {
  ExchangeWith<ComboBox>(
      dx, id, [&](ComboBox& c) { index = c.GetCurSel(); }, [&](ComboBox& c) { c.SetCurSel(index); });
}

void DDX_DateTimeCtrl(DataExchange& dx, int id, platform::sys::LocalTime& value) {
  ExchangeWith<DateTimeCtrl>(
      dx, id, [&](DateTimeCtrl& c) { c.GetTime(value); }, [&](DateTimeCtrl& c) { c.SetTime(value); });
}

// Attaches only on the first load; after that `control` has a window and later calls do nothing.
void DDX_Control(DataExchange& dx, int id, Window& control) {
  if (!dx.m_bSaveAndValidate && !control.IsWindow()) dx.dialog().SubclassDlgItem(id, control);
}

// --- Dialog ------------------------------------------------------------------------------

Dialog::Dialog(const DialogTemplate& dialogTemplate, Window* parent)
    : template_(dialogTemplate),
      parent_(parent),
      baseUnits_(DialogBaseUnits(dialogTemplate.fontFace, dialogTemplate.fontPoints)) {
  SetClassBackground(Brush::SysColor(COLOR_BTNFACE));
}

Dialog::~Dialog() {
  // The dialog is being deleted within its own modal run. The loop lives on DoModal's stack; once
  // it ends, DoModal finds alive_ gone and touches no member.
  if (loop_) static_cast<QEventLoop*>(loop_)->quit();
  // The controls go before the dialog window, as members of a dialog class do.
  controls_.clear();
  owned_.clear();
}

Rect Dialog::MapDialogRect(const DluRect& place) const { return DluToPixels(place, baseUnits_); }

// Returns false when the window exists already, cannot be made, or when the dialog was deleted
// while it handled WM_INITDIALOG. Controls of an earlier creation are dropped first, so a dialog
// can be created again after its window is destroyed.
bool Dialog::CreateFromTemplate(Window* parent, bool modal, bool owned) {
  if (IsWindow()) return false;
  modal_ = modal;
  ended_ = false;
  // Stays the answer when the window goes away without EndDialog.
  result_ = IDCANCEL;
  owned_.clear();
  controls_.clear();
  defId_ = 0;
  const Rect client = DluToPixels(template_.place, baseUnits_);
  Rect rect{0, 0, client.Width(), client.Height()};
  // Kept hidden while it is built; DoModal shows it once it is placed, and Create leaves that to
  // its caller.
  DWORD style = template_.style & ~WS_VISIBLE;
  // A child dialog keeps the template's position; a top-level one takes only the size from it.
  if (style & WS_CHILD) rect = client;
  if (!Window::Create(template_.caption, style, rect, parent, template_.id, template_.exStyle)) return false;
  // Tied before its controls are made: the window type is set while the
  // window has no native children to be made again.
  if ((modal || owned) && !(style & WS_CHILD))
    TieToOwner(*impl().widget, OwnerWindowWidget(parent, impl().widget), style);
  const Font font = Font::Point(template_.fontPoints * 10, template_.fontFace);
  Window::SetFont(font, false);
  for (const ControlTemplate& c : template_.controls) {
    std::unique_ptr<Window> control = InfoOf(c.kind).make();
    DWORD controlStyle = ControlStyle(c);
    if (c.kind == ControlKind::DefPushButton && defId_ == 0) defId_ = c.id;
    if (!c.hidden) controlStyle |= WS_VISIBLE;
    if (c.disabled) controlStyle |= WS_DISABLED;
    Rect place = DluToPixels(c.place, baseUnits_);
    // A control that cannot be made is left out and the dialog goes on; GetDlgItem has no entry
    // for it.
    if (!control->Create(c.text, controlStyle, place, this, c.id, c.exStyle)) continue;
    control->SetFont(font, false);
    if (c.kind == ControlKind::ComboBox) {
      // The template's height is the dropped list's; the box itself is one line.
      auto* combo = static_cast<QComboBox*>(control->impl().widget.data());
      // With a template height of 60 pixels and a size hint of 22, the box becomes 22 high.
      place.bottom = place.top + std::min(place.Height(), combo->sizeHint().height());
      control->MoveWindow(place, false);
    }
    if (c.kind == ControlKind::DefPushButton) {
      static_cast<QPushButton*>(control->impl().widget.data())->setDefault(true);
    }
    // controls_ finds a control by id, owned_ keeps it alive. Ids must be unique within a
    // template: a second control of the same id would take the place of the first and destroy it.
    controls_[c.id] = control.get();
    owned_[c.id] = std::move(control);
  }
  // A handler of WM_INITDIALOG may delete this dialog, so no member may be read after the message
  // until this has been checked.
  std::weak_ptr<char> alive = alive_;
  const LRESULT focusDefault = SendMessage(WM_INITDIALOG, 0, 0);
  if (alive.expired()) return false;
  // A handler that has set the focus itself returns 0 to keep it. Otherwise the first control in
  // template order that is visible, enabled and a tab stop gets it.
  if (focusDefault && IsWindow()) {
    for (const ControlTemplate& c : template_.controls) {
      Window* control = GetDlgItem(c.id);
      if (control && control->IsWindowEnabled() && (control->GetStyle() & WS_VISIBLE) &&
          (control->GetStyle() & WS_TABSTOP)) {
        control->SetFocus();
        break;
      }
    }
  }
  return true;
}

int Dialog::DoModal() {
  // The program is ending without its operator: nobody would answer.
  if (Application::IsEnding()) return IDCANCEL;
  std::weak_ptr<char> alive = alive_;
  // Marked before creation, so the dialog already counts as running while it handles
  // WM_INITDIALOG.
  const ModalRunMark running(this);
  if (!CreateFromTemplate(parent_, true)) return IDCANCEL;
  // EndDialog may have been called during WM_INITDIALOG; then neither the hook nor the loop runs
  // and its result is returned.
  if (!ended_ && g_modalHook) {
    // Shown, so that input reaches it as it would the user's.
    if (!(GetStyle() & WS_CHILD)) CenterWindow(parent_);
    ShowWindow(SW_SHOW);
    ModalRequest request;
    request.kind = ModalRequest::Kind::Dialog;
    request.dialog = this;
    request.templateId = template_.id;
    request.symbol = template_.symbol;
    request.caption = GetWindowText();
    std::optional<ModalAnswer> answer = g_modalHook(request);
    if (alive.expired()) return IDCANCEL;
    if (answer) {
      // When the hook's own input already ended the dialog, that result stands and the answer's is
      // ignored.
      if (!ended_) EndDialog(answer->result);
      const int result = result_;
      DestroyWindow();
      return result;
    }
  }
  if (!ended_ && IsWindow()) {
    MakeModal(*impl().widget);
    if (!(GetStyle() & WS_CHILD)) CenterWindow(parent_);
    ShowWindow(SW_SHOW);
    QEventLoop loop;
    // loop_ points at a local object, valid only while exec runs. EndDialog, WM_DESTROY and the
    // destructor quit the loop through it, so it is cleared before the loop leaves scope.
    loop_ = &loop;
    loop.exec(QEventLoop::DialogExec);
    if (alive.expired()) return IDCANCEL;
    loop_ = nullptr;
  }
  // Copied before the window is destroyed, because handlers run by that could still change the
  // member.
  const int result = result_;
  DestroyWindow();
  return result;
}

bool Dialog::Create(Window* parent) {
  if (parent != nullptr) parent_ = parent;
  return CreateFromTemplate(parent_, false);
}

// Like Create it does not wait, but the window is tied to its owner. A null parent keeps the one
// given to the constructor.
bool Dialog::CreateOwned(Window* parent) {
  if (parent != nullptr) parent_ = parent;
  return CreateFromTemplate(parent_, false, true);
}

// Only hides the window; DoModal destroys it after the loop returns, so the handler that called
// this can still use its controls. A modeless dialog stays hidden until its owner destroys it.
// Called before the loop starts, it makes DoModal skip the wait through ended_.
void Dialog::EndDialog(int result) {
  result_ = result;
  ended_ = true;
  if (loop_) {
    static_cast<QEventLoop*>(loop_)->quit();
  } else if (!modal_ && IsWindow()) {
    ShowWindow(SW_HIDE);
  }
  if (modal_ && IsWindow()) ShowWindow(SW_HIDE);
}

// controls_ comes first because SubclassDlgItem redirects its entries to the caller's objects. An
// entry whose window is gone, or an id outside the template, goes to the window's own lookup.
Window* Dialog::GetDlgItem(int id) const {
  auto it = controls_.find(id);
  if (it != controls_.end() && it->second->IsWindow()) return it->second;
  return Window::GetDlgItem(id);
}

void Dialog::SetDlgItemText(int id, const std::string& text) {
  if (Window* w = GetDlgItem(id)) w->SetWindowText(text);
}

std::string Dialog::GetDlgItemText(int id) const {
  Window* w = GetDlgItem(id);
  return w ? w->GetWindowText() : std::string();
}

void Dialog::SetDlgItemInt(int id, int value) { SetDlgItemText(id, std::to_string(value)); }

// Text that is no integer gives 0, so a caller that must tell it from a real 0 passes `ok`.
int Dialog::GetDlgItemInt(int id, bool* ok) const {
  long long parsed = 0;
  const bool good = ParseInteger(GetDlgItemText(id), parsed, true);
  if (ok) *ok = good;
  return good ? static_cast<int>(parsed) : 0;
}

void Dialog::CheckDlgButton(int id, int state) {
  if (auto* b = dynamic_cast<Button*>(GetDlgItem(id))) b->SetCheck(state);
}

int Dialog::IsDlgButtonChecked(int id) const {
  auto* b = dynamic_cast<Button*>(GetDlgItem(id));
  return b ? b->GetCheck() : 0;
}

// Treats every id from firstId to lastId as a button of the group, so those ids must be
// consecutive; other controls in the range are passed over.
void Dialog::CheckRadioButton(int firstId, int lastId, int checkId) {
  for (int id = firstId; id <= lastId; ++id) CheckDlgButton(id, id == checkId ? BST_CHECKED : BST_UNCHECKED);
}

// Puts the caller's object in the place of the control made from the template. This works once for
// each id, and only while `control` has no window of its own.
bool Dialog::SubclassDlgItem(int id, Window& control) {
  auto it = owned_.find(id);
  if (it == owned_.end() || control.IsWindow()) return false;
  Window& existing = *it->second;
  // Copied before the kinds are compared: push buttons, check boxes and radio buttons are all
  // Button, and the style is what sets them apart.
  control.impl().style = existing.impl().style;
  if (control.Kind() != existing.Kind()) return false;
  TransferWindow(existing, control);
  controls_[id] = &control;
  // The window has moved over by now, so only the emptied template object is destroyed. The dialog
  // does not own `control`, which has to outlive its use through controls_.
  owned_.erase(it);
  return true;
}

// With no default push button in the template, Enter goes to IDOK.
int Dialog::GetDefID() const { return defId_ != 0 ? defId_ : IDOK; }
void Dialog::SetDefID(int id) { defId_ = id; }

// A missing title is blanked, and so is a missing control text unless the template asks to keep
// it. Controls without a key are left alone, and an empty lookup changes nothing.
void Dialog::ApplyLanguageTexts(const TextLookup& lookup) {
  if (!lookup) return;
  if (std::optional<std::string> title = lookup(template_.symbol, "TITLE")) {
    SetWindowText(*title);
  } else {
    SetWindowText("");
  }
  for (const ControlTemplate& c : template_.controls) {
    if (c.key.empty()) continue;
    Window* control = GetDlgItem(c.id);
    if (control == nullptr) continue;
    std::optional<std::string> text = lookup(template_.symbol, c.key);
    if (text) {
      control->SetWindowText(*text);
    } else if (!c.keepTextWhenMissing) {
      control->SetWindowText("");
    }
  }
}

// Returns false when a field failed. Fields exchanged before the failing one have already been
// stored, so a failed save can leave the class partly updated.
bool Dialog::UpdateData(bool saveAndValidate) {
  DataExchange dx(*this, saveAndValidate);
  DoDataExchange(dx);
  return !dx.Failed();
}

void Dialog::DoDataExchange(DataExchange&) {}

bool Dialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void Dialog::OnOK() {
  // A failed check leaves the dialog open for the operator to correct the field.
  if (!UpdateData(true)) return;
  EndDialog(IDOK);
}

void Dialog::OnCancel() { EndDialog(IDCANCEL); }

bool Dialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  // The base class goes first, so a command it handles never reaches the default OK and Cancel
  // below.
  if (Window::OnCommand(wParam, lParam)) return true;
  const int id = LOWORD(wParam);
  const int code = static_cast<std::int16_t>(HIWORD(wParam));
  if (code != BN_CLICKED) return false;
  if (id == IDOK) {
    OnOK();
    return true;
  }
  if (id == IDCANCEL) {
    OnCancel();
    return true;
  }
  return false;
}

void Dialog::OnClose() {
  Window* cancel = GetDlgItem(IDCANCEL);
  // Closing goes out as a click on Cancel, so a class that handles IDCANCEL sees the close box,
  // Esc and the button alike. It is sent even when the dialog has no such button.
  SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), cancel ? cancel->GetSafeHwnd() : 0);
}

LRESULT Dialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return OnInitDialog() ? 1 : 0;
  // The window was destroyed while DoModal still waits; without this quit the loop would have
  // nothing left to end it.
  if (message == WM_DESTROY && loop_) {
    static_cast<QEventLoop*>(loop_)->quit();
    loop_ = nullptr;
  }
  return Window::DefWindowProc(message, wParam, lParam);
}

// The input filter calls this for Enter and Esc on the focused window and then its parents; true
// consumes the key.
bool Dialog::OnDialogKey(int virtualKey, Window* focus) {
  if (!IsWindow()) return false;
  if (virtualKey == VK_ESCAPE) {
    Window* cancel = GetDlgItem(IDCANCEL);
    SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), cancel ? cancel->GetSafeHwnd() : 0);
    return true;
  }
  if (virtualKey != VK_RETURN) return false;
  int id = GetDefID();
  // A focused push button directly in this dialog takes Enter instead of the default button.
  if (focus != nullptr && focus->GetParent() == this && focus->Kind() == WidgetKind::PushButton) {
    id = focus->GetDlgCtrlID();
  }
  Window* button = GetDlgItem(id);
  // Enter on a disabled button is swallowed, so it cannot trigger what a click could not. When no
  // control has the id, the command is still sent, so a dialog without an OK button reaches OnOK.
  if (button != nullptr && !button->IsWindowEnabled()) return true;
  SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), button ? button->GetSafeHwnd() : 0);
  return true;
}

}  // namespace ui
