// A preview of the spot model (scaled to about 40 mm) in a 70/30 mix of white and magenta resin,
// rigged the way the preview tracker does it (a temporary rig, a perspective camera, a constant
// environment, the visible in-tray models), rendered by the preview renderer on 8 threads.
// Prints wall time and samples per second and writes the raw and denoised images as PNG
// (clamped, sRGB-encoded).
// Usage: PreviewSpotBench [size=256] [spp=64] [output folder=.]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Mitsuba3Wrapper/src/MitsubaRenderer.h"
#include "components/BoundingBoxes.h"
#include "core/BitmapIO.h"
#include "core/LookAt.h"
#include "geometry/LoadingJob.h"
#include "rendering/tests/RigScene.h"

using namespace RigTest;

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

}  // namespace

int main(int argc, char** argv) {
    const uint64_t size = argc > 1 ? std::stoull(argv[1]) : 256;
    const uint64_t spp = argc > 2 ? std::stoull(argv[2]) : 64;
    const std::filesystem::path folder = argc > 3 ? argv[3] : ".";

    auto loading = Geometry::LoadingJob::Create(std::filesystem::path(LUMETRA_TESTDATA_DIR) / "spot" / "spot.obj");
    Base::Job load([&](Base::JobHandle handle) { return loading->Run(handle); }, {}, {}, {}, Base::JobType::LoadFromFile);
    load.Run();
    auto loaded = std::get<std::unique_ptr<Geometry::LoadedModel>>(loading->TakeResult());

    SceneGraph::MasterSceneGraph master;
    Component::Box box;
    {
        MutableSceneGraph edit = master.Edit();
        Node node;
        auto set = Component::AddModelComponents(node);
        set.name->name = "spot";
        set.bbox->isInTrayBounds = true;
        Component::TransformHandler handler(node);
        handler.SetScale(Eigen::Vector3f::Constant(20));
        handler.SetRotation(Eigen::Quaternionf(Eigen::AngleAxisf(float(M_PI / 2), Eigen::Vector3f::UnitX())));
        node.EditComponent<Component::MaterialRatiosComponent>().value = Eigen::Vector2d(0.7, 0.3);
        const NodeId model = edit.AddNode(std::move(node)).Id();
        for (auto& mesh : loaded->meshes) {
            Node part;
            part.EditComponent<Component::MeshComponent>().mesh = std::make_shared<Geometry::Mesh>(std::move(mesh->mesh));
            edit.AddNode(std::move(part), model);
        }
        box = Component::ComputeWorldBoundingBox(edit.EditNode(model), edit);
        master.Commit(edit);
    }
    const Eigen::Vector3f centre = 0.5f * (box.min + box.max);
    const float extent = (box.max - box.min).norm();
    const NodeId rigId = createRig(master, "TemporaryPreviewRig");
    editRig(master, rigId, [&](Rendering::PreviewRigHandler& handler, MutableSceneGraph&, const SceneGraph::ImmutableSceneGraph&) {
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
    });

    Rendering::GeneralSettings settings;
    settings.materials = {{"Prusa Polymers", "Prusament Resin Model Alabaster White", "White", {}, false},
                          {"Prusa Polymers", "Prusament Resin Model Bright Magenta", "Magenta", {}, false}};
    settings.threadCount = 8;
    Rendering::Outputs outputs;
    outputs.image = std::make_shared<Core::BitmapImplementation<float, 4>>(size, size);
    outputs.denoisedImage = std::make_shared<Core::BitmapImplementation<float, 4>>(size, size);
    auto renderer = MitsubaWrapper::MitsubaRenderer::Create();
    const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
    std::string message;
    Base::JobStatus status{};
    const auto start = std::chrono::steady_clock::now();
    Base::Job job([&](Base::JobHandle handle) { return renderer->Render(handle, snapshot, rigId, settings, outputs); },
                  [&](Base::JobStatus s, std::string m) { status = s, message = std::move(m); }, {}, {},
                  Base::JobType::Previewing);
    job.Run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("spot %llux%llu, %llu spp: status %d %s, %.2f s, %.0f samples/s\n", (unsigned long long)size,
                (unsigned long long)size, (unsigned long long)spp, int(status), message.c_str(), seconds,
                double(size * size * spp) / seconds);
    const std::string stem = "spot-" + std::to_string(size) + "-" + std::to_string(spp);
    writePng(*outputs.image, folder / (stem + "-raw.png"));
    writePng(*outputs.denoisedImage, folder / (stem + "-denoised.png"));
    return status == Base::JobStatus::Completed ? 0 : 1;
}
