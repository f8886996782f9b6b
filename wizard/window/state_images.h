// The tree's five state images, drawn here (16 x 16, transparent
// background): 0 a set that is not the current one (a closed book), 1 the
// current set with every block chosen (an open book with a tick), 2 a block
// left out (an empty box), 3 a chosen block (a ticked box), 4 the current set
// with some blocks left out (an open book with a half mark). The index is
// the core's TreeImage.
#pragma once

#include <QPixmap>

#include "wizard/wizard_ui.h"

namespace veltra::window {

constexpr int kStateImageSize = 16;

// The image for `image`; an unknown value gives an empty box.
const QPixmap& stateImage(wizard::TreeImage image);

}  // namespace veltra::window
