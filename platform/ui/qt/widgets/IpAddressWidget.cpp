#include "platform/ui/qt/widgets/IpAddressWidget.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStringList>
#include <QValidator>
#include <memory>

namespace ui {

namespace {

// One field: nothing, or one to three digits worth at most 255. Anything
// else typed or pasted into a field is refused.
class IpOctetValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    return IsOctet(input) || input.isEmpty() ? Acceptable : Invalid;
  }

  static bool IsOctet(const QString& text) {
    if (text.isEmpty() || text.size() > 3) return false;
    int value = 0;
    for (QChar c : text) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
      value = value * 10 + (c.unicode() - '0');
    }
    return value <= 255;
  }
};

}  // namespace

IpAddressWidget::IpAddressWidget(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 0, 2, 0);
  layout->setSpacing(0);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    auto* field = new QLineEdit(this);
    field->setFrame(false);
    field->setAlignment(Qt::AlignCenter);
    field->setValidator(new IpOctetValidator(field));
    field->setMaxLength(3);
    field->installEventFilter(this);
    const int index = static_cast<int>(i);
    QObject::connect(field, &QLineEdit::textEdited, this, [this, index] { edited(index); });
    fields_[i] = field;
    layout->addWidget(field, 1);
    if (i + 1 < fields_.size()) {
      auto* dot = new QLabel(QStringLiteral("."), this);
      layout->addWidget(dot, 0);
    }
  }
  // The control takes the keyboard in its first field.
  setFocusProxy(fields_[0]);
}

void IpAddressWidget::setText(const QString& text) {
  const QStringList parts = text.split(QLatin1Char('.'));
  for (int i = 0; i < 4; ++i) fields_[static_cast<std::size_t>(i)]->setText(i < parts.size() ? parts[i] : QString());
  enteredAfterOctet_ = -1;
}

QString IpAddressWidget::text() const {
  QStringList parts;
  for (auto* f : fields_) parts << (f->text().isEmpty() ? QStringLiteral("0") : f->text());
  return parts.join(QLatin1Char('.'));
}

int IpAddressWidget::indexOf(const QObject* object) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i] == object) return static_cast<int>(i);
  }
  return -1;
}

bool IpAddressWidget::eventFilter(QObject* watched, QEvent* event) {
  const int index = indexOf(watched);
  if (index < 0) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::KeyPress:
      return handleKey(index, static_cast<QKeyEvent*>(event));
    case QEvent::ContextMenu:
      showContextMenu(index, static_cast<QContextMenuEvent*>(event)->globalPos());
      return true;
    default:
      return QWidget::eventFilter(watched, event);
  }
}

bool IpAddressWidget::handleKey(int index, QKeyEvent* key) {
  QLineEdit* field = fields_[static_cast<std::size_t>(index)];
  if (key->matches(QKeySequence::Paste)) return pasteAddress();
  if (key->key() == Qt::Key_Backspace && key->modifiers() == Qt::NoModifier) {
    if (index == 0 || field->cursorPosition() != 0 || field->hasSelectedText()) return false;
    enteredAfterOctet_ = -1;
    QLineEdit* previous = fields_[static_cast<std::size_t>(index - 1)];
    previous->setFocus(Qt::OtherFocusReason);
    previous->deselect();
    previous->end(false);
    return true;
  }
  if (key->text() == QStringLiteral(".")) {
    // A '.' ends a field that holds a number; in an empty field, in the last
    // one and right after a full octet moved on by itself it does nothing.
    if (index < 3 && !field->text().isEmpty() && index != enteredAfterOctet_) {
      enter(index + 1);
      enteredAfterOctet_ = -1;
    }
    return true;
  }
  if (!key->text().isEmpty() && key->text().at(0).isPrint()) enteredAfterOctet_ = -1;
  return false;
}

void IpAddressWidget::edited(int index) {
  if (index == enteredAfterOctet_) enteredAfterOctet_ = -1;
  QLineEdit* field = fields_[static_cast<std::size_t>(index)];
  if (index < 3 && field->text().size() == 3 && field->cursorPosition() == 3) {
    enter(index + 1);
    enteredAfterOctet_ = index + 1;
  }
  if (onEdited) onEdited();
}

void IpAddressWidget::enter(int index) {
  QLineEdit* field = fields_[static_cast<std::size_t>(index)];
  field->setFocus(Qt::OtherFocusReason);
  field->selectAll();
}

bool IpAddressWidget::pasteAddress() {
  const QString text = QApplication::clipboard()->text().trimmed();
  if (!text.contains(QLatin1Char('.'))) return false;
  // Dotted text that is no whole address changes nothing: cut to a field's
  // three characters it would leave a number that was never meant.
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() != 4) return true;
  for (const QString& part : parts) {
    if (!IpOctetValidator::IsOctet(part)) return true;
  }
  for (int i = 0; i < 4; ++i) fields_[static_cast<std::size_t>(i)]->setText(parts[i]);
  enteredAfterOctet_ = -1;
  QLineEdit* last = fields_[3];
  last->setFocus(Qt::OtherFocusReason);
  last->end(false);
  if (onEdited) onEdited();
  return true;
}

void IpAddressWidget::showContextMenu(int index, const QPoint& globalPos) {
  QLineEdit* field = fields_[static_cast<std::size_t>(index)];
  const std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
  // The menu's Paste takes a whole address as the keys do. Qt names the
  // menu's actions only in their texts: Paste is the one that shows the
  // paste keys (where the style shows no keys, the field's own paste stays).
  const QString pasteKeys = QLatin1Char('\t') + QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
  for (QAction* action : menu->actions()) {
    if (!action->text().endsWith(pasteKeys)) continue;
    QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
    QObject::connect(action, &QAction::triggered, field, [this, field] {
      if (!pasteAddress()) field->paste();
    });
  }
  menu->exec(globalPos);
}

}  // namespace ui
