/*
 * Maps the Windows-style control classes of the ui namespace onto Qt widgets, so that callers keep
 * using message and style conventions while Qt does the drawing and input. Methods reach the Qt
 * widget through the window's impl(), mostly after an IsWindow() check, and answer with an error
 * code, zero or an empty value when there is no window. Painting starts in the OnPaint methods,
 * which ask the parent for colours with WM_CTLCOLOR or hand the whole drawing over with
 * WM_DRAWITEM. Setters change the widget without sending a command to the parent themselves;
 * UserSelect and the mouse handlers of Static do send one.
 */
#include "platform/ui/Controls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QSlider>

#include "platform/ui/Dc.h"
#include "platform/ui/qt/widgets/ControlWidgets.h"
#include "platform/ui/qt/widgets/IpAddressWidget.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {
namespace {

// An unchecked cast: T must be a class the control's widget really has, so callers test the
// window, and where it matters the Kind(), before using the result.
template <class T>
T* W(const Window& w) {
  return static_cast<T*>(w.impl().widget.data());
}

// Asks the parent for the control's colours; applies the text colour and
// background to the Qt widget before it paints. True when the parent answered.
bool ApplyCtlColor(Window& control, Dc& dc) {
  // System colours go into the dc first, so a parent that sets only one of the two leaves the
  // other at a sensible value. The dc and the control travel as pointers inside the message
  // parameters.
  Window* parent = control.GetParent();
  if (parent == nullptr) return false;
  dc.SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
  dc.SetBkColor(GetSysColor(COLOR_BTNFACE));
  const LRESULT answer =
      parent->SendMessage(WM_CTLCOLOR, reinterpret_cast<WPARAM>(&dc), reinterpret_cast<LPARAM>(&control));
  // The parent answers with the address of a brush, which therefore has to stay alive after its
  // handler returns. Zero means no answer, and the widget's palette is then left as it was.
  auto* brush = reinterpret_cast<const Brush*>(answer);
  if (brush == nullptr) return false;
  QWidget* widget = control.impl().widget;
  QPalette palette = widget->palette();
  // Read back from the dc after the message, since the handler sets its text colour there. It goes
  // to three palette roles because Qt widgets differ in which one they draw their text with.
  const QColor text = ToQColor(dc.GetTextColor());
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::Text, text);
  // A null brush means a hollow background: nothing is filled and Base turns transparent, so what
  // lies behind the control shows through. It still counts as an answer.
  if (brush->IsNull()) {
    palette.setColor(QPalette::Base, Qt::transparent);
  } else {
    palette.setColor(QPalette::Base, ToQColor(brush->Color()));
    dc.FillRect(control.GetClientRect(), *brush);
  }
  widget->setPalette(palette);
  return true;
}

// Builds the ODS_ flags for an owner-drawn item. Only the disabled state is read from the window;
// the caller supplies the others, as they depend on the Qt class behind the control.
UINT ItemState(const Window& w, bool pressed, bool checked, bool focused) {
  UINT state = 0;
  if (pressed) state |= ODS_SELECTED;
  if (!w.IsWindowEnabled()) state |= ODS_DISABLED;
  if (checked) state |= ODS_CHECKED;
  if (focused) state |= ODS_FOCUS;
  return state;
}

}  // namespace

// --- Button -----------------------------------------------------------------------

WidgetKind Button::Kind() const {
  // The button type is a number in the low style bits, not a set of flags, so it is masked out and
  // compared whole. Types without a case, BS_OWNERDRAW among them, count as push buttons.
  switch (impl().style & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
      return WidgetKind::CheckBox;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
      return WidgetKind::RadioButton;
    case BS_GROUPBOX:
      return WidgetKind::GroupBox;
    default:
      return WidgetKind::PushButton;
  }
}

int Button::GetCheck() const {
  if (!IsWindow()) return BST_UNCHECKED;
  if (Kind() == WidgetKind::CheckBox || Kind() == WidgetKind::RadioButton) {
    return W<QAbstractButton>(*this)->isChecked() ? BST_CHECKED : BST_UNCHECKED;
  }
  return BST_UNCHECKED;
}

void Button::SetCheck(int state) {
  if (!IsWindow()) return;
  if (Kind() == WidgetKind::CheckBox || Kind() == WidgetKind::RadioButton) {
    auto* b = W<QAbstractButton>(*this);
    // Qt ignores setChecked() on a button that is not checkable, so this has to come first. Any
    // state other than BST_CHECKED clears the mark.
    b->setCheckable(true);
    b->setChecked(state == BST_CHECKED);
  }
}

// Goes through Qt's click(), so the button's signals fire as they do for a mouse click. Disabled
// buttons and group boxes ignore the call.
void Button::Click() {
  if (!IsWindow() || !IsWindowEnabled()) return;
  if (Kind() == WidgetKind::GroupBox) return;
  W<QAbstractButton>(*this)->click();
}

bool Button::IsPressed() const {
  // The order of the tests matters: the cast is reached only once the window exists and is a push
  // button.
  return IsWindow() && Kind() == WidgetKind::PushButton && W<QAbstractButton>(*this)->isDown();
}

// Passes the drawing on to the parent, with the control's id in WPARAM and the record in LPARAM.
// Record and dc are locals of OnPaint, so the receiver may use them only while it handles the
// message.
void Button::DrawItem(DRAWITEMSTRUCT* record) {
  if (Window* parent = GetParent()) {
    parent->SendMessage(WM_DRAWITEM, static_cast<WPARAM>(GetDlgCtrlID()), reinterpret_cast<LPARAM>(record));
  }
}

// Takes one of three ways: an owner-drawn button is left to DrawItem, a group box is drawn here,
// and other kinds get their colours from the parent and are then painted by Default().
void Button::OnPaint() {
  if ((impl().style & BS_TYPEMASK) == BS_OWNERDRAW) {
    PaintDc dc(*this);
    DRAWITEMSTRUCT record;
    record.CtlType = ODT_BUTTON;
    record.CtlID = static_cast<UINT>(GetDlgCtrlID());
    record.itemAction = ODA_DRAWENTIRE;
    auto* b = W<QAbstractButton>(*this);
    // The checked flag needs both tests, so that a plain push button never reports ODS_CHECKED.
    record.itemState = ItemState(*this, b->isDown(), b->isCheckable() && b->isChecked(), b->hasFocus());
    record.hwndItem = GetSafeHwnd();
    record.hDC = &dc;
    record.rcItem = GetClientRect();
    // Selected before DrawItem, so that the drawing code starts with the control's own font.
    dc.SelectFont(GetFont());
    DrawItem(&record);
    return;
  }
  if (Kind() == WidgetKind::GroupBox) {
    PaintDc dc(*this);
    dc.SelectFont(GetFont());
    const bool answered = ApplyCtlColor(*this, dc);
    const Rect r = GetClientRect();
    const TextMetrics tm = dc.GetTextMetrics();
    // The frame starts at half the text height, so that its top edge runs through the middle of
    // the caption: with a height of 16 it lies at 8. Below, a second frame shifted by one pixel
    // right and down gives the line its etched look.
    const int top = tm.height / 2;
    dc.Draw3dRect(Rect{r.left, top, r.right - 1, r.bottom - 1}, GetSysColor(COLOR_BTNSHADOW),
                  GetSysColor(COLOR_BTNHIGHLIGHT));
    dc.Draw3dRect(Rect{r.left + 1, top + 1, r.right, r.bottom}, GetSysColor(COLOR_BTNHIGHLIGHT),
                  GetSysColor(COLOR_BTNHIGHLIGHT));
    const std::string text = GetWindowText();
    if (!text.empty()) {
      Size extent = dc.GetTextExtent(text);
      // The band leaves two pixels on both sides of the caption. For a text 50 wide it spans 8 to
      // 62, while the text, drawn at 10, ends at 60. Filling it breaks the frame line behind the
      // caption, so it must happen after the frame and before the text.
      Rect band{8, 0, 8 + extent.cx + 4, tm.height};
      if (!answered) dc.FillSolidRect(band, GetSysColor(COLOR_BTNFACE));
      dc.SetBkMode(TRANSPARENT);
      if (!IsWindowEnabled()) dc.SetTextColor(GetSysColor(COLOR_GRAYTEXT));
      dc.TextOut(10, 0, text);
    }
    return;
  }
  {
    // The inner scope ends this PaintDc before Default() runs, as Qt allows only one active
    // painter on a widget at a time. The palette set by ApplyCtlColor outlives the scope and is
    // what the widget then paints with.
    PaintDc dc(*this);
    ApplyCtlColor(*this, dc);
  }
  Default();
}

// --- Static -----------------------------------------------------------------------

void Static::SetBitmap(const Bitmap& bitmap) {
  // The picture is stored whatever the style is, but OnPaint draws it only for SS_BITMAP.
  bitmap_ = bitmap;
  Invalidate();
}

void Static::DrawItem(DRAWITEMSTRUCT* record) {
  if (Window* parent = GetParent()) {
    parent->SendMessage(WM_DRAWITEM, static_cast<WPARAM>(GetDlgCtrlID()), reinterpret_cast<LPARAM>(record));
  }
}

// The style type picks the drawing. Owner-drawn, etched and framed statics return early, without
// asking the parent for colours or filling the background; bitmap and text statics go through
// both.
void Static::OnPaint() {
  PaintDc dc(*this);
  dc.SelectFont(GetFont());
  const DWORD style = GetStyle();
  const DWORD type = style & SS_TYPEMASK;
  const Rect r = GetClientRect();
  // No static is pressed, checked or focused, so the item state can carry the disabled flag at
  // most.
  if (type == SS_OWNERDRAW) {
    DRAWITEMSTRUCT record;
    record.CtlType = ODT_STATIC;
    record.CtlID = static_cast<UINT>(GetDlgCtrlID());
    record.itemState = ItemState(*this, false, false, false);
    record.hwndItem = GetSafeHwnd();
    record.hDC = &dc;
    record.rcItem = r;
    DrawItem(&record);
    return;
  }
  if (type == SS_ETCHEDHORZ) {
    // An etched line is a box two pixels thick along the top of the client area: its shadow and
    // highlight edges touch and read as one groove. The vertical form does the same along the left
    // edge.
    dc.Draw3dRect(Rect{r.left, r.top, r.right, r.top + 2}, GetSysColor(COLOR_BTNSHADOW),
                  GetSysColor(COLOR_BTNHIGHLIGHT));
    return;
  }
  if (type == SS_ETCHEDVERT) {
    dc.Draw3dRect(Rect{r.left, r.top, r.left + 2, r.bottom}, GetSysColor(COLOR_BTNSHADOW),
                  GetSysColor(COLOR_BTNHIGHLIGHT));
    return;
  }
  if (type == SS_BLACKFRAME) {
    dc.FrameRect(r, Brush::Solid(0));
    return;
  }
  dc.SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
  dc.SetBkColor(GetSysColor(COLOR_BTNFACE));
  Brush fill = Brush::Solid(GetSysColor(COLOR_BTNFACE));
  if (Window* parent = GetParent()) {
    // The cast to Dc* must come before the reinterpret_cast: the receiver reads WPARAM as a Dc*,
    // and only static_cast converts a PaintDc pointer to its base correctly. A zero answer keeps
    // the button-face fill chosen above.
    const LRESULT answer = parent->SendMessage(WM_CTLCOLOR, reinterpret_cast<WPARAM>(static_cast<Dc*>(&dc)),
                                               reinterpret_cast<LPARAM>(this));
    if (auto* brush = reinterpret_cast<const Brush*>(answer)) fill = *brush;
  }
  dc.FillRect(r, fill);
  if (type == SS_BITMAP) {
    if (!bitmap_.IsNull()) dc.DrawImage(bitmap_, 0, 0);
    return;
  }
  UINT format = DT_WORDBREAK;
  if (type == SS_CENTER) format = DT_CENTER | DT_WORDBREAK;
  if (type == SS_RIGHT) format = DT_RIGHT | DT_WORDBREAK;
  // DT_VCENTER works only together with DT_SINGLELINE, so word wrap is dropped. SS_CENTER with
  // SS_CENTERIMAGE, for example, ends as DT_CENTER, DT_VCENTER and DT_SINGLELINE.
  if (style & SS_CENTERIMAGE) format = (format & ~DT_WORDBREAK) | DT_VCENTER | DT_SINGLELINE;
  if (style & 0x0080) format |= DT_NOPREFIX;  // SS_NOPREFIX
  if (style & SS_EDITCONTROL) format |= DT_EDITCONTROL;
  // Set after the WM_CTLCOLOR answer, so that grey wins over the parent's text colour while the
  // control is disabled.
  if (!IsWindowEnabled()) dc.SetTextColor(GetSysColor(COLOR_GRAYTEXT));
  dc.SetBkMode(TRANSPARENT);
  Rect textRect = r;
  dc.DrawText(GetWindowText(), textRect, format);
}

// Without SS_NOTIFY a static stays silent: clicks and double clicks reach the parent only with
// that style.
void Static::OnLButtonDown(UINT, Point) {
  if (GetStyle() & SS_NOTIFY) SendCommandToParent(*this, STN_CLICKED);
}

void Static::OnLButtonDblClk(UINT, Point) {
  if (GetStyle() & SS_NOTIFY) SendCommandToParent(*this, STN_DBLCLK);
}

// --- Edit ---------------------------------------------------------------------------

namespace {

// Unlike W, these two casts are checked and give null when the widget is of the other kind or
// there is none. The Edit methods try both, so without a matching widget they do nothing.
QLineEdit* LineEdit(const Window& w) { return qobject_cast<QLineEdit*>(w.impl().widget.data()); }
MultiLineEdit* MultiLine(const Window& w) { return dynamic_cast<MultiLineEdit*>(w.impl().widget.data()); }

// A character position of the system's multi-line edit (a line break counts
// two) as a position in the Qt document, and back.
int DocumentPosition(const QString& text, int systemPosition) {
  int counted = 0;
  for (int i = 0; i < text.size(); ++i) {
    // Tested before the character is counted, so a position between the two halves of a line break
    // moves on to the start of the next line. In "ab\ncd" the system positions 3 and 4 both give
    // 3, the 'c'. Positions past the end give the text's length.
    if (counted >= systemPosition) return i;
    counted += text.at(i) == QLatin1Char('\n') ? 2 : 1;
  }
  return static_cast<int>(text.size());
}

}  // namespace

void Edit::LimitText(int maxChars) {
  // Zero or less asks for the default limit, 32767. A QLineEdit cuts text that is already longer;
  // for the multi-line edit only the number is stored here.
  const int limit = maxChars <= 0 ? 32767 : maxChars;
  if (QLineEdit* line = LineEdit(*this)) line->setMaxLength(limit);
  if (MultiLineEdit* multi = MultiLine(*this)) multi->maxLength = limit;
}

int Edit::GetLimitText() const {
  if (QLineEdit* line = LineEdit(*this)) return line->maxLength();
  if (MultiLineEdit* multi = MultiLine(*this)) return multi->maxLength;
  return 0;
}

void Edit::SetReadOnly(bool readOnly) { ModifyStyle(readOnly ? 0 : ES_READONLY, readOnly ? ES_READONLY : 0); }

// Only whether the character is zero counts: it switches ES_PASSWORD on or off, and the character
// itself is not kept.
void Edit::SetPasswordChar(char ch) { ModifyStyle(ch ? 0 : ES_PASSWORD, ch ? ES_PASSWORD : 0); }

void Edit::SetSel(int start, int end) {
  // A start of -1 removes the selection; an end of -1 is the end of the text.
  if (QLineEdit* e = LineEdit(*this)) {
    const int length = static_cast<int>(e->text().size());
    if (start < 0) {
      e->deselect();
      return;
    }
    const int from = std::min(start, length);
    const int to = end < 0 ? length : std::min(end, length);
    // A length is passed, not an end: with five characters, SetSel(2, -1) gives from 2 and to 5,
    // so three are selected. An end before the start gives a negative length, which Qt selects
    // backwards.
    e->setSelection(from, to - from);
  } else if (MultiLineEdit* m = MultiLine(*this)) {
    QTextCursor cursor = m->textCursor();
    const QString text = m->toPlainText();
    if (start < 0) {
      cursor.clearSelection();
    } else {
      // The first move places cursor and anchor together; the second keeps the anchor, which makes
      // the span between them the selection.
      cursor.setPosition(DocumentPosition(text, start));
      cursor.setPosition(end < 0 ? static_cast<int>(text.size()) : DocumentPosition(text, end),
                         QTextCursor::KeepAnchor);
    }
    // textCursor() returned a copy, so the edit changes only when the cursor is set back.
    m->setTextCursor(cursor);
  }
}

void Edit::ReplaceSel(const std::string& text) {
  if (QLineEdit* e = LineEdit(*this)) e->insert(ToQ(text));
  // Line breaks arrive as CR LF but are a single character in the Qt document, which
  // DocumentPosition relies on.
  if (MultiLineEdit* m = MultiLine(*this))
    m->insertPlainText(ToQ(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

// Sends one key press per character instead of setting the text, so that event filters, validators
// and edit signals run as they do for real typing.
void Edit::TypeText(const std::string& text) {
  QWidget* target = impl().widget;
  if (target == nullptr) return;
  // The user types into the focused edit of the active window.
  if (!target->isActiveWindow()) QApplication::setActiveWindow(target->window());
  target->setFocus(Qt::OtherFocusReason);
  for (QChar c : ToQ(text)) {
    // Dropped so that CR LF produces one Enter, not two.
    if (c == QLatin1Char('\r')) continue;
    if (c == QLatin1Char('\n')) {
      // A line break is the Enter key: the dialog's unless the edit wants it.
      QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
      QCoreApplication::sendEvent(target, &key);
      // Enter may have closed the dialog and destroyed this control, so the rest of the text is
      // given up.
      if (!IsWindow()) return;
      continue;
    }
    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(target, &key);
  }
}

// --- ComboBox -------------------------------------------------------------------------

int ComboBox::AddString(const std::string& text) {
  if (!IsWindow()) return CB_ERR;
  auto* c = W<QComboBox>(*this);
  c->addItem(ToQ(text));
  // A QComboBox that is not editable selects the first item it receives by itself. The system's
  // combo box stays without a selection, so this is undone.
  if (c->currentIndex() != -1 && c->count() == 1 && !c->isEditable()) c->setCurrentIndex(-1);
  return c->count() - 1;
}

int ComboBox::InsertString(int index, const std::string& text) {
  if (!IsWindow()) return CB_ERR;
  auto* c = W<QComboBox>(*this);
  // A negative index or one past the end appends. The position is returned, so the caller learns
  // where the text went.
  const int at = index < 0 || index > c->count() ? c->count() : index;
  const int before = c->currentIndex();
  c->insertItem(at, ToQ(text));
  // Restores "nothing selected", because Qt may pick an item on its own when the box was empty.
  if (before == -1) c->setCurrentIndex(-1);
  return at;
}

int ComboBox::DeleteString(int index) {
  if (!IsWindow() || index < 0 || index >= GetCount()) return CB_ERR;
  W<QComboBox>(*this)->removeItem(index);
  return GetCount();
}

void ComboBox::ResetContent() {
  if (IsWindow()) W<QComboBox>(*this)->clear();
}

int ComboBox::GetCount() const { return IsWindow() ? W<QComboBox>(*this)->count() : 0; }
int ComboBox::GetCurSel() const { return IsWindow() ? W<QComboBox>(*this)->currentIndex() : CB_ERR; }

int ComboBox::SetCurSel(int index) {
  if (!IsWindow()) return CB_ERR;
  auto* c = W<QComboBox>(*this);
  // An index out of range clears the selection and reports CB_ERR. An index of -1 clears it too,
  // and since CB_ERR is -1 its return value looks the same; UserSelect has to tell the two apart.
  if (index < -1 || index >= c->count()) {
    c->setCurrentIndex(-1);
    return CB_ERR;
  }
  c->setCurrentIndex(index);
  return index;
}

int ComboBox::SetItemData(int index, std::intptr_t data) {
  if (!IsWindow() || index < 0 || index >= GetCount()) return CB_ERR;
  // Stored as a 64-bit integer, so that a pointer passed as item data fits. An item that was never
  // given data reads back as 0.
  W<QComboBox>(*this)->setItemData(index, QVariant::fromValue<qlonglong>(data), Qt::UserRole);
  return 0;
}

std::intptr_t ComboBox::GetItemData(int index) const {
  if (!IsWindow() || index < 0 || index >= GetCount()) return CB_ERR;
  return static_cast<std::intptr_t>(W<QComboBox>(*this)->itemData(index, Qt::UserRole).toLongLong());
}

std::string ComboBox::GetLBText(int index) const {
  if (!IsWindow() || index < 0 || index >= GetCount()) return {};
  return FromQ(W<QComboBox>(*this)->itemText(index));
}

int ComboBox::FindStringExact(int startAfter, const std::string& text) const {
  const int count = GetCount();
  for (int k = 0; k < count; ++k) {
    // Starts behind startAfter and wraps round, so that item is tried last: with three items and
    // startAfter 1 the order is 2, 0, 1. Passing -1 searches from the top. The comparison is
    // case-sensitive.
    const int i = (startAfter + 1 + k) % std::max(1, count);
    if (GetLBText(i) == text) return i;
  }
  return CB_ERR;
}

void ComboBox::UserSelect(int index) {
  // Clearing with -1 also returns CB_ERR but is a valid choice, so it still notifies the parent;
  // an index out of range does not.
  if (SetCurSel(index) == CB_ERR && index != -1) return;
  SendCommandToParent(*this, CBN_SELCHANGE);
}

// --- ListBox --------------------------------------------------------------------------

int ListBox::AddString(const std::string& text) {
  if (!IsWindow()) return LB_ERR;
  auto* l = W<QListWidget>(*this);
  l->addItem(ToQ(text));
  return l->count() - 1;
}

int ListBox::InsertString(int index, const std::string& text) {
  if (!IsWindow()) return LB_ERR;
  auto* l = W<QListWidget>(*this);
  const int at = index < 0 || index > l->count() ? l->count() : index;
  l->insertItem(at, ToQ(text));
  return at;
}

int ListBox::DeleteString(int index) {
  if (!IsWindow() || index < 0 || index >= GetCount()) return LB_ERR;
  // takeItem() hands the item over to the caller, so it has to be deleted here.
  delete W<QListWidget>(*this)->takeItem(index);
  return GetCount();
}

void ListBox::ResetContent() {
  if (IsWindow()) W<QListWidget>(*this)->clear();
}

int ListBox::GetCount() const { return IsWindow() ? W<QListWidget>(*this)->count() : 0; }
int ListBox::GetCurSel() const { return IsWindow() ? W<QListWidget>(*this)->currentRow() : LB_ERR; }

int ListBox::SetCurSel(int index) {
  if (!IsWindow()) return LB_ERR;
  auto* l = W<QListWidget>(*this);
  if (index < 0 || index >= l->count()) {
    // Qt keeps the current row and the selection apart, so both are cleared. Here -1 is handled
    // like any index out of range, and UserSelect then sends nothing, unlike the combo box.
    l->setCurrentRow(-1);
    l->clearSelection();
    return LB_ERR;
  }
  l->setCurrentRow(index);
  return index;
}

std::string ListBox::GetText(int index) const {
  if (!IsWindow() || index < 0 || index >= GetCount()) return {};
  return FromQ(W<QListWidget>(*this)->item(index)->text());
}

int ListBox::SetItemData(int index, std::intptr_t data) {
  if (!IsWindow() || index < 0 || index >= GetCount()) return LB_ERR;
  W<QListWidget>(*this)->item(index)->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(data));
  return 0;
}

std::intptr_t ListBox::GetItemData(int index) const {
  if (!IsWindow() || index < 0 || index >= GetCount()) return LB_ERR;
  return static_cast<std::intptr_t>(W<QListWidget>(*this)->item(index)->data(Qt::UserRole).toLongLong());
}

void ListBox::UserSelect(int index) {
  if (SetCurSel(index) == LB_ERR) return;
  SendCommandToParent(*this, LBN_SELCHANGE);
}

// --- Progress and slider -----------------------------------------------------------------

void ProgressCtrl::SetRange32(int lower, int upper) {
  // An upper bound below the lower one is raised to it, which leaves an empty range rather than a
  // reversed one.
  if (IsWindow()) W<QProgressBar>(*this)->setRange(lower, std::max(lower, upper));
}

void ProgressCtrl::GetRange(int& lower, int& upper) const {
  lower = IsWindow() ? W<QProgressBar>(*this)->minimum() : 0;
  upper = IsWindow() ? W<QProgressBar>(*this)->maximum() : 0;
}

int ProgressCtrl::SetPos(int pos) {
  if (!IsWindow()) return 0;
  auto* p = W<QProgressBar>(*this);
  // A QProgressBar without a value yet reports one less than its minimum, for example -1 for 0 to
  // 100. Callers get the minimum instead.
  const int old = p->value() < p->minimum() ? p->minimum() : p->value();
  // Clamped because QProgressBar ignores a value outside its range, and the bar would stay where
  // it was.
  p->setValue(std::clamp(pos, p->minimum(), p->maximum()));
  return old;
}

int ProgressCtrl::GetPos() const {
  if (!IsWindow()) return 0;
  auto* p = W<QProgressBar>(*this);
  return p->value() < p->minimum() ? p->minimum() : p->value();
}

void ProgressCtrl::SetStep(int step) { step_ = step; }

int ProgressCtrl::StepIt() {
  const int old = GetPos();
  int lower = 0;
  int upper = 0;
  GetRange(lower, upper);
  int next = old + step_;
  // With a range of 0 to 100, a position of 95 and a step of 10, next is 105 and becomes 5.
  // Reaching 100 exactly does not wrap. The old position is returned, as in SetPos.
  if (next > upper) next = lower + (next - upper);  // the system's bar wraps
  SetPos(next);
  return old;
}

// The unnamed flag is ignored, since Qt repaints the slider itself.
void SliderCtrl::SetRange(int minimum, int maximum, bool) {
  if (IsWindow()) W<QSlider>(*this)->setRange(minimum, maximum);
}
int SliderCtrl::GetRangeMin() const { return IsWindow() ? W<QSlider>(*this)->minimum() : 0; }
int SliderCtrl::GetRangeMax() const { return IsWindow() ? W<QSlider>(*this)->maximum() : 0; }
void SliderCtrl::SetPos(int pos) {
  if (IsWindow()) W<QSlider>(*this)->setValue(pos);
}
int SliderCtrl::GetPos() const { return IsWindow() ? W<QSlider>(*this)->value() : 0; }
void SliderCtrl::SetPageSize(int size) {
  if (IsWindow()) W<QSlider>(*this)->setPageStep(size);
}

// --- IP address ---------------------------------------------------------------------------

void IpAddressCtrl::SetAddress(std::uint32_t address) {
  // The highest byte is the first field: 0x01020304 fills the fields with 1, 2, 3 and 4.
  SetAddress(static_cast<int>((address >> 24) & 0xFF), static_cast<int>((address >> 16) & 0xFF),
             static_cast<int>((address >> 8) & 0xFF), static_cast<int>(address & 0xFF));
}

void IpAddressCtrl::SetAddress(int b0, int b1, int b2, int b3) {
  if (!IsWindow()) return;
  auto* ip = W<IpAddressWidget>(*this);
  const int parts[4] = {b0, b1, b2, b3};
  // Only the low byte of each part is kept, so 256 becomes 0. setText() does not raise textEdited,
  // so the widget's onEdited stays silent for addresses set by code.
  for (int i = 0; i < 4; ++i) ip->field(i)->setText(QString::number(parts[i] & 0xFF));
}

// Returns how many fields hold text, while an empty field counts as 0 in the address. Fields "1",
// "", "", "4" give 0x01000004 and a result of 2.
int IpAddressCtrl::GetAddress(std::uint32_t& address) const {
  address = 0;
  if (!IsWindow()) return 0;
  auto* ip = W<IpAddressWidget>(*this);
  int filled = 0;
  for (int i = 0; i < 4; ++i) {
    const QString text = ip->field(i)->text();
    if (!text.isEmpty()) ++filled;
    address = (address << 8) | (static_cast<std::uint32_t>(text.toInt()) & 0xFF);
  }
  return filled;
}

void IpAddressCtrl::ClearAddress() {
  if (!IsWindow()) return;
  auto* ip = W<IpAddressWidget>(*this);
  for (int i = 0; i < 4; ++i) ip->field(i)->clear();
}

bool IpAddressCtrl::IsBlank() const {
  std::uint32_t value = 0;
  // Counts filled fields instead of looking at the value, so four fields holding "0" are not
  // blank.
  return GetAddress(value) == 0;
}

// --- date and time --------------------------------------------------------------------------

bool DateTimeCtrl::SetTime(const platform::sys::LocalTime& t) {
  if (!IsWindow()) return false;
  const QDate date(t.year, t.month, t.day);
  const QTime time(t.hour, t.minute, t.second);
  // An impossible date or time is refused before the widget is touched.
  if (!date.isValid() || !time.isValid()) return false;
  auto* edit = W<QDateTimeEdit>(*this);
  // Keeps the widget's change signals back while code sets the value, so that listeners do not
  // take it for an edit.
  const QSignalBlocker block(edit);
  edit->setDateTime(QDateTime(date, time));
  return true;
}

bool DateTimeCtrl::GetTime(platform::sys::LocalTime& t) const {
  if (!IsWindow()) return false;
  const QDateTime value = W<QDateTimeEdit>(*this)->dateTime();
  t.year = value.date().year();
  t.month = value.date().month();
  t.day = value.date().day();
  t.hour = value.time().hour();
  t.minute = value.time().minute();
  t.second = value.time().second();
  t.millisecond = 0;
  // Qt counts Monday as 1 to Sunday as 7; the remainder turns Sunday into 0 and leaves the other
  // days unchanged.
  t.dayOfWeek = value.date().dayOfWeek() % 7;
  return true;
}

}  // namespace ui
