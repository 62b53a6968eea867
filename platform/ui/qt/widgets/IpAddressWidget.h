#pragma once
// The four-field address editor behind the IP address control. It takes an
// address as the platform's control does: '.' and a field's third digit move
// on to the next field (its text selected, so that typing replaces it),
// Backspace at the start of a field goes back to the end of the one before,
// and a dotted address pasted into any field fills all four.
//
// User-interface thread only, as every widget.
#include <QObject>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>

class QEvent;
class QKeyEvent;
class QLineEdit;

namespace ui {

class IpAddressWidget : public QWidget {
 public:
  explicit IpAddressWidget(QWidget* parent = nullptr);

  QLineEdit* field(int i) const { return fields_[static_cast<std::size_t>(i)]; }

  // "a.b.c.d"; missing parts leave their fields empty.
  void setText(const QString& text);
  // The four fields joined with '.', an empty field as "0".
  QString text() const;

  // Called after each change the user makes.
  std::function<void()> onEdited;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int indexOf(const QObject* object) const;
  bool handleKey(int index, QKeyEvent* key);
  // The user changed field `index` by typing or pasting into it.
  void edited(int index);
  // Moves the keyboard to the field, its text selected.
  void enter(int index);
  // Fills all four fields from the clipboard when it holds a dotted address,
  // and leaves them as they are when it holds other dotted text; false when
  // it holds no dot (a field's own paste then takes it).
  bool pasteAddress();
  void showContextMenu(int index, const QPoint& globalPos);

  std::array<QLineEdit*, 4> fields_{};
  // The field moved to after a full octet, as long as nothing was typed
  // there: a '.' that follows the third digit does not move on again.
  int enteredAfterOctet_ = -1;
};

}  // namespace ui
