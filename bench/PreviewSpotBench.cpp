// A preview of the spot model through the application controller: loaded by its model job,
// scaled to about 40 mm, given a 70/30 mix of white and magenta resin, rigged the way the preview
// tracker does it (a temporary rig, a perspective camera, a constant environment, the visible
// in-tray models, roughness squared) and rendered by the controller's preview job on 8 threads.
// Prints wall time and samples per second and writes the raw and denoised images as PNG
// (clamped, sRGB-encoded).
// Usage: PreviewSpotBench [size=256] [spp=64] [output folder=.]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/PathManager.h"
#include "components/BoundingBoxes.h"
#include "components/NodeQueries.h"
#include "components/TransformHandler.h"
#include "components/ValueComponent.h"
#include "controller/Controller.h"
#include "core/BitmapIO.h"
#include "core/LookAt.h"
#include "rendering/PreviewRigHandler.h"
#include "scenegraph/MasterSceneGraph.h"

namespace {

void writePng(const Core::BitmapImplementation<float, 4>& image, const std::filesystem::path& path) {
    std::vector<unsigned char> bytes(image.PixelCount() * 4);
    for (size_t p = 0; p < image.PixelCount(); ++p)
        for (int c = 0; c < 4; ++c) {
            float v = std::clamp(image(p)[c], 0.0f, 1.0f);
            if (c < 3)
                v = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
            bytes[p * 4 + c] = static_cast<unsigned char>(std::lround(v * 255.0f));
        }
    Core::BitmapIO::saveToPngImpl(path, int(image.Width()), int(image.Height()), 4, bytes.data(), 6, -1);
}

Materials::Material resin(const std::string& name) {
    Materials::Material material;
    material.manufacturer = "Prusa Polymers";
    material.name = "Prusament Resin Model " + name;
    material.friendlyName = name;
    return material;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t size = argc > 1 ? std::stoull(argv[1]) : 256;
    const uint64_t spp = argc > 2 ? std::stoull(argv[2]) : 64;
    const std::filesystem::path folder = argc > 3 ? argv[3] : ".";

    const std::filesystem::path root = std::filesystem::temp_directory_path() / "lumetra-preview-bench";
    std::filesystem::create_directories(root / "appdata" / "printers");
    PathManager.Init(root);
    PathManager.RegisterAbsolutePath("data", std::filesystem::path(LUMETRA_SOURCE_DIR) / "data");
    PathManager.RegisterAbsolutePath("data/printers", std::filesystem::path(LUMETRA_SOURCE_DIR) / "data" / "printers");
    PathManager.RegisterAbsolutePath("appdata", root / "appdata");
    PathManager.RegisterAbsolutePath("appdata/printers", root / "appdata" / "printers");

    Controller::Controller controller;
    controller.Initialize();
    Materials::MaterialConfig config;
    config.materials = {resin("Alabaster White"), resin("Bright Magenta")};
    controller.ActivePrinterProfile().SetMaterialConfig(config);

    Controller::LoadModelOutput loaded;
    Base::Job load = controller.LoadModel({std::filesystem::path(LUMETRA_TESTDATA_DIR) / "spot" / "spot.obj",
                                           Base::LengthUnitType::MM},
                                          loaded, nullptr, nullptr, nullptr);
    load.RunAsync();
    load.Wait();
    if (load.GetStatus() != Base::JobStatus::Completed) {
        std::printf("loading failed: %s\n", load.GetMessage().c_str());
        return 1;
    }
    SceneGraph::MasterSceneGraph& master = controller.SceneGraph();
    Eigen::Vector3f centre;
    float extent;
    {
        SceneGraph::MutableSceneGraph edit = master.Edit();
        SceneGraph::Node& model = edit.EditNode(loaded.nodeId);
        Component::TransformHandler(model).SetScale(Eigen::Vector3f::Constant(15.0f));
        model.EditComponent<Component::MaterialRatiosComponent>().value = Eigen::Vector2d(0.7, 0.3);
        const Component::Box box = Component::ComputeWorldBoundingBox(model, edit);
        centre = 0.5f * (box.min + box.max);
        extent = (box.max - box.min).norm();
        master.Commit(edit);
    }
    std::uint32_t rigId;
    {
        SceneGraph::MutableSceneGraph edit = master.Edit();
        const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
        SceneGraph::Node& rigNode = Rendering::PreviewRigHandler::CreatePreviewRig(edit, "TemporaryPreviewRig");
        rigId = rigNode.Id();
        Rendering::PreviewRigHandler handler(rigNode, snapshot, edit);
        auto camera = handler.AddPerspectiveCamera(true);
        camera.second.settings.common.width = camera.second.settings.common.height = size;
        camera.second.settings.common.sampleCount = spp;
        camera.second.settings.fov = 35.0f;
        const Eigen::Vector3f eye = centre + Eigen::Vector3f(0.9f, -1.4f, 0.6f).normalized() * extent * 1.5f;
        camera.second.settings.toWorld = Core::LookAt(eye, centre, Eigen::Vector3f::UnitZ());
        handler.AddConstantEmitter(true);
        handler.DeleteDesignObjects();
        handler.PopulateWithDesignObjects(true, true);
        handler.SetSurfaceRoughnessOfDesignObjects(0.1f * 0.1f);
        master.Commit(edit);
    }

    Controller::PreviewRenderSettings settings;
    settings.general.threadCount = 8;
    settings.scene = std::make_shared<SceneGraph::ImmutableSceneGraph>(master.Read());
    settings.previewRigNodeId = rigId;
    Controller::PreviewRenderOutput output;
    const auto start = std::chrono::steady_clock::now();
    Base::Job job = controller.PreviewRender(settings, output, nullptr, nullptr, nullptr);
    job.RunAsync();
    job.Wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("spot (%.1f mm across) %llux%llu, %llu spp: status %d %s, %.2f s, %.0f samples/s\n", extent,
                (unsigned long long)size, (unsigned long long)size, (unsigned long long)spp, int(job.GetStatus()),
                job.GetMessage().c_str(), seconds, double(size * size * spp) / seconds);
    const std::string stem = "spot-" + std::to_string(size) + "-" + std::to_string(spp);
    writePng(*output.image, folder / (stem + "-raw.png"));
    writePng(*output.denoisedImage, folder / (stem + "-denoised.png"));
    controller.Shutdown();
    return job.GetStatus() == Base::JobStatus::Completed ? 0 : 1;
}
