// How fast the preview converges, for equal-time comparisons of the path tracer and denoiser.
// Renders one of two rigs through the application controller, the way the preview tracker does
// (a temporary rig, a perspective camera, a constant environment, the visible in-tray models,
// roughness squared), on a given number of threads:
//   spot        the spot model, about 40 mm, in 70 % white and 30 % magenta resin;
//   bunny-spot  the bunny (30 % white, 70 % magenta) beside the spot (70 % white, 30 % magenta).
// Writes the raw and denoised images as PNG (clamped, sRGB-encoded) and as linear PFM, and
// prints the render's wall time. The "compare" mode prints the relative mean squared error,
// mean over pixels and channels of (x - r)^2 / (r^2 + 0.01), of images against a reference.
// bench/preview-convergence.sh runs the equal-time comparison of two builds with it.
// Usage: PreviewConvergenceBench render <spot|bunny-spot> <size> <spp> <output stem> [threads=8]
//        PreviewConvergenceBench compare <reference.pfm> <image.pfm>...
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

struct Image {
    size_t width = 0, height = 0;
    std::vector<float> rgb;
};

void writePng(const Core::BitmapImplementation<float, 4>& image,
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

// Portable float map, rows top to bottom (the format's own order is bottom to top).
void writePfm(const Core::BitmapImplementation<float, 4>& image,
              const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    out << "PF\n" << image.Width() << " " << image.Height() << "\n-1.0\n";
    for (size_t y = image.Height(); y-- > 0;)
        for (size_t x = 0; x < image.Width(); ++x) {
            const auto pixel = image(y * image.Width() + x);
            const float rgb[3] = {pixel[0], pixel[1], pixel[2]};
            out.write(reinterpret_cast<const char*>(rgb), sizeof(rgb));
        }
}

Image readPfm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    double scale;
    Image image;
    in >> magic >> image.width >> image.height >> scale;
    in.get();
    if (magic != "PF" || !in) throw std::runtime_error("not a colour PFM: " + path.string());
    image.rgb.resize(image.width * image.height * 3);
    for (size_t y = image.height; y-- > 0;)
        in.read(reinterpret_cast<char*>(&image.rgb[y * image.width * 3]),
                std::streamsize(image.width * 3 * sizeof(float)));
    if (!in) throw std::runtime_error("truncated PFM: " + path.string());
    return image;
}

double relativeMse(const Image& image, const Image& reference) {
    if (image.width != reference.width || image.height != reference.height)
        throw std::runtime_error("the images differ in size");
    double sum = 0;
    for (size_t i = 0; i < image.rgb.size(); ++i) {
        const double d = double(image.rgb[i]) - double(reference.rgb[i]);
        sum += d * d / (double(reference.rgb[i]) * double(reference.rgb[i]) + 0.01);
    }
    return sum / double(image.rgb.size());
}

Materials::Material resin(const std::string& name) {
    Materials::Material material;
    material.manufacturer = "Prusa Polymers";
    material.name = "Prusament Resin Model " + name;
    material.friendlyName = name;
    return material;
}

std::uint32_t load(Controller::Controller& controller, const std::filesystem::path& path) {
    Controller::LoadModelOutput loaded;
    Base::Job job =
        controller.LoadModel({path, Base::LengthUnitType::MM}, loaded, nullptr, nullptr, nullptr);
    job.RunAsync();
    job.Wait();
    if (job.GetStatus() != Base::JobStatus::Completed)
        throw std::runtime_error("loading failed: " + job.GetMessage());
    return loaded.nodeId;
}

int render(const std::string& rig, uint64_t size, uint64_t spp, const std::string& stem,
           uint64_t threads) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / "lumetra-convergence-bench";
    std::filesystem::create_directories(root / "appdata" / "printers");
    PathManager.Init(root);
    PathManager.RegisterAbsolutePath("data", std::filesystem::path(LUMETRA_SOURCE_DIR) / "data");
    PathManager.RegisterAbsolutePath(
        "data/printers", std::filesystem::path(LUMETRA_SOURCE_DIR) / "data" / "printers");
    PathManager.RegisterAbsolutePath("appdata", root / "appdata");
    PathManager.RegisterAbsolutePath("appdata/printers", root / "appdata" / "printers");

    Controller::Controller controller;
    controller.Initialize();
    Materials::MaterialConfig config;
    config.materials = {resin("Alabaster White"), resin("Bright Magenta")};
    controller.ActivePrinterProfile().SetMaterialConfig(config);

    struct Model {
        const char* file;
        float scale;
        double white;
    };
    std::vector<Model> models{{"spot/spot.obj", 15.0f, 0.7}};
    if (rig == "bunny-spot")
        models.push_back({"bunny/bunny.obj", 150.0f, 0.3});
    else if (rig != "spot")
        throw std::runtime_error("unknown rig " + rig);
    SceneGraph::MasterSceneGraph& master = controller.SceneGraph();
    Eigen::Vector3f low = Eigen::Vector3f::Constant(1e30f), high = -low;
    float offset = 0.0f;
    for (const Model& model : models) {
        const std::uint32_t id =
            load(controller, std::filesystem::path(LUMETRA_TESTDATA_DIR) / model.file);
        SceneGraph::MutableSceneGraph edit = master.Edit();
        SceneGraph::Node& node = edit.EditNode(id);
        Component::TransformHandler handler(node);
        handler.SetScale(Eigen::Vector3f::Constant(model.scale));
        node.EditComponent<Component::MaterialRatiosComponent>().value =
            Eigen::Vector2d(model.white, 1.0 - model.white);
        Component::Box box = Component::ComputeWorldBoundingBox(node, edit);
        // Side by side along x, 5 mm apart, standing on the same plane.
        handler.Translate(Eigen::Vector3f(offset - box.min.x(), 0.0f, 0.0f));
        box = Component::ComputeWorldBoundingBox(node, edit);
        offset = box.max.x() + 5.0f;
        low = low.cwiseMin(box.min), high = high.cwiseMax(box.max);
        master.Commit(edit);
    }
    const Eigen::Vector3f centre = 0.5f * (low + high);
    const float extent = (high - low).norm();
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
    Controller::PreviewRenderOutput output;
    const auto start = std::chrono::steady_clock::now();
    Base::Job job = controller.PreviewRender(settings, output, nullptr, nullptr, nullptr);
    job.RunAsync();
    job.Wait();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s %llux%llu, %llu spp, %llu threads: status %d %s, %.2f s\n", rig.c_str(),
                (unsigned long long)size, (unsigned long long)size, (unsigned long long)spp,
                (unsigned long long)threads, int(job.GetStatus()), job.GetMessage().c_str(),
                seconds);
    writePng(*output.image, stem + "-raw.png");
    writePng(*output.denoisedImage, stem + "-denoised.png");
    writePfm(*output.image, stem + "-raw.pfm");
    writePfm(*output.denoisedImage, stem + "-denoised.pfm");
    controller.Shutdown();
    return job.GetStatus() == Base::JobStatus::Completed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 5 && args[0] == "render")
        return render(args[1], std::stoull(args[2]), std::stoull(args[3]), args[4],
                      args.size() > 5 ? std::stoull(args[5]) : 8);
    if (args.size() >= 3 && args[0] == "compare") {
        const Image reference = readPfm(args[1]);
        for (size_t i = 2; i < args.size(); ++i)
            std::printf("%s relMSE %.6g\n", args[i].c_str(),
                        relativeMse(readPfm(args[i]), reference));
        return 0;
    }
    std::printf(
        "usage: PreviewConvergenceBench render <spot|bunny-spot> <size> <spp> <output stem> "
        "[threads]\n"
        "       PreviewConvergenceBench compare <reference.pfm> <image.pfm>...\n");
    return 2;
}
