#pragma once
// The four-field address editor behind the IP address control.
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>

namespace ui {

class IpAddressWidget : public QWidget {
 public:
  explicit IpAddressWidget(QWidget* parent = nullptr) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(0);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      auto* field = new QLineEdit(this);
      field->setFrame(false);
      field->setAlignment(Qt::AlignCenter);
      field->setValidator(new QIntValidator(0, 255, field));
      field->setMaxLength(3);
      QObject::connect(field, &QLineEdit::textEdited, [this] {
        if (onEdited) onEdited();
      });
      fields_[i] = field;
      layout->addWidget(field, 1);
      if (i + 1 < fields_.size()) {
        auto* dot = new QLabel(QStringLiteral("."), this);
        layout->addWidget(dot, 0);
      }
    }
  }

  QLineEdit* field(int i) const { return fields_[static_cast<std::size_t>(i)]; }

  void setText(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    for (int i = 0; i < 4; ++i) fields_[static_cast<std::size_t>(i)]->setText(i < parts.size() ? parts[i] : QString());
  }

  QString text() const {
    QStringList parts;
    for (auto* f : fields_) parts << (f->text().isEmpty() ? QStringLiteral("0") : f->text());
    return parts.join(QLatin1Char('.'));
  }

  std::function<void()> onEdited;

 private:
  std::array<QLineEdit*, 4> fields_{};
};

}  // namespace ui
