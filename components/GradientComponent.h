// Material ratios that vary between gradient stops: the stop nodes in order (the sampler reads
// the first two). When a subtree is duplicated, stops duplicated with it are renamed to their
// copies, so a copied model points at its copied stops.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <vector>

#include "scenegraph/Component.h"

namespace Component {

template <class T>
class GradientComponent : public SceneGraph::ComponentBase<GradientComponent<T>> {
public:
    std::vector<std::uint32_t> stops;

private:
    bool deepCopyOnNodeDuplicateRequired() const override { return true; }

    void remapNodeIds(const SceneGraph::NodeIdMap& oldToNew) override {
        for (std::uint32_t& stop : stops) {
            auto mapped = oldToNew.find(stop);
            if (mapped != oldToNew.end()) stop = mapped->second;
        }
    }
};

using MaterialGradientComponent = GradientComponent<Eigen::VectorXd>;

}  // namespace Component
