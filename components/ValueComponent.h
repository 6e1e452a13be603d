// A value carried by a node; with Eigen::VectorXd the material ratios of a model or of a
// gradient stop: one relative amount per material of the active materials configuration, in
// its order, normalised by their sum where they are used.
#pragma once

#include <Eigen/Core>

#include "scenegraph/Component.h"

namespace Component {

template <class T>
class ValueComponent : public SceneGraph::ComponentBase<ValueComponent<T>> {
public:
    T value{};
};

using MaterialRatiosComponent = ValueComponent<Eigen::VectorXd>;

}  // namespace Component
