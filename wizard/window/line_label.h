// LineLabel: one line of static text that never wraps. A text wider than
// the label is cut at the right with "…", and the whole text becomes the
// label's tooltip; a text that fits has no tooltip. The label's accessible
// name is its whole text, or a fixed name given at construction (the
// status line), the text then being its accessible description.
#pragma once

#include <QString>
#include <QWidget>

namespace veltra::window {

class LineLabel : public QWidget {
  Q_OBJECT

 public:
  explicit LineLabel(QWidget* parent = nullptr, const QString& accessibleName = QString());

  void setText(const QString& text);
  const QString& text() const { return text_; }
  // The text as drawn at the label's present width.
  QString shownText() const;
  bool elided() const { return shownText() != text_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateToolTip();

  QString text_;
  bool fixedName_ = false;
};

// The average character width of a font as a dialog measures it (the
// advance of the 52 Latin letters, rounded), in pixels.
int averageCharWidth(const QFont& font);

}  // namespace veltra::window
