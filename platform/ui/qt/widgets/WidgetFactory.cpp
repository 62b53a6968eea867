/*
 * Builds the Qt widget behind a window of a given WidgetKind and translates between Win32 styles,
 * text, messages and key codes and their Qt counterparts. CreateKindWidget makes the widget,
 * connects its signals to parent notifications, records it in Window::Impl and finishes with
 * ApplyStyle. After that, ApplyStyle, SetWidgetText, GetWidgetText and SynthesizeInput work from
 * the impl alone and pick the widget's type by impl.kind, so the kind must match the widget that
 * was created. The translation functions at the end hold no state and return 0 for input they do
 * not map.
 */
#include "platform/ui/qt/WidgetFactory.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QTreeWidget>

#include "platform/ui/Controls.h"
#include "platform/ui/qt/AppInternals.h"
#include "platform/ui/qt/widgets/ControlWidgets.h"
#include "platform/ui/qt/widgets/IpAddressWidget.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WindowOwner.h"

namespace ui {
namespace {

// Exclusive radio buttons by the system's rule: a group runs from a radio
// button with WS_GROUP to the next control with WS_GROUP.
void CheckRadioInGroup(Window& clicked) {
  Window* parent = clicked.GetParent();
  if (parent == nullptr) return;
  std::vector<Window*> siblings = parent->GetChildren();
  auto it = std::find(siblings.begin(), siblings.end(), &clicked);
  if (it == siblings.end()) return;
  // The walk back stops at the clicked button itself if it has WS_GROUP, and at the first sibling
  // if none before it has the style. With siblings A (WS_GROUP), B, C (WS_GROUP), D and a click on
  // B, first becomes A; the loop below unchecks A, skips B and ends at C, so C and D keep their
  // state.
  auto first = it;
  while (first != siblings.begin() && !((*first)->GetStyle() & WS_GROUP)) --first;
  for (auto j = first; j != siblings.end(); ++j) {
    // The start of the group may carry WS_GROUP itself, so only a later control with the style
    // ends the group.
    if (j != first && ((*j)->GetStyle() & WS_GROUP)) break;
    // Other kinds of control may stand inside a group and are passed over. The kind test also
    // guards the cast to Button below.
    if ((*j)->Kind() != WidgetKind::RadioButton || *j == &clicked) continue;
    static_cast<Button*>(*j)->SetCheck(BST_UNCHECKED);
  }
}

// Sends a control's notification to its parent. The window is looked up from
// the widget at each call: a control taken over by a control class
// (Dialog::SubclassDlgItem) keeps its widget, and the object that made the
// widget is gone by then.
void NotifyParent(const QWidget* widget, int notifyCode) {
  if (Window* window = WindowOfWidget(widget)) Window::SendCommandToParent(*window, notifyCode);
}

}  // namespace

// Creates the widget for kind and stores it in impl. The parameters steer construction, while the
// closing ApplyStyle reads impl.style, impl.exStyle and impl.kind, so those must be set before the
// call. Choices made only here, such as single or multi-line edit, an editable combo box or the
// slider's direction, do not follow a later style change. The lambdas capture the widget and not
// impl, and Qt drops the connections when the sending widget is destroyed.
void CreateKindWidget(Window::Impl& impl, WidgetKind kind, QWidget* parent, DWORD style, DWORD exStyle) {
  QWidget* widget = nullptr;
  // Stays null for widgets that are their own client area; the scroll area kinds set it to their
  // viewport, where Qt delivers painting and mouse input.
  QWidget* client = nullptr;
  switch (kind) {
    case WidgetKind::PushButton: {
      auto* w = new Hosted<QPushButton>(&impl, parent);
      // Qt makes push buttons in a QDialog auto-default, which would let Enter trigger whichever
      // button Qt picks.
      w->setAutoDefault(false);
      w->setFocusPolicy(Qt::StrongFocus);
      QObject::connect(w, &QPushButton::clicked, [w] { NotifyParent(w, BN_CLICKED); });
      widget = w;
      break;
    }
    case WidgetKind::CheckBox: {
      auto* w = new Hosted<CheckBoxWidget>(&impl, parent);
      // Qt emits clicked for a user's click but not for setChecked, so a check state set by code
      // sends no BN_CLICKED through this connection.
      QObject::connect(w, &QCheckBox::clicked, [w] { NotifyParent(w, BN_CLICKED); });
      widget = w;
      break;
    }
    case WidgetKind::RadioButton: {
      auto* w = new Hosted<RadioButtonWidget>(&impl, parent);
      // Qt's own exclusivity covers all auto-exclusive buttons under one parent and knows nothing
      // of WS_GROUP, so it is turned off and CheckRadioInGroup does the work.
      w->setAutoExclusive(false);
      QObject::connect(w, &QRadioButton::clicked, [w] {
        Window* window = WindowOfWidget(w);
        if (window == nullptr) return;
        // The other buttons are unchecked before the parent hears of the click, so its handler
        // already sees the group's new state. The automatic flag is read at each click, so a style
        // change through ApplyStyle counts from the next one.
        if (w->automatic) CheckRadioInGroup(*window);
        Window::SendCommandToParent(*window, BN_CLICKED);
      });
      widget = w;
      break;
    }
    case WidgetKind::Edit: {
      if (style & ES_MULTILINE) {
        auto* w = new Hosted<MultiLineEdit>(&impl, parent);
        QObject::connect(w, &QPlainTextEdit::textChanged, [w] { NotifyParent(w, EN_CHANGE); });
        widget = w;
      } else {
        auto* w = new Hosted<QLineEdit>(&impl, parent);
        // textChanged also fires when code changes the text, so SetWidgetText leads to EN_CHANGE
        // too if the new text differs. A parent that sets the text from its EN_CHANGE handler must
        // allow for this.
        QObject::connect(w, &QLineEdit::textChanged, [w] { NotifyParent(w, EN_CHANGE); });
        widget = w;
      }
      break;
    }
    case WidgetKind::ComboBox: {
      auto* w = new Hosted<QComboBox>(&impl, parent);
      // The low two bits hold the combo box type as a number, not as separate flags: CBS_SIMPLE is
      // 1, CBS_DROPDOWN is 2 and CBS_DROPDOWNLIST is 3. Only the last one leaves the box without
      // an edit field.
      w->setEditable((style & 0x3) == CBS_DROPDOWN || (style & 0x3) == CBS_SIMPLE);
      w->setMaxVisibleItems(20);
      // activated and, below, textEdited report only what the user does, so selecting an entry or
      // setting the text from code sends no notification.
      QObject::connect(w, QOverload<int>::of(&QComboBox::activated), [w] { NotifyParent(w, CBN_SELCHANGE); });
      // The line edit exists only in an editable combo box, so setEditable has to come first.
      if (w->lineEdit()) {
        QObject::connect(w->lineEdit(), &QLineEdit::textEdited, [w] { NotifyParent(w, CBN_EDITCHANGE); });
      }
      widget = w;
      break;
    }
    case WidgetKind::ListBox: {
      auto* w = new HostedScrollArea<ListBoxWidget>(&impl, parent);
      QObject::connect(w, &QListWidget::itemClicked, [w] { NotifyParent(w, LBN_SELCHANGE); });
      // itemClicked covers the mouse only; this callback reports selection moves that come without
      // a click.
      w->onUserMove = [w] { NotifyParent(w, LBN_SELCHANGE); };
      QObject::connect(w, &QListWidget::itemDoubleClicked, [w] { NotifyParent(w, LBN_DBLCLK); });
      widget = w;
      client = w->viewport();
      break;
    }
    case WidgetKind::ListView: {
      // The list brings its own model (ListView::OnCreate).
      auto* w = new HostedScrollArea<QTreeView>(&impl, parent);
      widget = w;
      client = w->viewport();
      break;
    }
    case WidgetKind::TreeView: {
      auto* w = new HostedScrollArea<QTreeWidget>(&impl, parent);
      widget = w;
      client = w->viewport();
      break;
    }
    case WidgetKind::ScrollView: {
      auto* w = new HostedScrollArea<QAbstractScrollArea>(&impl, parent);
      widget = w;
      client = w->viewport();
      break;
    }
    case WidgetKind::Progress: {
      auto* w = new Hosted<QProgressBar>(&impl, parent);
      w->setTextVisible(false);
      w->setRange(0, 100);
      w->setValue(0);
      widget = w;
      break;
    }
    case WidgetKind::Slider: {
      auto* w = new Hosted<QSlider>(&impl, parent);
      w->setOrientation((style & TBS_VERT) ? Qt::Vertical : Qt::Horizontal);
      const UINT scrollMessage = (style & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
      auto scroll = [w, scrollMessage](int code, int pos) {
        Window* self = WindowOfWidget(w);
        if (Window* parentWindow = self ? self->GetParent() : nullptr) {
          // The code goes in the low word and the position in the high word, as the Win32 scroll
          // messages have it; lParam names the slider so that the parent can tell several apart.
          parentWindow->SendMessage(scrollMessage, MAKEWPARAM(code, pos), reinterpret_cast<LPARAM>(self));
        }
      };
      QObject::connect(w, &QSlider::sliderMoved, [scroll](int pos) { scroll(TB_THUMBTRACK, pos); });
      // The release repeats the final value, so a parent that ignores the tracking messages still
      // gets the end position.
      QObject::connect(w, &QSlider::sliderReleased, [scroll, w] { scroll(TB_ENDTRACK, w->value()); });
      widget = w;
      break;
    }
    case WidgetKind::IpAddress: {
      auto* w = new Hosted<IpAddressWidget>(&impl, parent);
      w->onEdited = [w] { NotifyParent(w, EN_CHANGE); };
      widget = w;
      break;
    }
    case WidgetKind::DateTimePicker: {
      auto* w = new Hosted<QDateTimeEdit>(&impl, parent);
      // DTS_TIMEFORMAT is made of more than one bit and shares one with DTS_UPDOWN, so the whole
      // mask is compared; a plain bit test would take a date picker with DTS_UPDOWN for a time
      // picker.
      const bool timeOnly = (style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT;
      w->setDisplayFormat(timeOnly ? QStringLiteral("HH:mm:ss") : QStringLiteral("yyyy-MM-dd"));
      w->setCalendarPopup(!timeOnly);
      // Set before the signal is connected, so that creation sends no DTN_DATETIMECHANGE.
      w->setDateTime(QDateTime::currentDateTime());
      QObject::connect(w, &QDateTimeEdit::dateTimeChanged, [w] {
        NMHDR header;
        header.code = DTN_DATETIMECHANGE;
        if (Window* window = WindowOfWidget(w)) Window::SendNotifyToParent(*window, header);
      });
      widget = w;
      break;
    }
    case WidgetKind::GroupBox:
    case WidgetKind::Static:
    case WidgetKind::VideoSurface:
    case WidgetKind::Generic:
    default: {
      Qt::WindowFlags flags;
      // Without WS_CHILD the widget is a top-level window even if it has a parent; the parent is
      // then its owner. A child keeps empty flags and ignores the extended styles below.
      if (!(style & WS_CHILD)) {
        flags = Qt::Window;
        if (!(style & WS_CAPTION)) {
          flags |= Qt::FramelessWindowHint;
        } else if (parent != nullptr) {
          flags |= OwnedWindowFunctions(style);
        }
        if (exStyle & WS_EX_TOOLWINDOW) flags |= Qt::Tool;
        if (exStyle & WS_EX_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
        if (exStyle & WS_EX_NOACTIVATE) flags |= Qt::WindowDoesNotAcceptFocus;
      }
      auto* w = new Hosted<QWidget>(&impl, parent, flags);
      if (!(style & WS_CHILD) && (exStyle & WS_EX_LAYERED)) w->setAttribute(Qt::WA_TranslucentBackground, true);
      // Works together with WindowDoesNotAcceptFocus above: the flag keeps the window from taking
      // focus, and this attribute keeps showing it from activating it.
      if (!(style & WS_CHILD) && (exStyle & WS_EX_NOACTIVATE)) w->setAttribute(Qt::WA_ShowWithoutActivating, true);
      widget = w;
      break;
    }
  }
  // The control widgets are constructed without window flags, so a control without WS_CHILD is
  // made a top-level window here. Generic and VideoSurface received their flags at construction.
  // Qt::Window keeps the widget separate although it has a Qt parent.
  if (!(style & WS_CHILD) && kind != WidgetKind::Generic && kind != WidgetKind::VideoSurface) {
    Qt::WindowFlags functions;
    if (!(style & WS_CAPTION)) {
      functions = Qt::FramelessWindowHint;
    } else if (parent != nullptr) {
      functions = OwnedWindowFunctions(style);
    }
    widget->setWindowFlags(Qt::Window | functions);
  }
  // Must precede ApplyStyle, which returns at once while impl.widget is null.
  impl.widget = widget;
  impl.client = client ? client : widget;
  ApplyStyle(impl);
}

// Any one of the three styles is enough: WS_EX_CLIENTEDGE without WS_BORDER still gives a frame.
bool HasFrame(const Window::Impl& impl) {
  return (impl.style & WS_BORDER) || (impl.exStyle & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE));
}

// Brings an existing widget in line with impl.style and impl.exStyle, and may run again after a
// style change. For that reason it writes both the on and the off value of a property; setting
// only the on case would leave the effect of a removed style in place. Kinds without a case have
// nothing to update here.
void ApplyStyle(Window::Impl& impl) {
  QWidget* widget = impl.widget;
  if (widget == nullptr) return;
  const DWORD style = impl.style;
  switch (impl.kind) {
    case WidgetKind::Edit:
      if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setFrame(HasFrame(impl));
        edit->setReadOnly(style & ES_READONLY);
        edit->setEchoMode((style & ES_PASSWORD) ? QLineEdit::Password : QLineEdit::Normal);
        if (style & ES_NUMBER) {
          // An existing digit validator is kept, so repeated calls do not pile up new ones. The
          // edit is the validator's parent and deletes it.
          if (edit->validator() == nullptr) {
            edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
          }
        } else if (edit->validator() != nullptr) {
          edit->setValidator(nullptr);
        }
        Qt::Alignment align = Qt::AlignLeft;
        // The alignment is a two-bit number: ES_LEFT is 0, ES_CENTER is 1 and ES_RIGHT is 2. Left
        // is the fallback for other values.
        if ((style & 3) == ES_CENTER) align = Qt::AlignHCenter;
        if ((style & 3) == ES_RIGHT) align = Qt::AlignRight;
        edit->setAlignment(align | Qt::AlignVCenter);
      } else if (auto* edit = dynamic_cast<MultiLineEdit*>(widget)) {
        edit->setFrameShape(HasFrame(impl) ? QFrame::StyledPanel : QFrame::NoFrame);
        edit->setReadOnly(style & ES_READONLY);
        // Without a horizontal scroll style the lines wrap at the edit's width.
        edit->setLineWrapMode((style & ES_AUTOHSCROLL) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
        edit->setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        edit->setHorizontalScrollBarPolicy((style & WS_HSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        // Enter makes a new line only with ES_WANTRETURN; else it is the dialog's.
        edit->setProperty("uiWantsReturn", (style & ES_WANTRETURN) != 0);
      }
      break;
    case WidgetKind::CheckBox:
      // The button type is a number within BS_TYPEMASK, so it is compared as a whole; BS_CHECKBOX
      // (2) and BS_AUTOCHECKBOX (3) share a bit.
      if (auto* box = dynamic_cast<CheckBoxWidget*>(widget)) box->automatic = (style & BS_TYPEMASK) == BS_AUTOCHECKBOX;
      break;
    case WidgetKind::RadioButton:
      if (auto* radio = dynamic_cast<RadioButtonWidget*>(widget)) {
        radio->automatic = (style & BS_TYPEMASK) == BS_AUTORADIOBUTTON;
      }
      break;
    case WidgetKind::ListBox:
    case WidgetKind::ListView:
    case WidgetKind::TreeView:
    case WidgetKind::ScrollView:
      static_cast<QAbstractScrollArea*>(widget)->setFrameShape(HasFrame(impl) ? QFrame::StyledPanel : QFrame::NoFrame);
      break;
    default:
      break;
  }
}

// Shows text in the widget by its kind. It does not write impl.text, which GetWidgetText falls
// back on for kinds that hold no text of their own, so the caller has to keep that copy up to
// date.
void SetWidgetText(Window::Impl& impl, const std::string& text) {
  QWidget* widget = impl.widget;
  if (widget == nullptr) return;
  const QString q = ToQ(text);
  if (widget->isWindow()) widget->setWindowTitle(q);
  switch (impl.kind) {
    case WidgetKind::PushButton:
    case WidgetKind::CheckBox:
    case WidgetKind::RadioButton:
      static_cast<QAbstractButton*>(widget)->setText(q);
      break;
    case WidgetKind::Edit:
      if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(q);
      } else if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
        QString lines = q;
        // The pairs must be replaced before single carriage returns, or each "\r\n" would become
        // two line breaks. In this order "a\r\nb\rc" becomes "a\nb\nc".
        lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        edit->setPlainText(lines);
      }
      break;
    case WidgetKind::ComboBox: {
      auto* combo = static_cast<QComboBox*>(widget);
      // A combo box without an edit field ignores the text; its selection stays as it is.
      if (combo->isEditable()) combo->setEditText(q);
      break;
    }
    case WidgetKind::IpAddress:
      static_cast<IpAddressWidget*>(widget)->setText(q);
      break;
    default:
      // The widget has no text property to set, so it is only asked to repaint.
      widget->update();
      break;
  }
}

// Reads the live text from the widget where it has one, so user edits are included, and otherwise
// returns impl.text, as it also does before the widget exists. Line ends in a multi-line edit are
// normalised: text set as "a\nb" comes back as "a\r\nb", one character longer.
std::string GetWidgetText(const Window::Impl& impl) {
  QWidget* widget = impl.widget;
  if (widget == nullptr) return impl.text;
  switch (impl.kind) {
    case WidgetKind::PushButton:
    case WidgetKind::CheckBox:
    case WidgetKind::RadioButton:
      return FromQ(static_cast<QAbstractButton*>(widget)->text());
    case WidgetKind::Edit:
      if (auto* edit = qobject_cast<QLineEdit*>(widget)) return FromQ(edit->text());
      if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
        // The system's multi-line edit gives its lines separated by "\r\n".
        return FromQ(edit->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n")));
      }
      return impl.text;
    case WidgetKind::ComboBox:
      return FromQ(static_cast<QComboBox*>(widget)->currentText());
    case WidgetKind::IpAddress:
      return FromQ(static_cast<IpAddressWidget*>(widget)->text());
    default:
      if (widget->isWindow()) return FromQ(widget->windowTitle());
      return impl.text;
  }
}

// Turns a Win32 mouse or key message into a Qt event and hands it directly to the stored base
// handler, not to Qt's event queue. The event is therefore handled before the function returns,
// which is why it can live on the stack. Messages outside the switch, the middle button's among
// them, do nothing.
void SynthesizeInput(Window::Impl& impl, UINT message, WPARAM wParam, LPARAM lParam) {
  QWidget* target = impl.client;
  if (target == nullptr) return;
  // A scroll area's client is its viewport, which has a handler of its own; the widget's handler
  // serves the other cases.
  std::function<bool(QEvent*)>& base =
      (impl.client != impl.widget && impl.baseViewportEvent) ? impl.baseViewportEvent : impl.baseEvent;
  if (!base) return;
  QEvent::Type type = QEvent::None;
  Qt::MouseButton button = Qt::NoButton;
  switch (message) {
    case WM_LBUTTONDOWN:
      type = QEvent::MouseButtonPress;
      button = Qt::LeftButton;
      break;
    case WM_LBUTTONUP:
      type = QEvent::MouseButtonRelease;
      button = Qt::LeftButton;
      break;
    case WM_LBUTTONDBLCLK:
      type = QEvent::MouseButtonDblClick;
      button = Qt::LeftButton;
      break;
    case WM_RBUTTONDOWN:
      type = QEvent::MouseButtonPress;
      button = Qt::RightButton;
      break;
    case WM_RBUTTONUP:
      type = QEvent::MouseButtonRelease;
      button = Qt::RightButton;
      break;
    case WM_MOUSEMOVE:
      type = QEvent::MouseMove;
      break;
    case WM_KEYDOWN:
    case WM_KEYUP: {
      // The event carries neither modifiers nor text, so a widget sees which key it is but gets no
      // character to insert.
      QKeyEvent key(message == WM_KEYDOWN ? QEvent::KeyPress : QEvent::KeyRelease,
                    QtKeyFromVirtualKey(static_cast<int>(wParam)), Qt::NoModifier);
      base(&key);
      return;
    }
    default:
      return;
  }
  // lParam holds signed 16-bit coordinates relative to the client area, so a point left of or
  // above it stays negative: 0xFFFF reads as -1. Adding ClientOrigin moves the point into the
  // target widget's coordinates; (10, 5) with an origin of (2, 3) gives (12, 8).
  const QPointF local(QPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)) + ClientOrigin(impl));
  Qt::MouseButtons buttons = Qt::NoButton;
  if (wParam & MK_LBUTTON) buttons |= Qt::LeftButton;
  if (wParam & MK_RBUTTON) buttons |= Qt::RightButton;
  // Qt reports the buttons as they are after the event, so a pressed button is included and a
  // released one is not, whatever wParam says. WM_LBUTTONDOWN with wParam 0 still gives
  // LeftButton, and WM_LBUTTONUP with MK_LBUTTON gives none.
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) buttons |= button;
  if (type == QEvent::MouseButtonRelease) buttons &= ~button;
  QMouseEvent event(type, local, target->mapToGlobal(local), button, buttons, Qt::NoModifier);
  base(&event);
}

// --- key and mouse translation ---------------------------------------------------------

int VirtualKeyFromQt(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return 'A' + (key - Qt::Key_A);
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return '0' + (key - Qt::Key_0);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return VK_F1 + (key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Backspace:
      return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return VK_RETURN;
    case Qt::Key_Shift:
      return VK_SHIFT;
    case Qt::Key_Control:
      return VK_CONTROL;
    case Qt::Key_Alt:
      return VK_MENU;
    case Qt::Key_Escape:
      return VK_ESCAPE;
    case Qt::Key_Space:
      return VK_SPACE;
    case Qt::Key_PageUp:
      return VK_PRIOR;
    case Qt::Key_PageDown:
      return VK_NEXT;
    case Qt::Key_End:
      return VK_END;
    case Qt::Key_Home:
      return VK_HOME;
    case Qt::Key_Left:
      return VK_LEFT;
    case Qt::Key_Up:
      return VK_UP;
    case Qt::Key_Right:
      return VK_RIGHT;
    case Qt::Key_Down:
      return VK_DOWN;
    case Qt::Key_Insert:
      return VK_INSERT;
    case Qt::Key_Delete:
      return VK_DELETE;
    default:
      return 0;
  }
}

// Reverse of VirtualKeyFromQt for the keys both list. Shift, Control and Alt are translated only
// in the other direction and give 0 here. Letters are expected as upper-case codes, as virtual
// keys are.
int QtKeyFromVirtualKey(int vk) {
  if (vk >= 'A' && vk <= 'Z') return Qt::Key_A + (vk - 'A');
  if (vk >= '0' && vk <= '9') return Qt::Key_0 + (vk - '0');
  if (vk >= VK_F1 && vk <= VK_F1 + 23) return Qt::Key_F1 + (vk - VK_F1);
  switch (vk) {
    case VK_BACK:
      return Qt::Key_Backspace;
    case VK_TAB:
      return Qt::Key_Tab;
    case VK_RETURN:
      return Qt::Key_Return;
    case VK_ESCAPE:
      return Qt::Key_Escape;
    case VK_SPACE:
      return Qt::Key_Space;
    case VK_PRIOR:
      return Qt::Key_PageUp;
    case VK_NEXT:
      return Qt::Key_PageDown;
    case VK_END:
      return Qt::Key_End;
    case VK_HOME:
      return Qt::Key_Home;
    case VK_LEFT:
      return Qt::Key_Left;
    case VK_UP:
      return Qt::Key_Up;
    case VK_RIGHT:
      return Qt::Key_Right;
    case VK_DOWN:
      return Qt::Key_Down;
    case VK_INSERT:
      return Qt::Key_Insert;
    case VK_DELETE:
      return Qt::Key_Delete;
    default:
      return 0;
  }
}

// Gives the Win32 message for a Qt mouse event, or 0 if there is none here, so callers must test
// for 0 before sending. A middle double click is one such case, although a middle press and
// release are mapped.
UINT MouseMessageFromQt(const QMouseEvent* event) {
  const Qt::MouseButton b = event->button();
  switch (event->type()) {
    case QEvent::MouseMove:
      return WM_MOUSEMOVE;
    case QEvent::MouseButtonPress:
      return b == Qt::LeftButton     ? WM_LBUTTONDOWN
             : b == Qt::RightButton  ? WM_RBUTTONDOWN
             : b == Qt::MiddleButton ? WM_MBUTTONDOWN
                                     : 0;
    case QEvent::MouseButtonRelease:
      return b == Qt::LeftButton     ? WM_LBUTTONUP
             : b == Qt::RightButton  ? WM_RBUTTONUP
             : b == Qt::MiddleButton ? WM_MBUTTONUP
                                     : 0;
    case QEvent::MouseButtonDblClick:
      return b == Qt::LeftButton ? WM_LBUTTONDBLCLK : b == Qt::RightButton ? WM_RBUTTONDBLCLK : 0;
    default:
      return 0;
  }
}

// Builds the wParam flags from the buttons held after the event, not from the one that caused it,
// so a left release with nothing else held gives no MK_LBUTTON. Left button plus Shift gives
// MK_LBUTTON | MK_SHIFT.
WPARAM MouseFlagsFromQt(const QMouseEvent* event) {
  WPARAM flags = 0;
  const Qt::MouseButtons buttons = event->buttons();
  if (buttons & Qt::LeftButton) flags |= MK_LBUTTON;
  if (buttons & Qt::RightButton) flags |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) flags |= MK_MBUTTON;
  if (event->modifiers() & Qt::ShiftModifier) flags |= MK_SHIFT;
  if (event->modifiers() & Qt::ControlModifier) flags |= MK_CONTROL;
  return flags;
}

}  // namespace ui
