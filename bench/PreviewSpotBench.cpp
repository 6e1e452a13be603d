// A preview of the spot model through the application controller: loaded by its model job,
// scaled to about 40 mm, given a 70/30 mix of white and magenta resin, rigged the way the preview
// tracker does it (a temporary rig, a perspective camera, a constant environment, the visible
// in-tray models, roughness squared) and rendered by the controller's preview job on 8 threads.
// Prints wall time and samples per second and writes the raw and denoised images as PNG
// (clamped, sRGB-encoded).
// Usage: PreviewSpotBench [size=256] [spp=64] [output folder=.]
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/PreviewRig.h"
#include "components/BoundingBoxes.h"
#include "components/TransformHandler.h"
#include "components/ValueComponent.h"

int main(int argc, char** argv) {
    const uint64_t size = argc > 1 ? std::stoull(argv[1]) : 256;
    const uint64_t spp = argc > 2 ? std::stoull(argv[2]) : 64;
    const std::filesystem::path folder = argc > 3 ? argv[3] : ".";

    BenchSupport::UsePreviewProgramFolder("lumetra-preview-bench");
    Controller::Controller controller;
    controller.Initialize();
    BenchSupport::UseWhiteAndMagenta(controller);

    std::uint32_t id;
    try {
        id = BenchSupport::LoadPreviewModel(
            controller, std::filesystem::path(LUMETRA_TESTDATA_DIR) / "spot" / "spot.obj");
    } catch (const std::exception& error) {
        std::printf("%s\n", error.what());
        return 1;
    }
    SceneGraph::MasterSceneGraph& master = controller.SceneGraph();
    Eigen::Vector3f centre;
    float extent;
    {
        SceneGraph::MutableSceneGraph edit = master.Edit();
        SceneGraph::Node& model = edit.EditNode(id);
        Component::TransformHandler(model).SetScale(Eigen::Vector3f::Constant(15.0f));
        model.EditComponent<Component::MaterialRatiosComponent>().value = Eigen::Vector2d(0.7, 0.3);
        const Component::Box box = Component::ComputeWorldBoundingBox(model, edit);
        centre = 0.5f * (box.min + box.max);
        extent = (box.max - box.min).norm();
        master.Commit(edit);
    }

    Controller::PreviewRenderOutput output;
    const BenchSupport::PreviewRun run =
        BenchSupport::RenderPreview(controller, centre, extent, size, spp, 8, output);
    std::printf("spot (%.1f mm across) %llux%llu, %llu spp: status %d %s, %.2f s, %.0f samples/s\n",
                extent, (unsigned long long)size, (unsigned long long)size, (unsigned long long)spp,
                int(run.status), run.message.c_str(), run.seconds,
                double(size * size * spp) / run.seconds);
    const std::string stem = "spot-" + std::to_string(size) + "-" + std::to_string(spp);
    BenchSupport::WritePreviewPng(*output.image, folder / (stem + "-raw.png"));
    BenchSupport::WritePreviewPng(*output.denoisedImage, folder / (stem + "-denoised.png"));
    controller.Shutdown();
    return run.status == Base::JobStatus::Completed ? 0 : 1;
}
