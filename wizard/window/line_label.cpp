#include "wizard/window/line_label.h"

#include <QPainter>
#include <QTextOption>

namespace veltra::window {

int averageCharWidth(const QFont& font) {
  QFontMetrics fm(font);
  int width = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return (width / 26 + 1) / 2;
}

LineLabel::LineLabel(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent, false); }

void LineLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  update();
}

void LineLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
  option.setWrapMode(QTextOption::NoWrap);
  option.setTabStopDistance(8.0 * averageCharWidth(font()));
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  painter.setClipRect(rect());
  painter.drawText(QRectF(rect()), text_, option);
}

}  // namespace veltra::window
