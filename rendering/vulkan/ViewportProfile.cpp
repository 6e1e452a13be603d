/*
 * Keeps one installed profile source in a function-local static and turns a printer profile into
 * the tray volume and material colours the viewport reads.
 */
#include "rendering/vulkan/ViewportProfile.h"

#include <utility>

#include "printer/Profile.h"

namespace Viewport {

namespace {

ViewportProfileSource& Source() {
    static ViewportProfileSource source;
    return source;
}

}  // namespace

void SetViewportProfileSource(ViewportProfileSource source) { Source() = std::move(source); }

ViewportProfile ActiveViewportProfile() {
    const ViewportProfileSource& source = Source();
    // With no source installed, or an empty function installed, the result is the default: a
    // zero-size tray and no material colours.
    return source ? source() : ViewportProfile{};
}

ViewportProfile ViewportProfileOf(const Printer::ProfileData& profile) {
    ViewportProfile result;
    result.buildVolume = profile.Tray().BuildVolume();
    // Colours are appended in the materials' order, so colour i belongs to material ratio i.
    for (const Materials::Material& material : profile.MaterialConfig().materials) {
        result.materialColors.push_back(material.displayColor);
    }
    return result;
}

}  // namespace Viewport
