/*
 * Builds and evaluates material-ratio samplers. CreateValueSampler prefers a node's fixed ratios;
 * otherwise, once GradientIsUsable accepts the gradient, makeStop builds one distance sampler and
 * one normalised ratio copy for each of the first two stops, placed at the stop's world transform
 * shifted by the offset. Both sampler kinds normalise once at construction, and Sample reads only
 * these copies and the distance samplers.
 */
#include "components/ValueSampler.h"

#include "components/GradientComponent.h"
#include "components/NodeQueries.h"
#include "components/ParametricGeometryComponent.h"
#include "components/ValueComponent.h"
#include "geometry/ParametricGeometry.h"

namespace Component {

using SceneGraph::ImmutableSceneGraph;
using SceneGraph::Node;

namespace {

// Divides by the sum; a vector summing to 0 is left as it is rather than turned into NaNs.
Eigen::VectorXd normalised(const Eigen::VectorXd& ratios) {
    // (1, 3) becomes (0.25, 0.75); an empty vector also sums to 0 and is returned unchanged.
    const double sum = ratios.sum();
    if (sum == 0.0) return ratios;
    return ratios / sum;
}

GradientStopSampler makeStop(const Node& stop, const ImmutableSceneGraph& snapshot,
                             const Eigen::Vector3f& offset) {
    Eigen::Affine3f world = WorldTransform(&stop, snapshot);
    world.translation() += offset;
    GradientStopSampler sampler;
    // Dereferences both components without checks; GradientIsUsable has already required the plane
    // and the ratios on each stop. A null distance sampler is caught by the caller.
    sampler.distance =
        stop.GetComponent<ParametricGeometryComponent>()->geometry->CreateSampler(world);
    sampler.ratios = normalised(stop.GetComponent<MaterialRatiosComponent>()->value);
    return sampler;
}

}  // namespace

// Defined out of line because the header only forward-declares ParametricGeometrySampler, and the
// unique_ptr member needs the complete type to be destroyed or move-assigned.
GradientStopSampler::GradientStopSampler() = default;
GradientStopSampler::GradientStopSampler(GradientStopSampler&&) noexcept = default;
GradientStopSampler& GradientStopSampler::operator=(GradientStopSampler&&) noexcept = default;
GradientStopSampler::~GradientStopSampler() = default;

template <class T, int N>
ValueComponentSampler<T, N>::ValueComponentSampler(const Node* node,
                                                   const ImmutableSceneGraph* snapshot,
                                                   const ValueComponent<T>* component)
    : node(node), snapshot(snapshot), component(component), ratios(normalised(component->value)) {}

template <class T, int N>
T ValueComponentSampler<T, N>::Sample(const Eigen::Vector3f& /*point*/) const {
    // The point is ignored; the ratios were normalised once, in the constructor.
    return ratios;
}

template <class T, int N>
GradientComponentSampler<T, N>::GradientComponentSampler(const Node* node,
                                                         const ImmutableSceneGraph* snapshot,
                                                         const GradientComponent<T>* component,
                                                         GradientStopSampler first,
                                                         GradientStopSampler second)
    : node(node),
      snapshot(snapshot),
      component(component),
      first(std::move(first)),
      second(std::move(second)) {}

template <class T, int N>
T GradientComponentSampler<T, N>::Sample(const Eigen::Vector3f& point) const {
    const float c = first.distance->Sample(point);
    const float d = second.distance->Sample(point);
    // The blend weight is formed in single precision, then widened.
    // On two coincident planes (both distances 0) the point lies on the first stop.
    const float sum = d + c;
    // Blending happens only when both distances have the same sign, and then t = c / (c + d) lies
    // in [0, 1]. c = 1, d = 3 gives t = 0.25 and 0.75 of the first stop's ratios. Both negative, c
    // = -1, d = -3 also gives t = 0.25, but t then weights the first stop. With mixed signs t is
    // unused; c = 2, d = -2 returns the second stop's ratios.
    const float tSingle = sum == 0.0f ? 0.0f : c / sum;
    const double t = static_cast<double>(tSingle);
    const double u = 1.0 - t;
    // A NaN distance counts as not negative.
    const bool firstBehind = c < 0.0f;
    const bool secondBehind = d < 0.0f;
    if (firstBehind && secondBehind) return t * first.ratios + u * second.ratios;
    if (!firstBehind && !secondBehind) return t * second.ratios + u * first.ratios;
    if (firstBehind) return first.ratios;
    return second.ratios;
}

// The templates are defined only here, so these two instantiations are the only ones that link.
template class ValueComponentSampler<Eigen::VectorXd, 1>;
template class GradientComponentSampler<Eigen::VectorXd, 1>;

std::unique_ptr<ValueSampler<Eigen::VectorXd>> CreateValueSampler(
    const Node& node, const ImmutableSceneGraph& snapshot, const Eigen::Vector3f& offset) {
    // Fixed ratios win over a gradient when a node has both.
    if (const auto* ratios = node.GetComponent<MaterialRatiosComponent>()) {
        return std::make_unique<ValueComponentSampler<Eigen::VectorXd, 1>>(&node, &snapshot,
                                                                           ratios);
    }
    const auto* gradient = node.GetComponent<MaterialGradientComponent>();
    if (gradient == nullptr || !detail::GradientIsUsable(node, snapshot, true)) return nullptr;
    GradientStopSampler first = makeStop(*snapshot.NodeById(gradient->stops[0]), snapshot, offset);
    GradientStopSampler second = makeStop(*snapshot.NodeById(gradient->stops[1]), snapshot, offset);
    // CreateSampler may yield no sampler, and then there is no usable gradient.
    if (!first.distance || !second.distance) return nullptr;
    return std::make_unique<GradientComponentSampler<Eigen::VectorXd, 1>>(
        &node, &snapshot, gradient, std::move(first), std::move(second));
}

}  // namespace Component
