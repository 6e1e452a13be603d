// The checks the user interface runs before it asks for a slicing job: support and clear
// material present when the request needs them, and every printable model with a material
// source (its texture, or ratios that are not all zero).
#include "components/NodeQueries.h"
#include "components/VoxelGridStatus.h"
#include "controller/ControllerImpl.h"
#include "scenegraph/ImmutableSceneGraph.h"

namespace Controller {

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
        std::string names;
        bool missing = false;
        for (const SceneGraph::Node* model : Component::CollectPrintableModels(*settings.scene)) {
            if (Component::MaterialSource(*model) != 0) continue;
            if (Component::HasMaterialRatios(*model, *settings.scene)) continue;
            missing = true;
            names += "\n" + Component::Name(*model);
        }
        if (missing) {
            fail(
                "Slices cannot be generated because the following models do not have assigned "
                "material ratios:" +
                names);
        }
    }
    return result;
}

}  // namespace Controller
