// The tree draws its items itself (ItemDelegate): the state image at the
// item's left edge, then the title, highlighted like a classic tree view's
// label. So where the image lies is fixed by the indentation alone, which the
// click band relies on.
#include "wizard/window/set_tree.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>

#include "wizard/window/state_images.h"

namespace veltra::window {
namespace {

using wizard::TreeImage;

constexpr int kTextGap = 3;  // between the image and the label
constexpr int kLabelPad = 2;

// The title as it fits beside the image in a row `rowWidth` pixels wide.
QString fittedTitle(const QFontMetrics& fm, const QString& title, int rowWidth) {
  // The gap and the padding on both sides take 3 + 2 * 2 = 7 pixels besides the image. A row
  // narrower than that gives a negative room, which is raised to 0 below.
  int room = rowWidth - kStateImageSize - kTextGap - 2 * kLabelPad;
  return fm.elidedText(title, Qt::ElideRight, std::max(0, room));
}

class ItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QRect r = opt.rect;
    painter->save();
    // The image travels as an int in kImageRole, written by addItem() and setItem(), and is turned
    // back into the enum here.
    const QPixmap& image = stateImage(TreeImage(index.data(SetTree::kImageRole).toInt()));
    painter->drawPixmap(r.left(), r.top() + (r.height() - kStateImageSize) / 2, image);

    QFontMetrics fm(opt.font);
    const QString title = fittedTitle(fm, opt.text, r.width());
    // The label is only as wide as its cut title: a title of 80 pixels gets 84, which bounds both
    // the highlight and the focus frame.
    QRect label(r.left() + kStateImageSize + kTextGap, r.top(), fm.horizontalAdvance(title) + 2 * kLabelPad,
                r.height());
    // A read-only tree draws its titles greyed, as a disabled one would.
    const auto* tree = qobject_cast<const SetTree*>(opt.widget);
    const bool enabled = (opt.state & QStyle::State_Enabled) && !(tree && tree->readOnly());
    // The row itself is drawn unselected (drawRow): only the label shows
    // the selection, as in a classic tree view.
    const auto* view = qobject_cast<const QAbstractItemView*>(opt.widget);
    // The selection model is asked first because drawRow() has taken the selected flag off; the
    // flag counts only when there is no view or no selection model.
    const bool selected = view && view->selectionModel() ? view->selectionModel()->isSelected(index)
                                                         : bool(opt.state & QStyle::State_Selected);
    const QPalette::ColorGroup group =
        !enabled ? QPalette::Disabled : (opt.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    if (selected) painter->fillRect(label, opt.palette.brush(group, QPalette::Highlight));
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(label.adjusted(kLabelPad, 0, -kLabelPad, 0), Qt::AlignVCenter | Qt::AlignLeft, title);
    if (opt.state & QStyle::State_HasFocus) {
      QStyleOptionFocusRect focus;
      // Copies just the common QStyleOption part (state, palette, direction), as a focus option is
      // not a view item option. The rectangle copied with it is replaced by the label's.
      focus.QStyleOption::operator=(opt);
      focus.rect = label;
      focus.backgroundColor = opt.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
      const QWidget* w = opt.widget;
      (w ? w->style() : QApplication::style())->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, w);
    }
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    QFontMetrics fm(opt.font);
    // The height depends on the image and the font, never on the title, which is what
    // setUniformRowHeights(true) in the constructor requires.
    int height = std::max(kStateImageSize + 2, fm.height() + 2);
    return QSize(kStateImageSize + kTextGap + fm.horizontalAdvance(opt.text) + 2 * kLabelPad + 2, height);
  }
};

}  // namespace

SetTree::SetTree(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(1);
  setHeaderHidden(true);
  setIndentation(kIndentation);
  setRootIsDecorated(true);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setExpandsOnDoubleClick(true);
  setItemDelegate(new ItemDelegate(this));
  // One column as wide as the view: long titles are cut, never scrolled to.
  header()->setSectionResizeMode(QHeaderView::Stretch);
  header()->setStretchLastSection(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
    // Arrow keys and clicks that change the current item are reported from here. silent_ holds the
    // report back while the tree's own methods change items, and current is null when no item is
    // current any more.
    if (!silent_ && current) Q_EMIT userSelected(dataOf(current));
  });
}

int SetTree::dataOf(const QTreeWidgetItem* item) { return item ? item->data(0, kDataRole).toInt() : -1; }

// The tree owns the items and clear() deletes them, so items_ has to be emptied along with it or
// it would keep dangling pointers.
void SetTree::clearItems() {
  silent_ = true;
  clear();
  items_.clear();
  silent_ = false;
}

// A number already in the tree is ignored and its item keeps its label and image; use setItem() to
// change them. A child whose parent is unknown is dropped rather than shown as a root, so a set
// must be added before its blocks: 2000 before 2001.
void SetTree::addItem(int data, int parentData, const QString& label, TreeImage image) {
  if (items_.count(data)) return;
  QTreeWidgetItem* parent = parentData >= 0 ? item(parentData) : nullptr;
  if (parentData >= 0 && !parent) return;
  silent_ = true;
  auto* it = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
  it->setText(0, label);
  it->setToolTip(0, label);
  it->setData(0, kDataRole, data);
  it->setData(0, kImageRole, int(image));
  items_[data] = it;
  // Every block is on view: the sets are shown open.
  if (parent) parent->setExpanded(true);
  silent_ = false;
}

void SetTree::removeItem(int data) {
  QTreeWidgetItem* it = item(data);
  if (!it) return;
  silent_ = true;
  // Deleting an item deletes its children too, so their entries leave the map first, while the
  // children can still be read. One level is enough for a tree of sets and blocks.
  for (int i = 0; i < it->childCount(); ++i) items_.erase(dataOf(it->child(i)));
  items_.erase(data);
  // The view may move the current item to a neighbour here; silent_ keeps that from passing for
  // the user's choice.
  delete it;
  silent_ = false;
}

void SetTree::setItem(int data, const QString& label, TreeImage image) {
  if (QTreeWidgetItem* it = item(data)) {
    it->setText(0, label);
    it->setToolTip(0, label);
    it->setData(0, kImageRole, int(image));
  }
}

void SetTree::setReadOnly(bool readOnly) {
  if (readOnly_ == readOnly) return;
  readOnly_ = readOnly;
  // Forgets a press still held down, so its release cannot toggle even if the tree is writable
  // again by then.
  pressed_ = -1;
  viewport()->update();
}

// Uses the same fittedTitle() as the delegate's painting, with the row's present width, so the
// answer follows the tree's size.
QString SetTree::shownText(int data) const {
  QTreeWidgetItem* it = item(data);
  if (!it) return {};
  return fittedTitle(QFontMetrics(font()), it->text(0), visualItemRect(it).width());
}

void SetTree::selectItem(int data) {
  silent_ = true;
  if (QTreeWidgetItem* it = item(data)) {
    setCurrentItem(it);
    scrollToItem(it);
  } else {
    // An unknown number, such as -1, leaves nothing current and nothing selected. Qt keeps the two
    // apart, so both are cleared.
    setCurrentItem(nullptr);
    clearSelection();
  }
  silent_ = false;
}

QTreeWidgetItem* SetTree::item(int data) const {
  auto found = items_.find(data);
  return found == items_.end() ? nullptr : found->second;
}

// Reads the selection, not the current item: an item can be current without being selected.
int SetTree::selectedData() const {
  QList<QTreeWidgetItem*> selected = selectedItems();
  return selected.isEmpty() ? -1 : dataOf(selected.front());
}

// An unknown number also gives kSet, so ask item() first where the difference matters.
TreeImage SetTree::image(int data) const {
  QTreeWidgetItem* it = item(data);
  return it ? TreeImage(it->data(0, kImageRole).toInt()) : TreeImage::kSet;
}

QString SetTree::text(int data) const {
  QTreeWidgetItem* it = item(data);
  return it ? it->text(0) : QString();
}

QRect SetTree::imageRect(int data) const {
  QTreeWidgetItem* it = item(data);
  if (!it) return {};
  QRect r = visualItemRect(it);
  if (!r.isValid()) return {};
  // Must stay in step with where ItemDelegate::paint() puts the pixmap: at the row's left edge,
  // centred in its height.
  return QRect(r.left(), r.top() + (r.height() - kStateImageSize) / 2, kStateImageSize, kStateImageSize);
}

void SetTree::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem unselected(option);
  // Works on a copy of the option, so the selection does not reach the base as a row-wide state;
  // the delegate highlights the label alone.
  unselected.state &= ~QStyle::State_Selected;
  QTreeWidget::drawRow(painter, unselected, index);
}

void SetTree::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
  // Plain background left of the image, selected or not; a set keeps its
  // expand mark.
  painter->fillRect(rect, palette().brush(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Base));
  if (!model()->hasChildren(index)) return;
  QStyleOption mark;
  mark.initFrom(this);
  // The mark takes the last indentation step before the image. For a root, rect covers x 0 to 18,
  // so the mark starts at 18 - 19 + 1 = 0.
  mark.rect = QRect(rect.right() - indentation() + 1, rect.top(), indentation(), rect.height());
  mark.state = QStyle::State_Item | QStyle::State_Children | (isExpanded(index) ? QStyle::State_Open : QStyle::State_None);
  if (isEnabled()) mark.state |= QStyle::State_Enabled;
  style()->drawPrimitive(QStyle::PE_IndicatorBranch, &mark, painter, this);
}

QTreeWidgetItem* SetTree::rowAt(const QPoint& pos) const {
  if (QTreeWidgetItem* it = itemAt(pos)) return it;
  // Left of an item's label (its indentation) still belongs to its row.
  for (const auto& [data, it] : items_) {
    // Only the height is compared, and both ends count: a row 20 pixels high at top 40 covers y 40
    // to 59. Items inside a closed set have no valid rectangle and are passed over.
    QRect r = visualItemRect(it);
    if (r.isValid() && pos.y() >= r.top() && pos.y() <= r.bottom()) return it;
  }
  return nullptr;
}

bool SetTree::inImageBand(const QPoint& pos) const {
  // Turns the viewport position into a content position. Both limits belong to the band, so 38 and
  // 50 hit while 37 and 51 miss. The row is not looked at; that is the business of rowAt().
  int x = pos.x() + horizontalScrollBar()->value();
  return x >= kImageBandLeft && x <= kImageBandRight;
}

void SetTree::keyPressEvent(QKeyEvent* event) {
  if (readOnly_) {
    // The keys move the view only; the rest is the dialog's.
    QScrollBar* bar = verticalScrollBar();
    switch (event->key()) {
      case Qt::Key_Up: bar->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
      case Qt::Key_Down: bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
      case Qt::Key_PageUp: bar->triggerAction(QAbstractSlider::SliderPageStepSub); break;
      case Qt::Key_PageDown: bar->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
      case Qt::Key_Home: bar->triggerAction(QAbstractSlider::SliderToMinimum); break;
      case Qt::Key_End: bar->triggerAction(QAbstractSlider::SliderToMaximum); break;
      default: event->ignore(); return;
    }
    event->accept();
    return;
  }
  // Taken before the base class, which has its own use for typed keys in selection and search. The
  // text is tested as well as the key code, to catch a minus that arrives under another code.
  if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Minus || event->text() == QStringLiteral("-")) {
    event->accept();
    // With no selected item the key is still consumed but nothing is toggled.
    if (QTreeWidgetItem* current = currentItem(); current && current->isSelected())
      Q_EMIT toggleRequested(dataOf(current), true);
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

void SetTree::mousePressEvent(QMouseEvent* event) {
  // Every press starts afresh: a right press while the left button is held disarms the pending
  // toggle.
  pressed_ = -1;
  if (readOnly_) {
    setFocus(Qt::MouseFocusReason);
    event->accept();
    return;
  }
  QPoint pos = event->position().toPoint();
  QTreeWidgetItem* row = rowAt(pos);
  // Left of a set's image lies its expand mark: the tree's own business.
  bool onBranch = row && row->childCount() > 0 && pos.x() < visualItemRect(row).left();
  // The expand mark, empty space and other buttons are left to the base class, with no toggle
  // armed.
  if (!row || onBranch || (event->button() != Qt::LeftButton && event->button() != Qt::RightButton)) {
    QTreeWidget::mousePressEvent(event);
    return;
  }
  // The item under the cursor becomes the selection, as the user's own.
  setFocus(Qt::MouseFocusReason);
  // A change of current item reaches userSelected() through the handler connected in the
  // constructor.
  if (currentItem() != row || !row->isSelected()) {
    setCurrentItem(row);
    if (!row->isSelected()) {  // current already, selection cleared
      row->setSelected(true);
      // An item that was current already causes no currentItemChanged, so the choice is reported
      // by hand.
      if (!silent_) Q_EMIT userSelected(dataOf(row));
    }
  }
  // A press only arms the toggle; mouseReleaseEvent() decides whether it happens.
  if (event->button() == Qt::LeftButton && inImageBand(pos)) pressed_ = dataOf(row);
  event->accept();
}

void SetTree::mouseReleaseEvent(QMouseEvent* event) {
  // Taken and cleared before any return, so one press yields at most one toggle.
  int pressed = pressed_;
  pressed_ = -1;
  if (readOnly_) {
    event->accept();
    return;
  }
  QPoint pos = event->position().toPoint();
  // Press and release must both fall in the band and on the same item: pressing 2001 and letting
  // go on 2002 toggles neither. Below the last row dataOf() gives -1, which never equals a valid
  // pressed number.
  if (event->button() == Qt::LeftButton && pressed >= 0 && dataOf(rowAt(pos)) == pressed && inImageBand(pos)) {
    event->accept();
    Q_EMIT toggleRequested(pressed, false);
    return;
  }
  QTreeWidget::mouseReleaseEvent(event);
}

void SetTree::mouseMoveEvent(QMouseEvent* event) {
  if (readOnly_) {
    // Swallowed so that dragging with the button down cannot select rows in a read-only tree.
    event->accept();
    return;
  }
  QTreeWidget::mouseMoveEvent(event);
}

void SetTree::mouseDoubleClickEvent(QMouseEvent* event) {
  if (readOnly_) {
    event->accept();
    return;
  }
  // The second click of a double click on an image is no toggle of its own.
  if (inImageBand(event->position().toPoint())) {
    // Qt sends press, release, double click, release. The first release has cleared pressed_ and
    // nothing arms it here, so the last release toggles nothing. The base class is skipped too, so
    // a double click in the band does not open or close a set.
    event->accept();
    return;
  }
  QTreeWidget::mouseDoubleClickEvent(event);
}

}  // namespace veltra::window
