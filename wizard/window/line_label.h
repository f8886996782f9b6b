// LineLabel: one line of static text whose tabs stop every eight average
// character widths of its font, as a classic dialog's static text draws
// them ("Свободно на диске:\t\t%d Мб"). The text never wraps; what does not
// fit is cut at the right edge.
#pragma once

#include <QString>
#include <QWidget>

namespace veltra::window {

class LineLabel : public QWidget {
  Q_OBJECT

 public:
  explicit LineLabel(QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

// The average character width of a font as a dialog measures it (the
// advance of the 52 Latin letters, rounded), in pixels.
int averageCharWidth(const QFont& font);

}  // namespace veltra::window
