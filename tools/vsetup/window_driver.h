// The unattended run of vsetup: the choice that a user would make in the
// window, made through the window's own controls. The set's root is
// selected in the tree, each block whose state must change is selected and
// toggled with the space key (the chosen blocks first, so the choice is never
// empty), and Next is clicked. The core sees the same input as from a user.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace veltra::wizard {
class Installer;
}

namespace veltra::window {

class WizardWindow;

enum DriveResult : int {
  kDriven = 0,             // Next pressed (or the core went on by itself)
  kNoSuchChoice = 3,       // the set or a block is not in the distribution
  kBadCombination = 4,     // the chosen blocks give no combination
};

// `set`: the set's base name (any case) or its number in the tree (from 1);
// `blocks`: the segment ids to install, or every block as the core offers.
DriveResult driveChoice(WizardWindow& window, wizard::Installer& core, const std::string& set,
                        const std::optional<std::vector<int>>& blocks);

}  // namespace veltra::window
