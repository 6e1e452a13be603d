// Makes a node a model: one loaded model file. Its mesh parts are its children; the unit records
// how the file's numbers are read.
#pragma once

#include <filesystem>

#include "base/LengthUnits.h"
#include "scenegraph/Component.h"

namespace Component {

class ModelComponent : public SceneGraph::ComponentBase<ModelComponent> {
public:
    std::filesystem::path path;
    Base::LengthUnitType unit = Base::LengthUnitType::MM;
    // True when every mesh part of the model received a texture image at loading.
    bool hasTexture = false;
};

}  // namespace Component
