#pragma once

#include "picture/picture.h"

namespace zuldec {

// Replicates the outermost samples of the extended area into the 64-sample
// borders of all three planes.
void extend_borders(picture &p);

} // namespace zuldec
