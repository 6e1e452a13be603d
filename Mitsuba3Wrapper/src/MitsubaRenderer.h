// The preview renderer back-end: started once per process, it renders a preview rig of a scene
// snapshot progressively into the caller's output images (see PreviewRender in the controller).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Job.h"
#include "rendering/RendererBackend.h"
#include "rendering/Settings.h"
#include "scenegraph/ImmutableSceneGraph.h"

namespace MitsubaWrapper {

class MitsubaRenderer {
public:
    // The first creation in a process starts the renderer library.
    static std::unique_ptr<MitsubaRenderer> Create();
    // The first destruction in a process shuts the library down.
    ~MitsubaRenderer();
    MitsubaRenderer(const MitsubaRenderer&) = delete;
    MitsubaRenderer& operator=(const MitsubaRenderer&) = delete;

    // The preview-render job's body: checks the rig, gathers it, builds the scene and renders the
    // camera's sample count in growing steps (sub-jobs), writing intermediate raw and denoised
    // images and the sample counts into `outputs`. Ends the job itself.
    Base::JobEndIndicator Render(Base::JobHandle job, const SceneGraph::ImmutableSceneGraph& scene,
                                 uint32_t rigNodeId, const Rendering::GeneralSettings& settings,
                                 Rendering::Outputs& outputs);

private:
    MitsubaRenderer();
};

bool HasBackend(const MitsubaRenderer& renderer, Rendering::RendererBackend backend);

// The most samples per pixel one pass may take for the variant at w x h; 0: too many pixels.
// Throws for an unknown variant.
uint32_t MaxSppPerPass(const std::string& variant, uint64_t width, uint64_t height);
// The ascending step list for `total` samples with passes of at most `maxPerPass` (a power of 4).
std::vector<uint32_t> SplitSpp(uint64_t total, uint32_t maxPerPass, bool progressive);

// Once per variant and process (a start-up that throws is tried again next time).
void initializeVariant(const std::string& variant);
// Forwards a wavefront-library log message to the program log.
void logJitMessage(int level, const char* text);
[[noreturn]] void throwUnsupportedVariant(const std::string& variant);

// The choices offered to the user, in order.
struct RendererVariantRow {
    const char* label;
    const char* variant;
    Rendering::RendererBackend backend;
};
extern const std::vector<RendererVariantRow> RendererVariantTable;

}  // namespace MitsubaWrapper
