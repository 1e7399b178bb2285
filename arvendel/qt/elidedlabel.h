// The label of a branch row. Its one further display option is the end ellipsis: the
// text stays on one line and, when it is wider than the label, is cut with "…" at its
// end (a long branch name never runs into the next row).
#pragma once

#include <QColor>
#include <QLabel>

namespace Arvendel::View {

class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

  void SetTextColour(QColor colour);
  QColor TextColour() const { return m_colour; }
  // The text as drawn in the label's current width.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_colour;
};

}  // namespace Arvendel::View
