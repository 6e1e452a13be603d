// The preview benchmarks' common set-up: a program folder, a controller whose printer has a white
// and a magenta resin, models loaded through the controller, and a render rigged the way the
// preview tracker does it (a temporary rig, a perspective camera, a constant environment, the
// visible in-tray models, roughness squared).
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/PathManager.h"
#include "controller/Controller.h"
#include "core/BitmapIO.h"
#include "core/LookAt.h"
#include "rendering/PreviewRigHandler.h"
#include "scenegraph/MasterSceneGraph.h"

namespace BenchSupport {

// Clamped and sRGB-encoded.
inline void WritePreviewPng(const Core::BitmapImplementation<float, 4>& image,
                            const std::filesystem::path& path) {
    std::vector<unsigned char> bytes(image.PixelCount() * 4);
    for (size_t p = 0; p < image.PixelCount(); ++p)
        for (int c = 0; c < 4; ++c) {
            float v = std::clamp(image(p)[c], 0.0f, 1.0f);
            if (c < 3)
                v = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
            bytes[p * 4 + c] = static_cast<unsigned char>(std::lround(v * 255.0f));
        }
    Core::BitmapIO::saveToPngImpl(path, int(image.Width()), int(image.Height()), 4, bytes.data(), 6,
                                  -1);
}

// Registers a program folder named `name` in the temporary folder, with the source tree's data.
inline void UsePreviewProgramFolder(const std::string& name) {
    const std::filesystem::path root = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(root / "appdata" / "printers");
    PathManager.Init(root);
    PathManager.RegisterAbsolutePath("data", std::filesystem::path(LUMETRA_SOURCE_DIR) / "data");
    PathManager.RegisterAbsolutePath(
        "data/printers", std::filesystem::path(LUMETRA_SOURCE_DIR) / "data" / "printers");
    PathManager.RegisterAbsolutePath("appdata", root / "appdata");
    PathManager.RegisterAbsolutePath("appdata/printers", root / "appdata" / "printers");
}

// The active printer gets two resins: material 1 white, material 2 magenta.
inline void UseWhiteAndMagenta(Controller::Controller& controller) {
    auto resin = [](const std::string& name) {
        Materials::Material material;
        material.manufacturer = "Prusa Polymers";
        material.name = "Prusament Resin Model " + name;
        material.friendlyName = name;
        return material;
    };
    Materials::MaterialConfig config;
    config.materials = {resin("Alabaster White"), resin("Bright Magenta")};
    controller.ActivePrinterProfile().SetMaterialConfig(config);
}

inline std::uint32_t LoadPreviewModel(Controller::Controller& controller,
                                      const std::filesystem::path& path) {
    Controller::LoadModelOutput loaded;
    Base::Job job =
        controller.LoadModel({path, Base::LengthUnitType::MM}, loaded, nullptr, nullptr, nullptr);
    job.RunAsync();
    job.Wait();
    if (job.GetStatus() != Base::JobStatus::Completed)
        throw std::runtime_error("loading failed: " + job.GetMessage());
    return loaded.nodeId;
}

struct PreviewRun {
    Base::JobStatus status;
    std::string message;
    double seconds;
};

// Renders the scene at size x size pixels and spp samples per pixel on `threads` threads, seen
// from a fixed direction at 1.5 times `extent` from `centre`; the render's wall time is measured.
inline PreviewRun RenderPreview(Controller::Controller& controller, const Eigen::Vector3f& centre,
                                float extent, uint64_t size, uint64_t spp, uint64_t threads,
                                Controller::PreviewRenderOutput& output) {
    SceneGraph::MasterSceneGraph& master = controller.SceneGraph();
    std::uint32_t rigId;
    {
        SceneGraph::MutableSceneGraph edit = master.Edit();
        const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
        SceneGraph::Node& rigNode =
            Rendering::PreviewRigHandler::CreatePreviewRig(edit, "TemporaryPreviewRig");
        rigId = rigNode.Id();
        Rendering::PreviewRigHandler handler(rigNode, snapshot, edit);
        auto camera = handler.AddPerspectiveCamera(true);
        camera.second.settings.common.width = camera.second.settings.common.height = size;
        camera.second.settings.common.sampleCount = spp;
        camera.second.settings.fov = 35.0f;
        const Eigen::Vector3f eye =
            centre + Eigen::Vector3f(0.9f, -1.4f, 0.6f).normalized() * extent * 1.5f;
        camera.second.settings.toWorld = Core::LookAt(eye, centre, Eigen::Vector3f::UnitZ());
        handler.AddConstantEmitter(true);
        handler.DeleteDesignObjects();
        handler.PopulateWithDesignObjects(true, true);
        handler.SetSurfaceRoughnessOfDesignObjects(0.1f * 0.1f);
        master.Commit(edit);
    }

    Controller::PreviewRenderSettings settings;
    settings.general.threadCount = threads;
    settings.scene = std::make_shared<SceneGraph::ImmutableSceneGraph>(master.Read());
    settings.previewRigNodeId = rigId;
    const auto start = std::chrono::steady_clock::now();
    Base::Job job = controller.PreviewRender(settings, output, nullptr, nullptr, nullptr);
    job.RunAsync();
    job.Wait();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {job.GetStatus(), job.GetMessage(), seconds};
}

}  // namespace BenchSupport
