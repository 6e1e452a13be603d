/*
 * Turns a committed preview rig into render inputs. gather checks the rig's reference map against
 * one snapshot, drops unusable references with a warning and counts models without material
 * ratios. GetPreviewRigVolumetricObjects then launches one merge sub-job per remaining reference,
 * and each merge writes only its own preallocated slot. The sub-jobs share the work items, the
 * result vector and the snapshot by reference, so every started merge is waited for before the
 * launcher returns or rethrows. LeftOutObjectsWarning words the counts, and PreviewRigResolution
 * reads the current camera's image size.
 */
#include "rendering/VolumetricObjects.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "base/Logger.h"
#include "base/StringUtils.h"
#include "components/GradientComponent.h"
#include "components/ModelMergedGeometry.h"
#include "components/NodeQueries.h"
#include "components/TransformComponent.h"
#include "components/ValueComponent.h"
#include "components/ValueSampler.h"
#include "components/VoxelGridStatus.h"
#include "rendering/PreviewRigComponents.h"

namespace Rendering {

namespace {

// Holds pointers into the snapshot's nodes and components, which stay valid while the caller's
// snapshot lives. The ratio sampler is owned and is moved into the vector.
struct WorkItem {
    const SceneGraph::Node* designObject;
    const Component::TransformComponent* transform;
    const DielectricBSDFSettings* surface;
    std::unique_ptr<Component::ValueSampler<Eigen::VectorXd>> ratios;
};

void warnSkipped(SceneGraph::NodeId reference, SceneGraph::NodeId designObject,
                 const char* reason) {
    BaseLogger.Log(Base::Logger::Severity::Warning,
                   Base::Format("Preview reference %u to design object %u skipped: %s.", reference,
                                designObject, reason),
                   std::string(), 0);
}

// The merge inputs of every reference that takes part, in the map's order.
std::vector<WorkItem> gather(const SceneGraph::ImmutableSceneGraph& snapshot,
                             const PreviewRigComponent& rig, LeftOutObjects& leftOut) {
    std::vector<WorkItem> items;
    // Keys are reference node ids. The mapped id is reported only in the first two warnings; after
    // that the code uses the id named by the reference's own link.
    for (const auto& [referenceId, mappedId] : *rig.designObjects) {
        const SceneGraph::Node* reference = snapshot.NodeById(referenceId);
        if (reference == nullptr) {
            warnSkipped(referenceId, mappedId, "the reference node is gone");
            continue;
        }
        const auto* link = reference->GetComponent<ObjectReferenceComponent>();
        if (link == nullptr) {
            warnSkipped(referenceId, mappedId, "the node is no reference");
            continue;
        }
        // Disabled references are dropped silently, and so are hidden models below: no warning and
        // no count.
        if (!link->enabled) {
            continue;
        }
        const SceneGraph::Node* designObject = snapshot.NodeById(link->designObjectId);
        if (designObject == nullptr) {
            warnSkipped(referenceId, link->designObjectId, "the design object is gone");
            continue;
        }
        if (!Component::IsVisible(*designObject)) {
            continue;
        }
        const auto* transform = reference->GetComponent<Component::TransformComponent>();
        const auto* bsdf = reference->GetComponent<BSDFComponent>();
        if (transform == nullptr || bsdf == nullptr) {
            warnSkipped(referenceId, link->designObjectId,
                        "the reference has no transform or no surface");
            continue;
        }
        // Throws std::bad_variant_access for any other surface, before a merge has started.
        const auto& surface = std::get<DielectricBSDFSettings>(bsdf->settings);
        auto ratios =
            Component::CreateValueSampler(*designObject, snapshot, Eigen::Vector3f::Zero());
        // A null sampler means the model has no ratios, so it is warned about and counted.
        // Imported slices are counted again as a subset, so importedSlices never exceeds
        // withoutRatios within one gather.
        if (!ratios) {
            warnSkipped(referenceId, link->designObjectId,
                        "the design object has no material ratios");
            ++leftOut.withoutRatios;
            if (Component::IsImported(*designObject)) ++leftOut.importedSlices;
            continue;
        }
        // The surface pointer refers into the reference's component in the snapshot; it is copied
        // into the result only inside the merge.
        items.push_back({designObject, transform, &surface, std::move(ratios)});
    }
    return items;
}

}  // namespace

std::vector<VolumetricObjectData> GetPreviewRigVolumetricObjects(
    Base::JobHandle job, const SceneGraph::ImmutableSceneGraph& snapshot, SceneGraph::NodeId rigId,
    LeftOutObjects* leftOut) {
    const SceneGraph::Node* rigNode = snapshot.NodeById(rigId);
    const auto* rig = rigNode ? rigNode->GetComponent<PreviewRigComponent>() : nullptr;
    if (rig == nullptr) {
        throw std::runtime_error(Base::Format("Node %u is not a preview rig.", rigId));
    }

    // Counting into a local and copying afterwards means a throwing gather leaves the caller's
    // leftOut untouched.
    LeftOutObjects counted;
    const std::vector<WorkItem> items = gather(snapshot, *rig, counted);
    if (leftOut != nullptr) *leftOut = counted;
    // Sized once: every merge writes its own slot and nothing else.
    std::vector<VolumetricObjectData> result(items.size());
    std::vector<std::shared_ptr<Base::Job>> merges;
    merges.reserve(items.size());
    // Every launched merge writes into this frame: all are waited for before it is left, even
    // when launching or waiting fails.
    const auto waitForAll = [&merges] {
        // Only the first failure is kept and later ones are dropped, but every remaining merge is
        // still waited for.
        std::exception_ptr firstError;
        for (const auto& merge : merges) {
            try {
                // Merges that were added but never started are skipped.
                if (merge->IsStarted()) {
                    merge->Wait();
                }
            } catch (...) {
                if (!firstError) {
                    firstError = std::current_exception();
                }
            }
        }
        if (firstError) {
            std::rethrow_exception(firstError);
        }
    };
    try {
        for (size_t i = 0; i < items.size(); ++i) {
            VolumetricObjectData* slot = &result[i];
            const WorkItem* item = &items[i];
            auto merge = job.AddSubJob(
                [slot, item, &snapshot](Base::JobHandle handle) {
                    slot->geometry = std::make_shared<Geometry::ModelMergedGeometry>();
                    slot->materialRatios = item->ratios->Sample(Eigen::Vector3f::Zero());
                    slot->surface = *item->surface;
                    return slot->geometry->MergeForPreview(handle, item->designObject->Id(),
                                                           snapshot,
                                                           item->transform->matrix.matrix());
                },
                {0.0f, 0.0f}, Base::JobType::MergeGeometry, true);
            // The merge is recorded before it runs, so a failure in RunAsync still leaves it in
            // the list that waitForAll walks.
            merges.push_back(merge);
            merge->RunAsync();
        }
    } catch (...) {
        // Errors from waiting are swallowed here, so the launch error is the one rethrown rather
        // than a later merge error.
        try {
            waitForAll();
        } catch (...) {
        }
        throw;
    }
    // On the normal path, an exception from any wait propagates only after all merges have been
    // waited for.
    waitForAll();
    return result;
}

std::string LeftOutObjectsWarning(const LeftOutObjects& leftOut) {
    const std::size_t count = leftOut.withoutRatios;
    if (count == 0) return {};
    // Example: withoutRatios 3 and importedSlices 1 give "3 objects were left out of the preview
    // because they have no material ratios (1 of them slices imported from a slice stack, which
    // carry none)."
    std::string text =
        count == 1
            ? std::string("1 object was left out of the preview because it has")
            : Base::Format("%zu objects were left out of the preview because they have", count);
    text += " no material ratios";
    // When every left-out model is an imported slice, the reason is given without a count. For
    // example, 1 and 1 give "1 object was left out of the preview because it has no material
    // ratios (slices imported from a slice stack carry none)."
    if (leftOut.importedSlices == count) {
        text += " (slices imported from a slice stack carry none)";
    } else if (leftOut.importedSlices > 0) {
        text += Base::Format(" (%zu of them slices imported from a slice stack, which carry none)",
                             leftOut.importedSlices);
    }
    return text + ".";
}

Vector2u64 PreviewRigResolution(const SceneGraph::ImmutableSceneGraph& snapshot,
                                SceneGraph::NodeId rigId) {
    const Vector2u64 none = Vector2u64::Zero();
    const SceneGraph::Node* rigNode = snapshot.NodeById(rigId);
    if (rigNode == nullptr) {
        return none;
    }
    const auto* rig = rigNode->GetComponent<PreviewRigComponent>();
    // A current camera id of 0 means the rig has none.
    if (rig == nullptr || rig->currentCamera == 0) {
        return none;
    }
    const SceneGraph::Node* cameraNode = snapshot.NodeById(rig->currentCamera);
    const auto* camera = cameraNode ? cameraNode->GetComponent<CameraComponent>() : nullptr;
    if (camera == nullptr) {
        return none;
    }
    // A valueless camera union throws std::bad_variant_access here.
    return std::visit([](const auto& settings) { return OutputImageSize(settings.common); },
                      camera->settings);
}

}  // namespace Rendering
