// SetTree: the dialog's tree of sets (roots) and their information blocks
// (children), each item showing its state image and its title.
//
// Items are known by the core's item data (set number x 1000, + block
// number + 1 for a block). The tree mirrors what the core tells it and
// reports the user's input: userSelected() for a selection the user made
// (never for one made through selectItem()), toggleRequested() for space or
// "-" on the selected item (fromKeyboard) and for a left click on a block's
// state image. The image of an item at depth d is drawn at x = 19 x (d + 1)
// of the tree's content (19 pixels of indentation, roots decorated), so a
// block's image starts at x = 38; a click whose x, in the tree's own
// unscrolled coordinates, lies in 38..50 toggles, a click left of it only
// selects. A right click only selects.
//
// A title wider than the tree is cut with "…"; every item carries its whole
// title as its tooltip. A read-only tree (setReadOnly) still scrolls (the
// wheel, the scroll bars, the arrow and page keys move the view, not the
// selection) but takes no selection and no toggle, and draws its titles
// greyed; keys it does not use go on to the dialog (Enter, Escape).
#pragma once

#include <QTreeWidget>

#include <map>

#include "wizard/wizard_ui.h"

namespace veltra::window {

class SetTree : public QTreeWidget {
  Q_OBJECT

 public:
  static constexpr int kIndentation = 19;
  static constexpr int kImageBandLeft = 38;   // the state image of a block, inclusive
  static constexpr int kImageBandRight = 50;
  static constexpr int kDataRole = Qt::UserRole;
  static constexpr int kImageRole = Qt::UserRole + 1;

  explicit SetTree(QWidget* parent = nullptr);

  void clearItems();
  // parentData -1 for a root; children follow their root.
  void addItem(int data, int parentData, const QString& text, wizard::TreeImage image);
  void removeItem(int data);  // a root goes with its children
  void setItem(int data, const QString& text, wizard::TreeImage image);
  // Selects an item (-1: none) without reporting it as the user's choice.
  void selectItem(int data);

  void setReadOnly(bool readOnly);
  bool readOnly() const { return readOnly_; }

  QTreeWidgetItem* item(int data) const;
  // The title as drawn at the tree's present width ("…" when cut).
  QString shownText(int data) const;
  int selectedData() const;  // -1 when nothing is selected
  wizard::TreeImage image(int data) const;
  QString text(int data) const;
  // Where an item's state image lies, in viewport coordinates (empty when
  // the item is unknown or hidden).
  QRect imageRect(int data) const;

 Q_SIGNALS:
  void userSelected(int data);
  void toggleRequested(int data, bool fromKeyboard);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  QTreeWidgetItem* rowAt(const QPoint& pos) const;
  bool inImageBand(const QPoint& pos) const;
  static int dataOf(const QTreeWidgetItem* item);

  std::map<int, QTreeWidgetItem*> items_;
  bool silent_ = false;
  bool readOnly_ = false;
  int pressed_ = -1;  // the item under a left press in the image band
};

}  // namespace veltra::window
