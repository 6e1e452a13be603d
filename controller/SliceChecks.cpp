// The checks the user interface runs before it asks for a slicing job: support and clear
// material present when the request needs them, every printable model with a material source
// (its texture, or ratios that are not all zero), no model to slice that takes its colours from
// its texture, and no more models to slice than fit in the memory at hand (the slicing job
// refuses those two too, before it slices anything).
#include <string>
#include <vector>

#include "base/StringUtils.h"
#include "components/NodeQueries.h"
#include "components/VoxelGridStatus.h"
#include "controller/ControllerImpl.h"
#include "scenegraph/ImmutableSceneGraph.h"

namespace Controller {

namespace {

// Whether the tray slicing leaves the model alone: it or an object above it is sliced already.
bool slicedWithAncestor(const ::SceneGraph::Node& model,
                        const ::SceneGraph::ImmutableSceneGraph& scene) {
    for (const ::SceneGraph::Node* node = &model; node != nullptr;
         node = scene.NodeById(node->Parent())) {
        if (Component::IsVoxelized(*node)) return true;
    }
    return false;
}

// Model names one a line, cut short, and no more than a message can show.
std::string NameLines(const std::vector<std::string>& names) {
    return Base::ExcerptList(names, Base::kExcerptListItems, "\n", "");
}

}  // namespace

std::string Controller::Impl::TextureModelsRefusal(const ::SceneGraph::ImmutableSceneGraph& scene) {
    std::vector<std::string> names;
    for (const ::SceneGraph::Node* model : Component::CollectPrintableModels(scene)) {
        if (Component::MaterialSource(*model) == 0 || slicedWithAncestor(*model, scene)) continue;
        names.push_back(Component::ShownName(*model));
    }
    if (names.empty()) return {};
    return "Slices cannot be generated because the following models take their colours from "
           "their textures, which cannot be sliced:\n" +
           NameLines(names) +
           "\nSelect \"Manual\" under \"Material composition\" in a model's properties to print "
           "it in a mixture of materials, or hide it or remove it from the tray.";
}

QueryResult Controller::Impl::CheckSliceSettings(const SliceSettings& settings) const {
    QueryResult result;
    const Materials::MaterialList& materials = settings.slicing.halftoning.materialConfig.materials;
    const auto fail = [&](std::string message) {
        result.success = false;
        result.messages.push_back(std::move(message));
    };

    if (settings.support.supportBelow == 1 || settings.wrapping.supportWrapMM > 0.0f) {
        if (Materials::SupportMaterialLabels(materials).empty()) {
            fail(
                "Slices cannot be generated because support material is required but not "
                "available under the current materials configuration.");
        }
    }
    if (settings.wrapping.transparentWrapMM > 0.0f &&
        Materials::FindMaterialLabel(materials, {"Stratasys", "VeroClear"}) ==
            Materials::AirLabel) {
        fail(
            "Slices cannot be generated because the \"Stratasys: VeroClear\" material is required "
            "for transparent wrapping but is not available under the current materials "
            "configuration.");
    }
    if (settings.scene) {
        std::vector<std::string> names;
        for (const SceneGraph::Node* model : Component::CollectPrintableModels(*settings.scene)) {
            if (Component::MaterialSource(*model) != 0) continue;
            if (Component::HasMaterialRatios(*model, *settings.scene)) continue;
            names.push_back(Component::ShownName(*model));
        }
        if (!names.empty()) {
            fail(
                "Slices cannot be generated because the following models do not have assigned "
                "material ratios:\n" +
                NameLines(names));
        }
        if (std::string refusal = TextureModelsRefusal(*settings.scene); !refusal.empty()) {
            fail(std::move(refusal));
        }
        if (std::string refusal = MemoryRefusal(settings); !refusal.empty()) {
            fail(std::move(refusal));
        }
    }
    return result;
}

}  // namespace Controller
