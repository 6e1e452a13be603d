/*
 * Drives the preview renderer end to end: pass splitting and per-pass limits, rig and job
 * failures, sample counts, cancellation, film averaging, the exact property sets of a full rig,
 * and denoising quality. Most tests build a rig in a scene graph and call render, which runs a
 * preview job synchronously on one shared renderer and captures its status, message and log lines.
 * CubeRig is the default rig. FilmReadsAverageAllSamples calls the scene builder and film readback
 * directly inside a job. FullRigBuildProperties records every property set through the builder's
 * observer and formats it with describe.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "Mitsuba3Wrapper/src/FilmReadback.h"
#include "Mitsuba3Wrapper/src/MitsubaRenderer.h"
#include "Mitsuba3Wrapper/src/ProgressAppender.h"
#include "Mitsuba3Wrapper/src/SceneBuilder.h"
#include "base/Logger.h"
#include "base/tests/TestSupport.h"
#include "components/ParametricGeometryComponent.h"
#include "denoise/tests/Outliers.h"
#include "geometry/ParametricGeometry.h"
#include "rendering/tests/RigScene.h"

namespace {

using namespace RigTest;
using MitsubaWrapper::MaxSppPerPass;
using MitsubaWrapper::SplitSpp;
using Rendering::PreviewRigHandler;
using SceneGraph::ImmutableSceneGraph;
using SceneGraph::MasterSceneGraph;

// Expands (value, count) runs, so {{4, 2}, {16, 1}} gives {4, 4, 16}.
std::vector<uint32_t> repeat(std::initializer_list<std::pair<uint32_t, int>> runs) {
    std::vector<uint32_t> result;
    for (const auto& [value, count] : runs)
        result.insert(result.end(), size_t(count), value);
    return result;
}

// Two materials and two threads; the variant is left at its default.
Rendering::GeneralSettings generalSettings() {
    Rendering::GeneralSettings settings;
    settings.materials = {{"Generic", "Cyan", "Cyan", {}, false}, {"Generic", "White", "White", {}, false}};
    settings.threadCount = 2;
    return settings;
}

struct RenderResult {
    Base::JobStatus status;
    std::string message;
    Rendering::Outputs outputs;
    std::vector<std::string> log;
};

// One back-end for the whole program: its destruction shuts the renderer library down.
MitsubaWrapper::MitsubaRenderer& sharedRenderer() {
    // Created on first use and kept until static destruction, so every test's render reuses it.
    static std::unique_ptr<MitsubaWrapper::MitsubaRenderer> renderer =
        MitsubaWrapper::MitsubaRenderer::Create();
    return *renderer;
}

// A size with a zero dimension is replaced by the rig's own resolution. Both output images are
// allocated at that size before the job runs. Run is synchronous, so status, message and log are
// final on return.
RenderResult render(const ImmutableSceneGraph& snapshot, NodeId rigId,
                    Rendering::GeneralSettings settings = generalSettings(), Rendering::Vector2u64 size = {0, 0}) {
    MitsubaWrapper::MitsubaRenderer* renderer = &sharedRenderer();
    RenderResult result;
    if (size.x() * size.y() == 0)
        size = Rendering::PreviewRigResolution(snapshot, rigId);
    result.outputs.image = std::make_shared<Core::BitmapImplementation<float, 4>>(size.x(), size.y());
    result.outputs.denoisedImage = std::make_shared<Core::BitmapImplementation<float, 4>>(size.x(), size.y());
    TestSupport::LogCapture capture;
    // The second callback stores the final status and message.
    Base::Job job(
        [&](Base::JobHandle handle) { return renderer->Render(handle, snapshot, rigId, settings, result.outputs); },
        [&](Base::JobStatus status, std::string message) {
            result.status = status;
            result.message = std::move(message);
        },
        {}, {}, Base::JobType::Previewing);
    job.Run();
    result.log = capture.Lines();
    return result;
}

// Counts matching lines, not occurrences, so a line containing the text twice counts once.
size_t countLines(const std::vector<std::string>& lines, const std::string& part) {
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

// A rig named "Rig" looking along +y at a small cyan cube, in a grey constant environment.
struct CubeRig {
    // The cube is placed at (-5, 35, -5) with scale 10, ahead of the camera along +y. The camera
    // and the 0.8 grey constant emitter are added as the rig's current ones, and the model joins
    // by reference.
    CubeRig(uint64_t size = 32, uint64_t spp = 64) {
        rigId = createRig(master, "Rig");
        {
            MutableSceneGraph edit = master.Edit();
            model = addModel(edit, "cube", with([](ModelOptions& o) {
                                 o.pose.translation = Eigen::Vector3f(-5, 35, -5);
                                 o.pose.scale = Eigen::Vector3f::Constant(10);
                             }));
            master.Commit(edit);
        }
        editRig(master, rigId, [&](PreviewRigHandler& handler, MutableSceneGraph&, const ImmutableSceneGraph&) {
            auto camera = handler.AddPerspectiveCamera(true);
            camera.first.EditComponent<Component::NameComponent>();
            camera.second.settings.common.width = size;
            camera.second.settings.common.height = size;
            camera.second.settings.common.sampleCount = spp;
            cameraId = camera.first.Id();
            auto emitter = handler.AddConstantEmitter(true);
            emitter.second.settings.radiance = Rendering::Color(0.8f, 0.8f, 0.8f);
            emitterId = emitter.first.Id();
            handler.AddObjectReference(model);
        });
    }
    ImmutableSceneGraph snapshot() { return master.Read(); }

    MasterSceneGraph master;
    NodeId rigId = 0, model = 0, cameraId = 0, emitterId = 0;
};

}  // namespace

// Each split sums to its spp: 17 = 1 + 4·4, 64 = 4·4 + 16·3, and 1000 = 4·6 + 16·5 + 64·6 + 256·2.
// With a pass maximum of 64, the last runs become fourteen 64s: 24 + 80 + 896 = 1000.
TEST(PreviewRenderer, StepsAndPassMaximum) {
    struct Case {
        uint64_t spp;
        uint32_t max;
        std::vector<uint32_t> steps;
    } cases[] = {
        {0, 1u << 30, {}},
        {3, 1u << 30, {1, 1, 1}},
        {17, 1u << 30, {1, 4, 4, 4, 4}},
        {64, 1u << 30, {4, 4, 4, 4, 16, 16, 16}},
        {1000, 1u << 30, repeat({{4, 6}, {16, 5}, {64, 6}, {256, 2}})},
        {4096, 1u << 30, repeat({{4, 4}, {16, 3}, {64, 3}, {256, 3}, {1024, 3}})},
        {1000, 64, repeat({{4, 6}, {16, 5}, {64, 14}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spp);
        EXPECT_EQ(SplitSpp(c.spp, c.max, true), c.steps);
    }
    struct PassCase {
        const char* variant;
        uint64_t w, h;
        uint32_t max;
    } passes[] = {{"llvm_rgb", 512, 512, 4096}, {"cuda_rgb", 1920, 1080, 1024}, {"llvm_rgb", 32768, 32768, 0},
                  {"scalar_rgb", 32768, 32768, 1u << 30}};
    for (const PassCase& c : passes) {
        SCOPED_TRACE(c.variant);
        EXPECT_EQ(MaxSppPerPass(c.variant, c.w, c.h), c.max);
    }
    try {
        // An unknown variant must throw, so FAIL marks reaching the next line.
        MaxSppPerPass("gpu", 1, 1);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unsupported variant: \"gpu\". Must be one of scalar_rgb, llvm_rgb, cuda_rgb!");
    }
}

TEST(PreviewRenderer, BackendAvailability) {
    // A fresh instance, separate from the shared one, that must offer the scalar and LLVM
    // back-ends but not CUDA.
    auto renderer = MitsubaWrapper::MitsubaRenderer::Create();
    EXPECT_TRUE(HasBackend(*renderer, Rendering::RendererBackend::Scalar));
    EXPECT_FALSE(HasBackend(*renderer, Rendering::RendererBackend::CUDA));
    EXPECT_TRUE(HasBackend(*renderer, Rendering::RendererBackend::LLVM));
}

// Each case changes a fresh rig (or names another node) and expects its message.
TEST(PreviewRenderer, RigFailures) {
    // Target picks the id handed to render: an id naming no node, a plain node, a rig without
    // camera, or the changed cube rig.
    enum class Target { Missing, Plain, EmptyRig, Rig };
    struct Case {
        const char* name;
        Target target;
        std::function<void(PreviewRigHandler&, const CubeRig&, NodeId plain)> change;
        std::string message;  // "ID" stands for the plain node's id
    } cases[] = {
        {"no node", Target::Missing, {}, "Preview rig node [999999] not found."},
        {"no rig", Target::Plain, {}, "Node [ID] is not a valid preview rig node."},
        {"no camera", Target::EmptyRig, {}, "No camera selected in preview rig ['Empty']."},
        {"camera gone", Target::Rig, [](PreviewRigHandler& h, const CubeRig&, NodeId plain) { h.SetCurrentCamera(plain + 1000); },
         "Selected camera in preview rig ['Rig'] not found."},
        {"camera type", Target::Rig, [](PreviewRigHandler& h, const CubeRig& r, NodeId) { h.SetCurrentCamera(r.emitterId); },
         "Selected camera in preview rig ['Rig'] is not of a valid camera type."},
        {"emitter gone", Target::Rig, [](PreviewRigHandler& h, const CubeRig&, NodeId plain) { h.SetCurrentEnvEmitter(plain + 1000); },
         "Selected environment emitter in preview rig ['Rig'] not found."},
        {"emitter type", Target::Rig, [](PreviewRigHandler& h, const CubeRig& r, NodeId) { h.SetCurrentEnvEmitter(r.cameraId); },
         "Selected environment emitter in preview rig ['Rig'] is not of a valid emitter type."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case keeps one case's change from reaching the next; 8 × 8 at 1 spp
        // keeps it short.
        CubeRig rig(8, 1);
        MutableSceneGraph edit = rig.master.Edit();
        // The plain node's id is also the base of plain + 1000, an id that the cases expect to
        // name no node.
        const NodeId plain = edit.AddNode(SceneGraph::Node()).Id();
        const NodeId emptyRig = Rendering::PreviewRigHandler::CreatePreviewRig(edit, "Empty").Id();
        rig.master.Commit(edit);
        if (c.change)
            editRig(rig.master, rig.rigId, [&](PreviewRigHandler& handler, MutableSceneGraph&, const ImmutableSceneGraph&) {
                c.change(handler, rig, plain);
            });
        const NodeId target = c.target == Target::Missing ? 999999
                              : c.target == Target::Plain  ? plain
                              : c.target == Target::EmptyRig ? emptyRig
                                                           : rig.rigId;
        const RenderResult result = render(rig.snapshot(), target, generalSettings(), {8, 8});
        EXPECT_EQ(result.status, Base::JobStatus::Failed);
        std::string expected = c.message;
        // Only the first "ID" is replaced by the plain node's number.
        if (const size_t at = expected.find("ID"); at != std::string::npos)
            expected.replace(at, 2, std::to_string(plain));
        EXPECT_EQ(result.message, expected);
    }
}

// 64 spp splits into seven passes, so seven "Finished rendering" lines are logged and one of them
// reports 64/64. passSampleCount is back to 0 once the job completes.
TEST(PreviewRenderer, CubeRigRendersAllSamples) {
    CubeRig rig;
    const RenderResult result = render(rig.snapshot(), rig.rigId);
    ASSERT_EQ(result.status, Base::JobStatus::Completed) << result.message;
    EXPECT_EQ(result.outputs.totalSampleCount, 64u);
    EXPECT_EQ(result.outputs.passSampleCount, 0u);
    EXPECT_EQ(countLines(result.log, "Splitting 64 spp into steps of [4, 4, 4, 4, 16, 16, 16]"), 1u);
    EXPECT_EQ(countLines(result.log, "Finished rendering "), 7u);
    EXPECT_EQ(countLines(result.log, "Finished rendering 64/64 spp in "), 1u);
    EXPECT_EQ(countLines(result.log, "Unreferenced property"), 0u);
    // The cube sits in the middle of the view: darker and bluer than the grey environment.
    const auto& image = *result.outputs.image;
    const auto centre = image(16, 16), corner = image(0, 0);
    // The corner sees only the constant environment, which stays visible because emitters are not
    // hidden, so its red equals the 0.8 radiance.
    EXPECT_NEAR(corner[0], 0.8f, 1e-5f);
    EXPECT_LT(centre[0], centre[2]);
    EXPECT_EQ(centre[3], 1.0f);
    const auto& denoised = *result.outputs.denoisedImage;
    // Denoising must leave alpha bit for bit as rendered.
    for (size_t i = 0; i < image.PixelCount(); ++i)
        ASSERT_EQ(std::memcmp(&image(i)[3], &denoised(i)[3], sizeof(float)), 0) << i;
}

// Cancelling the render stops the pass that runs, not only the passes after it: whoever waits for
// the canceled job (closing the window does) does not wait for the rest of a long pass.
TEST(PreviewRenderer, ACancelStopsThePassThatRuns) {
    CubeRig rig(64, 256);  // passes of 4, 4, 4, 4, 16, 16, 16, 64, 64 and 64 spp
    const ImmutableSceneGraph snapshot = rig.snapshot();
    const Rendering::GeneralSettings settings = generalSettings();
    Rendering::Outputs outputs;
    outputs.image = std::make_shared<Core::BitmapImplementation<float, 4>>(64, 64);
    outputs.denoisedImage = std::make_shared<Core::BitmapImplementation<float, 4>>(64, 64);
    std::atomic<int> passes{0};
    // The sub-job callback counts passes as they start, so passes reaches 5 when the first 16-spp
    // pass begins and 8 when the first 64-spp pass begins.
    Base::Job job(
        [&](Base::JobHandle handle) {
            return sharedRenderer().Render(handle, snapshot, rig.rigId, settings, outputs);
        },
        {}, {}, [&](Base::SubJobHandle) { ++passes; }, Base::JobType::Previewing);
    using Clock = std::chrono::steady_clock;
    // Polls every millisecond for at most five minutes, then checks the count and returns the
    // time.
    const auto waitForPass = [&](int pass) {
        const Clock::time_point deadline = Clock::now() + std::chrono::minutes(5);
        while (passes.load() < pass && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(passes.load(), pass);
        return Clock::now();
    };
    job.RunAsync();
    // The three 16-spp passes take about as long as the first 64-spp pass, which is canceled
    // as soon as it has begun.
    const Clock::time_point sixteen = waitForPass(5);
    const Clock::time_point sixtyFour = waitForPass(8);
    job.Cancel();
    job.Wait();
    const Clock::duration canceling = Clock::now() - sixtyFour;
    EXPECT_EQ(job.GetStatus(), Base::JobStatus::Canceled);
    // Cancelling must finish in under a quarter of the time the three 16-spp passes took, far less
    // than a whole 64-spp pass.
    EXPECT_LT(canceling, (sixtyFour - sixteen) / 4);
}

// Failures of the job that must not reach a null renderer object or a wrong-sized write.
TEST(PreviewRenderer, JobFailures) {
    // Each case runs a fresh 8 × 8, 4-spp cube rig with its own variant string and expects the job
    // to fail with the exact message.
    struct Case {
        const char* name;
        std::function<void(CubeRig&)> change;
        std::string variant;
        std::string message;
    } cases[] = {
        {"cuda", {}, "cuda_rgb", "Renderer back-end \"cuda_rgb\" is not available."},
        {"surface voxels camera",
         [](CubeRig& r) {
             editRig(r.master, r.rigId, [&](PreviewRigHandler&, MutableSceneGraph& edit, const ImmutableSceneGraph&) {
                 Rendering::SurfaceVoxelsCameraSettings voxels;
                 voxels.common.width = voxels.common.height = 8;
                 edit.EditNode(r.cameraId).EditComponent<Rendering::CameraComponent>().settings = voxels;
             });
         },
         "", "The scene has no sensor to render from."},
        {"crop outside",
         [](CubeRig& r) {
             editRig(r.master, r.rigId, [&](PreviewRigHandler&, MutableSceneGraph& edit, const ImmutableSceneGraph&) {
                 auto& camera = std::get<Rendering::PerspectiveCameraSettings>(
                     edit.EditNode(r.cameraId).EditComponent<Rendering::CameraComponent>().settings);
                 // The crop starts at x = 30, past the edge of the 8-pixel film.
                 camera.common.crop = Rendering::CropWindow{{30, 0}, {8, 8}};
             });
         },
         "", "The specified image resolution [8, 8] is invalid!"},
        {"too many pixels",
         [](CubeRig& r) {
             editRig(r.master, r.rigId, [&](PreviewRigHandler&, MutableSceneGraph& edit, const ImmutableSceneGraph&) {
                 auto& camera = std::get<Rendering::PerspectiveCameraSettings>(
                     edit.EditNode(r.cameraId).EditComponent<Rendering::CameraComponent>().settings);
                 camera.common.width = camera.common.height = 32768;
             });
         },
         "", "The specified image resolution [32768, 32768] is invalid!"},
        {"unknown variant", {}, "gpu", "Unsupported variant: \"gpu\". Must be one of scalar_rgb, llvm_rgb, cuda_rgb!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CubeRig rig(8, 4);
        if (c.change)
            c.change(rig);
        Rendering::GeneralSettings settings = generalSettings();
        settings.variant = c.variant;
        const RenderResult result = render(rig.snapshot(), rig.rigId, settings, {8, 8});
        EXPECT_EQ(result.status, Base::JobStatus::Failed);
        EXPECT_EQ(result.message, c.message);
    }
}

// A profile may list resins without measured optical properties: only the materials an object
// holds need them, and a held one without them is named.
TEST(PreviewRenderer, OnlyHeldMaterialsNeedOpticalProperties) {
    // A third material is added after the two generic ones; the cases expect it to have no optical
    // properties. Ratios {1, 0, 0} and {1} do not hold it, and {0.5, 0, 0.5} does, so only that
    // case fails and names it.
    struct Case {
        std::vector<double> ratios;
        Base::JobStatus status;
        std::string message;
    } cases[] = {
        {{1.0, 0.0, 0.0}, Base::JobStatus::Completed, ""},
        {{1.0}, Base::JobStatus::Completed, ""},
        {{0.5, 0.0, 0.5},
         Base::JobStatus::Failed,
         "Optical properties for material: \"Prusa Orange\" [Prusa Polymers: Prusament Resin Tough "
         "Prusa Orange] "
         "under illuminant: \"D65\" not found!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratios.size());
        CubeRig rig(8, 4);
        {
            MutableSceneGraph edit = rig.master.Edit();
            // The ratios are copied into the model's ratio vector, which may be shorter than the
            // material list.
            edit.EditNode(rig.model).EditComponent<Component::MaterialRatiosComponent>().value =
                Eigen::Map<const Eigen::VectorXd>(c.ratios.data(), Eigen::Index(c.ratios.size()));
            rig.master.Commit(edit);
        }
        Rendering::GeneralSettings settings = generalSettings();
        settings.materials.push_back(
            {"Prusa Polymers", "Prusament Resin Tough Prusa Orange", "Prusa Orange", {}, false});
        const RenderResult result = render(rig.snapshot(), rig.rigId, settings, {8, 8});
        EXPECT_EQ(result.status, c.status) << result.message;
        EXPECT_EQ(result.message, c.message);
    }
}

// 20 spp on llvm_rgb must be counted once per pass, giving 20 in total.
TEST(PreviewRenderer, WavefrontVariantCountsEachPassOnce) {
    CubeRig rig(16, 20);
    Rendering::GeneralSettings settings = generalSettings();
    settings.variant = "llvm_rgb";
    const RenderResult result = render(rig.snapshot(), rig.rigId, settings);
    ASSERT_EQ(result.status, Base::JobStatus::Completed) << result.message;
    EXPECT_EQ(result.outputs.totalSampleCount, 20u);
}

// A 4-sample pass then a 16-sample pass: the image is the average of all 20 samples of each
// pixel, not the mean of the two passes' images.
TEST(PreviewRenderer, FilmReadsAverageAllSamples) {
    // Builds the scene directly from the rig's current camera and constant emitter plus its
    // volumetric objects, without surface objects, and reads the film after each of two passes.
    CubeRig rig(12, 4);
    const ImmutableSceneGraph snapshot = rig.snapshot();
    const Rendering::GeneralSettings settings = generalSettings();
    Base::Job job(
        [&](Base::JobHandle handle) {
            const auto* rigComponent = snapshot.NodeById(rig.rigId)->GetComponent<Rendering::PreviewRigComponent>();
            MitsubaWrapper::SceneDescription description;
            description.camera = &snapshot.NodeById(rigComponent->currentCamera)
                                       ->GetComponent<Rendering::CameraComponent>()
                                       ->settings;
            description.generalSettings = &settings;
            description.environmentEmitter = &std::get<Rendering::ConstantEmitterSettings>(
                snapshot.NodeById(rigComponent->currentEnvEmitter)->GetComponent<Rendering::EnvEmitterComponent>()->settings);
            description.volumetricObjects = Rendering::GetPreviewRigVolumetricObjects(handle, snapshot, rig.rigId);
            pathtracer::ref<pathtracer::Scene> scene(
                static_cast<pathtracer::Scene*>(MitsubaWrapper::buildScene(description, "scalar_rgb").get()));
            pathtracer::Film* film = scene->sensors()[0]->film();
            Rendering::Outputs outputs;
            outputs.image = std::make_shared<Core::BitmapImplementation<float, 4>>(12, 12);
            pathtracer::ref<MitsubaWrapper::ProgressAppender> appender(
                new MitsubaWrapper::ProgressAppender(handle, &outputs, 0));
            scene->integrator()->render(*scene, 0, 1, 4, false, true);
            const auto first = film->bitmap(true);
            MitsubaWrapper::readFilm(handle, film, appender.get(), outputs.image.get(), nullptr, {});
            const auto firstImage = *outputs.image;
            appender->CommitAccumulation();
            scene->integrator()->render(*scene, 0, 2, 16, false, true);
            const auto second = film->bitmap(true);
            // The second read is given the first pass's bitmap, so the pixels are combined with
            // those samples.
            MitsubaWrapper::readFilm(handle, film, appender.get(), outputs.image.get(), nullptr, first);
            bool differsFromMeanOfImages = false;
            // 144 = 12 × 12 pixels. Channel 4 of the film holds the accumulated weight, 4 + 16 =
            // 20. Each output channel must be the summed values over 20. For example, a = 4 and b
            // = 0 give 0.2, while the mean of the two pass images would be 0.5 × (1 + 0) = 0.5.
            for (size_t p = 0; p < 144; ++p) {
                const float* a = first->data() + pathtracer::Film::Channels * p;
                const float* b = second->data() + pathtracer::Film::Channels * p;
                EXPECT_EQ(a[4] + b[4], 20.0f);
                for (int c = 0; c < 4; ++c) {
                    EXPECT_NEAR((*outputs.image)(p)[c], (a[c] + b[c]) / 20.0f, 1e-6f);
                    const float meanOfImages = 0.5f * (firstImage(p)[c] + b[c] / 16.0f);
                    differsFromMeanOfImages |= std::abs(meanOfImages - (*outputs.image)(p)[c]) > 1e-4f;
                }
            }
            EXPECT_TRUE(differsFromMeanOfImages);
            // An image of another size than the film is left alone.
            Core::BitmapImplementation<float, 4> other(5, 5);
            const auto before = other;
            MitsubaWrapper::readFilm(handle, film, appender.get(), &other, nullptr, first);
            EXPECT_TRUE(other == before);
            return handle.Completed();
        },
        {}, {}, {}, Base::JobType::Previewing);
    job.Run();
    EXPECT_EQ(job.GetStatus(), Base::JobStatus::Completed) << job.GetMessage();
}

namespace {
// Formats a property set as plugin(name:type=value, …), in the order entries() returns them. The
// types table is indexed by the property variant's index, so its order must follow that variant's
// alternatives. Strings, integers, doubles (%g, so 45.0 prints as 45) and booleans show values; an
// object shows "=null" only when empty, and colours and transforms show their type alone.
std::string describe(const pathtracer::Properties& p) {
    std::string text = p.plugin_name() + "(";
    bool first = true;
    for (const auto& [name, value] : p.entries()) {
        static const char* types[] = {"long", "float", "bool", "string", "color", "array3f", "transform", "transform3f", "object"};
        text += (first ? "" : ", ") + name + ":" + types[value->index()];
        if (const auto* s = std::get_if<std::string>(value))
            text += "=" + *s;
        else if (const auto* n = std::get_if<int64_t>(value))
            text += "=" + std::to_string(*n);
        else if (const auto* d = std::get_if<double>(value))
            text += "=" + Base::Format("%g", *d);
        else if (const auto* b = std::get_if<bool>(value))
            text += *b ? "=true" : "=false";
        else if (const auto* o = std::get_if<pathtracer::ref<pathtracer::Object>>(value); o && !*o)
            text += "=null";
        first = false;
    }
    return text + ")";
}
}  // namespace

// Every plugin and property a full rig hands to the renderer, in order.
TEST(PreviewRenderer, FullRigBuildProperties) {
    CubeRig rig(16, 1);
    // Adds a diffuse sphere and an emitting rectangle with a conductor BSDF, and sets the design
    // objects' roughness to 0.3.
    editRig(rig.master, rig.rigId, [&](PreviewRigHandler& handler, MutableSceneGraph& edit, const ImmutableSceneGraph&) {
        auto sphere = handler.AddParametricObject(Geometry::ParametricType::Sphere);
        sphere.second.bsdf.settings = Rendering::DiffuseBSDFSettings{Rendering::Color(0.5f, 0.6f, 0.7f)};
        auto lamp = handler.AddParametricObject(Geometry::ParametricType::Rectangle);
        handler.AddEmission(lamp.first.Id());
        lamp.second.bsdf.settings = Rendering::ConductorBSDFSettings{};
        sphere.second.transform.matrix.translation() = Eigen::Vector3f(8, 40, 0);
        lamp.second.transform.matrix.translation() = Eigen::Vector3f(0, 40, 12);
        handler.SetSurfaceRoughnessOfDesignObjects(0.3f);
        (void)edit;
    });
    std::vector<std::string> record;
    // record lives in this test, so the observer is cleared right after the render, before record
    // goes out of scope.
    MitsubaWrapper::SetPropertiesObserver([&](const pathtracer::Properties& p) { record.push_back(describe(p)); });
    const RenderResult result = render(rig.snapshot(), rig.rigId);
    MitsubaWrapper::SetPropertiesObserver({});
    ASSERT_EQ(result.status, Base::JobStatus::Completed) << result.message;
    // Nested objects precede their parents: a BSDF texture before the BSDF, twosided before the
    // shape, and the medium before the mesh. The two surface objects take the names surfaceObject
    // and surfaceObject_1.
    const std::vector<std::string> expected = {
        "multijitter(sample_count:long=4)",
        "box()",
        "hdrfilm(width:long=16, height:long=16, pixel_format:string=rgba, rfilter:object)",
        "perspective(sampler:object, film:object, fov:float=45, fov_axis:string=x, to_world:transform)",
        "volpathmis(max_depth:long=1000, rr_depth:long=1000, hide_emitters:bool=false)",
        "srgb(color:color, unbounded:bool=true)",
        "constant(radiance:object)",
        "conductor(material:string=none)",
        "twosided(reflectance:object)",
        "srgb(color:color, unbounded:bool=true)",
        "area(radiance:object)",
        "rectangle(to_world:transform, bsdf:object, emitter:object)",
        "srgb(color:color, unbounded:bool=false)",
        "diffuse(reflectance:object)",
        "twosided(reflectance:object)",
        "sphere(to_world:transform, bsdf:object)",
        "hg(g:float=0.4)",
        "srgb(color:color, unbounded:bool=true)",
        "srgb(color:color, unbounded:bool=true)",
        "homogeneous(albedo:object, sigma_t:object, phase:object, sample_emitters:bool=false)",
        "roughdielectric(int_ior:float=1.5, ext_ior:float=1, distribution:string=ggx, alpha:float=0.3)",
        "MeshConverter(interior:object, bsdf:object)",
        "scene(camera:object, integrator:object, emitter:object, surfaceObject:object, surfaceObject_1:object, "
        "volumetricObject:object)",
    };
    EXPECT_EQ(record, expected);
    EXPECT_EQ(countLines(result.log, "Unreferenced property"), 0u);
}

// A cyan resin cube on a diffuse floor: at 16 samples the denoised image is closer to a
// 1024-sample reference than the raw one.
TEST(PreviewRenderer, DenoisingBringsSixteenSamplesCloserToTheReference) {
    // Renders the same rig with a large diffuse floor twice, at 16 and at 1024 spp. It returns the
    // RGB root-mean-square error of the raw and denoised 16-spp images against the 1024-spp raw
    // image.
    auto errors = [](uint64_t size) {
        CubeRig rig(size, 16);
        editRig(rig.master, rig.rigId, [&](PreviewRigHandler& handler, MutableSceneGraph&, const ImmutableSceneGraph&) {
            auto floor = handler.AddParametricObject(Geometry::ParametricType::Rectangle);
            floor.second.bsdf.settings = Rendering::DiffuseBSDFSettings{Rendering::Color(0.6f, 0.6f, 0.6f)};
            floor.second.transform.matrix = Eigen::Translation3f(0, 35, -5) * Eigen::Scaling(200.0f);
        });
        const RenderResult noisy = render(rig.snapshot(), rig.rigId);
        editRig(rig.master, rig.rigId, [&](PreviewRigHandler&, MutableSceneGraph& edit, const ImmutableSceneGraph&) {
            std::get<Rendering::PerspectiveCameraSettings>(
                edit.EditNode(rig.cameraId).EditComponent<Rendering::CameraComponent>().settings)
                .common.sampleCount = 1024;
        });
        const RenderResult reference = render(rig.snapshot(), rig.rigId);
        auto rmse = [&](const Core::BitmapImplementation<float, 4>& image) {
            double sum = 0;
            for (size_t p = 0; p < image.PixelCount(); ++p)
                for (int c = 0; c < 3; ++c)
                    sum += std::pow(double(image(p)[c]) - double((*reference.outputs.image)(p)[c]), 2.0);
            return std::sqrt(sum / double(image.PixelCount() * 3));
        };
        // The first element is the raw error and the second the denoised one.
        return std::pair{rmse(*noisy.outputs.image), rmse(*noisy.outputs.denoisedImage)};
    };
    const auto [raw, denoised] = errors(24);
    // Writes both errors into the test's result record.
    RecordProperty("raw_rmse", std::to_string(raw));
    RecordProperty("denoised_rmse", std::to_string(denoised));
    EXPECT_LT(denoised, raw);
}

namespace {

// The vertices and triangles of an OBJ file (its faces are triangles), with vertex normals.
std::shared_ptr<Geometry::Mesh> readObj(const std::filesystem::path& path) {
    // Reads only "v" and "f" lines. std::stoul stops at the first non-digit, so a corner such as
    // "3/1/2" yields vertex 3, and subtracting 1 turns OBJ's 1-based indices into 0-based ones.
    auto mesh = std::make_shared<Geometry::Mesh>();
    std::ifstream in(path);
    std::string line, tag;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        fields >> tag;
        if (tag == "v") {
            Eigen::Vector3f v;
            fields >> v.x() >> v.y() >> v.z();
            mesh->positions.push_back(v);
        } else if (tag == "f") {
            for (std::string corner; fields >> corner;)
                mesh->triangles.push_back(uint32_t(std::stoul(corner) - 1));
        }
    }
    // Normals are computed from the triangles because normal lines are not read.
    mesh->ComputeVertexNormals();
    mesh->UpdateBoundingBox();
    return mesh;
}

}  // namespace

// The preview of resin models: the spot as loaded with its texture (cyan resin, whose red
// albedo is nearly 0) and the benchmarks' rigs (the spot in 70 % white and 30 % magenta, the
// bunny in 30 % white and 70 % magenta). The denoised image holds no isolated colour outlier
// that the raw image does not.
TEST(PreviewRenderer, DenoisingAddsNoColourOutliersToResinModels) {
    struct Case {
        const char* name;
        const char* file;
        float scale;
        std::vector<Materials::Material> materials;
        std::vector<double> ratios;
    };
    const Materials::Material cyan{
        "Prusa Polymers", "Prusament Resin Model Bright Cyan", "Cyan", {}, false},
        white{"Prusa Polymers", "Prusament Resin Model Alabaster White", "White", {}, false},
        magenta{"Prusa Polymers", "Prusament Resin Model Bright Magenta", "Magenta", {}, false};
    // The scale fits each mesh in the 64 × 64 view.
    const Case cases[] = {
        {"spot, cyan", "spot/spot.obj", 15.0f, {cyan, white}, {1.0, 0.0}},
        {"spot, white and magenta", "spot/spot.obj", 15.0f, {white, magenta}, {0.7, 0.3}},
        {"bunny, white and magenta", "bunny/bunny.obj", 150.0f, {white, magenta}, {0.3, 0.7}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::shared_ptr<Geometry::Mesh> mesh =
            readObj(std::filesystem::path(LUMETRA_TESTDATA_DIR) / test.file);
        MasterSceneGraph master;
        const NodeId rigId = createRig(master, "Rig");
        NodeId model;
        {
            MutableSceneGraph edit = master.Edit();
            model = addModel(edit, test.name, with([&](ModelOptions& o) {
                                 o.pose.translation = Eigen::Vector3f(0, 60, 0);
                                 o.pose.scale = Eigen::Vector3f::Constant(test.scale);
                                 o.ratios = test.ratios;
                                 o.mesh = mesh;
                             }));
            master.Commit(edit);
        }
        editRig(master, rigId,
                [&](PreviewRigHandler& handler, MutableSceneGraph&, const ImmutableSceneGraph&) {
                    auto camera = handler.AddPerspectiveCamera(true);
                    camera.second.settings.common.width = camera.second.settings.common.height = 64;
                    camera.second.settings.common.sampleCount = 32;
                    handler.AddConstantEmitter(true);
                    handler.AddObjectReference(model);
                    // The roughness given is 0.1 squared, 0.01.
                    handler.SetSurfaceRoughnessOfDesignObjects(0.1f * 0.1f);
                });
        Rendering::GeneralSettings settings = generalSettings();
        settings.materials = test.materials;
        const RenderResult result = render(master.Read(), rigId, settings);
        ASSERT_EQ(result.status, Base::JobStatus::Completed) << result.message;
        const auto& image = *result.outputs.image;
        // Compares raw and denoised images over 4 channels; outliers present only in the denoised
        // image count as added, and there must be none.
        const DenoiseTest::OutlierCount count = DenoiseTest::CountOutliers(
            static_cast<const float*>(image.DataVoid()),
            static_cast<const float*>(result.outputs.denoisedImage->DataVoid()), image.Width(),
            image.Height(), 4);
        EXPECT_EQ(count.added, 0u)
            << count.raw << " in the raw image, " << count.denoised << " in the denoised one";
    }
}

// Members that break the rig's invariants are tolerated: an id naming no node is skipped, and
// a rig object without a transform stands at the origin.
TEST(PreviewRenderer, StaleMembersAreSkipped) {
    CubeRig rig(8, 1);
    // The lamp loses its transform component, and a member id naming no node joins the rig.
    editRig(rig.master, rig.rigId, [&](PreviewRigHandler& handler, MutableSceneGraph& edit, const ImmutableSceneGraph&) {
        auto lamp = handler.AddParametricObject(Geometry::ParametricType::Sphere);
        handler.AddEmission(lamp.first.Id());
        lamp.first.RemoveComponent<Component::TransformComponent>();
        auto& component = edit.EditNode(rig.rigId).EditComponent<Rendering::PreviewRigComponent>();
        // rigObjects is copied into a new set before the insert, so the set that other graph
        // versions share through the pointer is left unchanged.
        component.rigObjects = std::make_shared<Rendering::IdSet>(*component.rigObjects);
        component.rigObjects->insert(999999);
    });
    const RenderResult result = render(rig.snapshot(), rig.rigId);
    EXPECT_EQ(result.status, Base::JobStatus::Completed) << result.message;
}
