// The boxes the design and preview views frame when focusing: the printable top-level objects,
// and the scene explorer's selection whatever its kind. Both read a fresh master snapshot.
#pragma once

#include "base/BoundingBox.h"

namespace Gui {

Base::BoundingBox<float, 3> PrintableObjectsBox();
// Empty when nothing is selected.
Base::BoundingBox<float, 3> SelectedNodesBox();

}  // namespace Gui
