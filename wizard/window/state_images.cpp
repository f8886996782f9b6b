// The images are drawn once, on first use, with QPainter on transparent
// pixmaps, in the plain colours of a classic dialog's tree.
#include "wizard/window/state_images.h"

#include <QPainter>
#include <QPainterPath>

#include <array>

namespace veltra::window {
namespace {

using wizard::TreeImage;

const QColor kInk(0, 0, 0);
const QColor kCover(0, 0, 128);     // book cover
const QColor kPaper(255, 255, 255);
const QColor kShade(128, 128, 128);
const QColor kTick(0, 128, 0);
const QColor kHalf(192, 128, 0);

// With a one-pixel pen drawRect(3, 1, 10, 13) covers x 3 to 13 and y 1 to 14, so the shadow lines
// at y 15 and x 14 fall just outside the cover and still inside the 16 pixels.
void closedBook(QPainter& p) {
  p.setPen(kInk);
  p.setBrush(kCover);
  p.drawRect(3, 1, 10, 13);
  p.setPen(kPaper);
  p.drawLine(5, 4, 11, 4);
  p.drawLine(5, 6, 9, 6);
  p.setPen(kShade);
  p.drawLine(4, 15, 13, 15);
  p.drawLine(14, 2, 14, 15);
}

void openBook(QPainter& p) {
  p.setPen(kInk);
  p.setBrush(kPaper);
  QPolygon left({QPoint(0, 3), QPoint(7, 4), QPoint(7, 14), QPoint(0, 13)});
  QPolygon right({QPoint(8, 4), QPoint(15, 3), QPoint(15, 13), QPoint(8, 14)});
  p.drawPolygon(left);
  p.drawPolygon(right);
  p.setPen(kShade);
  for (int y = 6; y <= 11; y += 2) {
    p.drawLine(2, y, 5, y + 1);
    p.drawLine(10, y + 1, 13, y);
  }
}

void box(QPainter& p) {
  p.setPen(kShade);
  p.setBrush(kPaper);
  p.drawRect(2, 2, 11, 11);
  p.setPen(kInk);
  p.drawLine(3, 3, 12, 3);
  p.drawLine(3, 3, 3, 12);
}

// dx and dy shift the whole mark: with 1, 1 its corner moves from (6, 10) to (7, 11), which
// centres it better on the open book than on the box.
void tick(QPainter& p, int dx, int dy) {
  QPen pen(kTick, 2);
  p.setPen(pen);
  p.drawLine(4 + dx, 7 + dy, 6 + dx, 10 + dy);
  p.drawLine(6 + dx, 10 + dy, 11 + dx, 4 + dy);
}

QPixmap draw(TreeImage image) {
  QPixmap pixmap(kStateImageSize, kStateImageSize);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  switch (image) {
    case TreeImage::kSet:
      closedBook(p);
      break;
    case TreeImage::kSetAll:
      openBook(p);
      tick(p, 1, 1);
      break;
    case TreeImage::kSetSome:
      openBook(p);
      // Without a pen the rectangle fills exactly 6 x 3 pixels, x 5 to 10, across the fold between
      // x 7 and 8.
      p.setPen(Qt::NoPen);
      p.setBrush(kHalf);
      p.drawRect(5, 7, 6, 3);
      break;
    case TreeImage::kBlockOn:
      box(p);
      tick(p, 0, 0);
      break;
    case TreeImage::kBlockOff:
    default:
      box(p);
      break;
  }
  return pixmap;
}

}  // namespace

const QPixmap& stateImage(TreeImage image) {
  // The order must follow the numbers of TreeImage, since the value is used as the index. Being
  // local, the array is built at the first call; a QPixmap needs the application object, which
  // does not exist yet during static initialisation.
  static const std::array<QPixmap, 5> images = {draw(TreeImage::kSet), draw(TreeImage::kSetAll),
                                                draw(TreeImage::kBlockOff), draw(TreeImage::kBlockOn),
                                                draw(TreeImage::kSetSome)};
  int i = int(image);
  return images[size_t(i >= 0 && i < 5 ? i : int(TreeImage::kBlockOff))];
}

}  // namespace veltra::window
