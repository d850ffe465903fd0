#pragma once
// Widgets that show long names whole in a tooltip and cut them in the middle,
// where names that differ only in their dates and numbers still differ: a
// read-only field for the progress and notice texts, and a drop-down list for
// the received and sent files.

#include <QComboBox>
#include <QLineEdit>
#include <QString>

namespace veltra::desktop {

class ElidedField final : public QLineEdit {
  Q_OBJECT

 public:
  explicit ElidedField(QWidget* parent);

  // The whole text; the field shows as much of it as fits, with the whole
  // text as its tooltip when it does not fit.
  void SetFullText(const QString& text);
  const QString& full_text() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ShowElided();
  QString full_;
};

class ElidedComboBox final : public QComboBox {
  Q_OBJECT

 public:
  explicit ElidedComboBox(QWidget* parent);

  // Inserts the name, whole in its item's tooltip.
  void InsertName(int at, const QString& name);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace veltra::desktop
