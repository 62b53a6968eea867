#pragma once
// The Qt widgets behind standard controls where the plain Qt widget behaves
// differently from the system's control: check boxes and radio buttons that
// leave their state to the owner, the multi-line edit with the system's
// length rule, and the list box that reports keyboard moves.
#include <QCheckBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <functional>

namespace ui {

// A check box: the automatic kind (BS_AUTOCHECKBOX) toggles itself when
// clicked; the other kind (BS_CHECKBOX) only reports the click and the owner
// sets the check.
class CheckBoxWidget : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;
  bool automatic = true;

 protected:
  void nextCheckState() override {
    if (automatic) QCheckBox::nextCheckState();
  }
};

// A radio button: the automatic kind (BS_AUTORADIOBUTTON) becomes checked
// when clicked (a click never clears it); the other kind (BS_RADIOBUTTON)
// only reports the click.
class RadioButtonWidget : public QRadioButton {
 public:
  using QRadioButton::QRadioButton;
  bool automatic = true;

 protected:
  void nextCheckState() override {
    if (automatic) setChecked(true);
  }
};

// Texts of a multi-line edit count a line break as two characters, as the
// system's edit stores "\r\n".
inline int SystemLength(const QString& text) { return static_cast<int>(text.size() + text.count(QLatin1Char('\n'))); }

// The multi-line edit (ES_MULTILINE). Typing and pasting stop at the length
// limit, counted as the system counts; setting the text is not limited.
class MultiLineEdit : public QPlainTextEdit {
 public:
  explicit MultiLineEdit(QWidget* parent = nullptr) : QPlainTextEdit(parent) {
    setTabChangesFocus(true);
    setUndoRedoEnabled(true);
  }
  int maxLength = 32767;

  // How much of `insert` fits in place of the selection.
  QString Fitting(const QString& insert) const {
    const QTextCursor cursor = textCursor();
    QString selected = cursor.selectedText();
    selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    const int kept = SystemLength(toPlainText()) - SystemLength(selected);
    QString out;
    int room = maxLength - kept;
    for (QChar c : insert) {
      const int cost = c == QLatin1Char('\n') ? 2 : 1;
      if (cost > room) break;
      room -= cost;
      out += c;
    }
    return out;
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const bool lineBreak = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const QString text = lineBreak ? QStringLiteral("\n") : event->text();
    const bool inserts = lineBreak || (!text.isEmpty() && text.at(0).isPrint());
    if (inserts && Fitting(text).size() < text.size()) return;  // the system's edit refuses it
    QPlainTextEdit::keyPressEvent(event);
  }
  void insertFromMimeData(const QMimeData* source) override {
    if (source == nullptr || !source->hasText()) return;
    QString text = source->text();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    insertPlainText(Fitting(text));
  }
};

// The list box: besides clicks (signalled by Qt), a key that moves the
// current row calls onUserMove, as the system's list box reports a change
// made from the keyboard; a change made by a call reports nothing.
class ListBoxWidget : public QListWidget {
 public:
  using QListWidget::QListWidget;
  std::function<void()> onUserMove;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const int before = currentRow();
    QListWidget::keyPressEvent(event);
    if (currentRow() != before && onUserMove) onUserMove();  // arrows, paging and type-ahead
  }
};

}  // namespace ui
