// Material ratios at any point of a model: one sampler per model and pass, made from the model's
// fixed ratios or from its gradient between two stop planes, then evaluated at every voxel
// (slicing) or material point (preview). Ratios are normalised to sum 1 once, at creation; the
// sampler copies everything it needs and does not see later edits. Sample may run on several
// threads at once.
#pragma once

#include <Eigen/Core>
#include <memory>

#include "scenegraph/ImmutableSceneGraph.h"
#include "scenegraph/Node.h"

namespace Geometry {
class ParametricGeometrySampler;
}

namespace Component {

template <class T>
class ValueComponent;
template <class T>
class GradientComponent;

template <class T>
class ValueSampler {
public:
    virtual ~ValueSampler() = default;
    virtual T Sample(const Eigen::Vector3f& point) const = 0;
};

template <class T, int N>
class ValueComponentSampler : public ValueSampler<T> {
public:
    ValueComponentSampler(const SceneGraph::Node* node,
                          const SceneGraph::ImmutableSceneGraph* snapshot,
                          const ValueComponent<T>* component);
    T Sample(const Eigen::Vector3f& point) const override;

private:
    const SceneGraph::Node* node;
    const SceneGraph::ImmutableSceneGraph* snapshot;
    const ValueComponent<T>* component;
    T ratios;
};

struct GradientStopSampler {
    GradientStopSampler();
    GradientStopSampler(GradientStopSampler&&) noexcept;
    GradientStopSampler& operator=(GradientStopSampler&&) noexcept;
    ~GradientStopSampler();

    // Signed distance to the stop's plane placed in the world (plus the sampler's offset).
    std::unique_ptr<Geometry::ParametricGeometrySampler> distance;
    Eigen::VectorXd ratios;
};

template <class T, int N>
class GradientComponentSampler : public ValueSampler<T> {
public:
    GradientComponentSampler(const SceneGraph::Node* node,
                             const SceneGraph::ImmutableSceneGraph* snapshot,
                             const GradientComponent<T>* component, GradientStopSampler first,
                             GradientStopSampler second);
    T Sample(const Eigen::Vector3f& point) const override;

private:
    const SceneGraph::Node* node;
    const SceneGraph::ImmutableSceneGraph* snapshot;
    const GradientComponent<T>* component;
    GradientStopSampler first;
    GradientStopSampler second;
};

// Null when the node has neither fixed ratios nor a usable gradient (a gradient with fewer than
// two stops, or a stop missing, without ratios or without its plane, is logged as a Warning).
// The offset is added to the stops' world placement: points are then given in a frame shifted
// by it. The snapshot must outlive the sampler.
std::unique_ptr<ValueSampler<Eigen::VectorXd>> CreateValueSampler(
    const SceneGraph::Node& node, const SceneGraph::ImmutableSceneGraph& snapshot,
    const Eigen::Vector3f& offset);

extern template class ValueComponentSampler<Eigen::VectorXd, 1>;
extern template class GradientComponentSampler<Eigen::VectorXd, 1>;

}  // namespace Component
