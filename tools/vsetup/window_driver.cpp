/*
 * Makes one choice in the wizard window through its own widgets. findSet turns the caller's text
 * into a set number, that number times 1000 finds the root item in the tree, and pressSpace
 * toggles the blocks whose state differs from the wanted one. The state is read from the core's
 * block list, while the changes go in through the tree. A failure part way leaves the selection
 * and the toggles already made.
 */
#include "tools/vsetup/window_driver.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>

#include <set>

#include "platform/path.h"
#include "tools/common/numbers.h"
#include "wizard/installer.h"
#include "wizard/window/set_tree.h"
#include "wizard/window/wizard_window.h"

namespace veltra::window {
namespace {

int findSet(wizard::Installer& core, const std::string& wanted) {
  // Set numbers in tree order, taken from the root items: data 3000 gives set 3.
  std::vector<int> numbers;
  for (const auto& item : core.treeItems())
    if (item.parent == -1) numbers.push_back(item.data / 1000);
  int index = 0;
  // Short text that parses as a number is a position from 1 and is never tried as a name: with
  // three roots, "2" gives numbers[1] and "4" gives -1.
  if (wanted.size() <= 6 && tools::parseNumber(wanted, index)) return index >= 1 && size_t(index) <= numbers.size() ? numbers[size_t(index) - 1] : -1;
  for (int number : numbers)
    if (platform::equalsNoCase(platform::baseName(core.sets().at(number)->path()), wanted)) return number;
  return -1;
}

void pressSpace(SetTree* tree) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QCoreApplication::sendEvent(tree, &press);
  QCoreApplication::sendEvent(tree, &release);
}

}  // namespace

DriveResult driveChoice(WizardWindow& window, wizard::Installer& core, const std::string& set,
                        const std::optional<std::vector<int>>& blocks) {
  if (core.nextPressed() || core.finished()) return kDriven;
  int number = findSet(core, set);
  wizard::SetEntry* entry = number >= 0 ? core.sets().at(number) : nullptr;
  SetTree* tree = window.tree();
  if (!entry || !tree->item(number * 1000)) return kNoSuchChoice;
  tree->setCurrentItem(tree->item(number * 1000));

  if (blocks) {
    std::set<int> want(blocks->begin(), blocks->end());
    // Every id is checked before the first toggle, so an unknown one leaves the blocks' states
    // alone.
    for (int id : want) {
      bool known = false;
      for (const wizard::BlockEntry& b : entry->blocks()) known |= b.hasRecord && b.segment == id;
      if (!known) return kNoSuchChoice;
    }
    for (bool turningOn : {true, false}) {
      const std::vector<wizard::BlockEntry>& list = entry->blocks();
      for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].hasRecord) continue;
        bool wanted = want.count(list[i].segment) != 0;
        // Space flips a block, so one already in the wanted state must be skipped.
        if (wanted != turningOn || list[i].chosen == wanted) continue;
        // Item numbers leave the round thousand to the root: block 0 of set 3 is 3001.
        QTreeWidgetItem* item = tree->item(number * 1000 + int(i) + 1);
        if (!item) return kNoSuchChoice;
        tree->setCurrentItem(item);
        pressSpace(tree);
      }
    }
  }
  if (core.refusing() || !window.nextButton()->isEnabled()) return kBadCombination;
  window.nextButton()->click();
  return kDriven;
}

}  // namespace veltra::window
