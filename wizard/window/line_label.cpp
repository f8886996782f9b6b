/*
 * Draws one line of text and cuts it to the width at hand. setText() and resizeEvent() both
 * refresh the tooltip, since whether the text is cut depends on the text and the width alike.
 * Painting and the tooltip both rest on shownText(), so they agree.
 */
#include "wizard/window/line_label.h"

#include <QPainter>

namespace veltra::window {

int averageCharWidth(const QFont& font) {
  QFontMetrics fm(font);
  int width = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Halves the width per letter pair, rounding up: 364 pixels give 14, then 15 / 2 = 7; 390 give
  // 15, then 16 / 2 = 8.
  return (width / 26 + 1) / 2;
}

LineLabel::LineLabel(QWidget* parent, const QString& accessibleName)
    : QWidget(parent), fixedName_(!accessibleName.isEmpty()) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  if (fixedName_) setAccessibleName(accessibleName);
}

void LineLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  if (fixedName_)
    setAccessibleDescription(text);
  else
    setAccessibleName(text);
  updateToolTip();
  updateGeometry();
  update();
}

QString LineLabel::shownText() const {
  QFontMetrics fm = fontMetrics();
  // Measured as sizeHint measures, so a label given its size hint is never cut.
  if (fm.horizontalAdvance(text_) <= width()) return text_;
  return fm.elidedText(text_, Qt::ElideRight, width());
}

QSize LineLabel::sizeHint() const {
  QFontMetrics fm = fontMetrics();
  return QSize(fm.horizontalAdvance(text_) + 1, fm.height());
}

QSize LineLabel::minimumSizeHint() const {
  QFontMetrics fm = fontMetrics();
  // Lets a layout squeeze the label down to the ellipsis instead of widening the window for a long
  // text.
  return QSize(fm.horizontalAdvance(QStringLiteral("…")), fm.height());
}

void LineLabel::updateToolTip() { setToolTip(elided() ? text_ : QString()); }

void LineLabel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateToolTip();
}

void LineLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

}  // namespace veltra::window
