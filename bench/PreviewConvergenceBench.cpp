// How fast the preview converges, for equal-time comparisons of the path tracer and denoiser.
// Renders one of two rigs through the application controller, the way the preview tracker does
// (a temporary rig, a perspective camera, a constant environment, the visible in-tray models,
// roughness squared), on a given number of threads:
//   spot        the spot model, about 40 mm, in 70 % white and 30 % magenta resin;
//   bunny-spot  the bunny (30 % white, 70 % magenta) beside the spot (70 % white, 30 % magenta).
// Writes the raw and denoised images as PNG (clamped, sRGB-encoded) and as linear PFM, and
// prints the render's wall time and the isolated colour outliers of both images (as the
// "outliers" mode does). The "compare" mode prints the relative mean squared error, mean over
// pixels and channels of (x - r)^2 / (r^2 + 0.01), of images against a reference.
// bench/preview-convergence.sh runs the equal-time comparison of two builds with it.
// Usage: PreviewConvergenceBench render <spot|bunny-spot> <size> <spp> <output stem> [threads=8]
//        PreviewConvergenceBench compare <reference.pfm> <image.pfm>...
//        PreviewConvergenceBench outliers <raw.pfm> <denoised.pfm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/PreviewRig.h"
#include "components/BoundingBoxes.h"
#include "components/TransformHandler.h"
#include "components/ValueComponent.h"
#include "denoise/tests/Outliers.h"

namespace {

struct Image {
    size_t width = 0, height = 0;
    std::vector<float> rgb;
};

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

void printOutliers(const float* raw, const float* denoised, size_t width, size_t height,
                   size_t pixelStride) {
    const DenoiseTest::OutlierCount count =
        DenoiseTest::CountOutliers(raw, denoised, width, height, pixelStride);
    std::printf("isolated colour outliers: raw %zu, denoised %zu, added by the denoiser %zu\n",
                count.raw, count.denoised, count.added);
}

int render(const std::string& rig, uint64_t size, uint64_t spp, const std::string& stem,
           uint64_t threads) {
    BenchSupport::UsePreviewProgramFolder("lumetra-convergence-bench");
    Controller::Controller controller;
    controller.Initialize();
    BenchSupport::UseWhiteAndMagenta(controller);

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
        const std::uint32_t id = BenchSupport::LoadPreviewModel(
            controller, std::filesystem::path(LUMETRA_TESTDATA_DIR) / model.file);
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
    Controller::PreviewRenderOutput output;
    const BenchSupport::PreviewRun run =
        BenchSupport::RenderPreview(controller, centre, extent, size, spp, threads, output);
    std::printf("%s %llux%llu, %llu spp, %llu threads: status %d %s, %.2f s\n", rig.c_str(),
                (unsigned long long)size, (unsigned long long)size, (unsigned long long)spp,
                (unsigned long long)threads, int(run.status), run.message.c_str(), run.seconds);
    BenchSupport::WritePreviewPng(*output.image, stem + "-raw.png");
    BenchSupport::WritePreviewPng(*output.denoisedImage, stem + "-denoised.png");
    writePfm(*output.image, stem + "-raw.pfm");
    writePfm(*output.denoisedImage, stem + "-denoised.pfm");
    printOutliers(static_cast<const float*>(output.image->DataVoid()),
                  static_cast<const float*>(output.denoisedImage->DataVoid()), size, size, 4);
    controller.Shutdown();
    return run.status == Base::JobStatus::Completed ? 0 : 1;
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
    if (args.size() == 3 && args[0] == "outliers") {
        const Image raw = readPfm(args[1]), denoised = readPfm(args[2]);
        if (raw.width != denoised.width || raw.height != denoised.height)
            throw std::runtime_error("the images differ in size");
        printOutliers(raw.rgb.data(), denoised.rgb.data(), raw.width, raw.height, 3);
        return 0;
    }
    std::printf(
        "usage: PreviewConvergenceBench render <spot|bunny-spot> <size> <spp> <output stem> "
        "[threads]\n"
        "       PreviewConvergenceBench compare <reference.pfm> <image.pfm>...\n"
        "       PreviewConvergenceBench outliers <raw.pfm> <denoised.pfm>\n");
    return 2;
}
