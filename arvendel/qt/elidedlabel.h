// A label that keeps its text on one line and, when the text is wider than the label,
// draws it cut with "…" (at its end unless the skin asks for another place with the
// property "elideMode"). text() stays the whole text. Branch rows use it with the end
// ellipsis, so a long branch name never runs into the next row; the game-folder row
// cuts in the middle, so both ends of a path stay in sight.
#pragma once

#include <QColor>
#include <QLabel>
#include <optional>

namespace Arvendel::View {

class ElidedLabel : public QLabel {
  Q_OBJECT
  Q_PROPERTY(Qt::TextElideMode elideMode READ ElideMode WRITE SetElideMode)

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

  // The colour of the text; without one the style's text colour.
  void SetTextColour(QColor colour);
  QColor TextColour() const;
  Qt::TextElideMode ElideMode() const { return m_elideMode; }
  void SetElideMode(Qt::TextElideMode mode);
  // The text as drawn in the label's current width.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QColor> m_colour;
  Qt::TextElideMode m_elideMode = Qt::ElideRight;
};

}  // namespace Arvendel::View
