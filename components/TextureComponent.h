// The texture image of a mesh part: the image as loaded and the image after brightness, contrast
// and saturation were applied (the same object while the three settings are neutral). Both
// images are shared between node versions and never changed in place.
#pragma once

#include <filesystem>
#include <memory>

#include "scenegraph/Component.h"

namespace Core {
template <typename T, int N>
class BitmapImplementation;
}

namespace Component {

class TextureComponent : public SceneGraph::ComponentBase<TextureComponent> {
public:
    using Image = Core::BitmapImplementation<unsigned char, 4>;

    std::filesystem::path path;
    std::shared_ptr<Image> source;
    std::shared_ptr<Image> adjusted;
    float brightness = 0.0f;
    float contrast = 1.0f;
    float saturation = 1.0f;
};

}  // namespace Component
