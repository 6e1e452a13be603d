/*
 * Runs a progressive preview render of a preview rig in a scene snapshot. Render checks the rig
 * and gathers its camera, environment emitter, surface objects and volumetric objects into a
 * description; renderLoop builds the renderer scene from it and renders the camera's sample count
 * as a series of sub-jobs, one per step of SplitSpp's list, with each step capped by
 * MaxSppPerPass. A ProgressAppender installed as the thread's logger forwards log lines and
 * progress. Through readFilm it adds each pass's film to the committed sum of earlier passes,
 * writes the average into the output image and denoises it. Library start-up and shutdown each run
 * once per process, and a mutex-guarded set records which variants have their own state.
 */
#include "Mitsuba3Wrapper/src/MitsubaRenderer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "Mitsuba3Wrapper/src/FilmReadback.h"
#include "Mitsuba3Wrapper/src/ProgressAppender.h"
#include "Mitsuba3Wrapper/src/SceneBuilder.h"
#include "base/Logger.h"
#include "base/PCGRandom.h"
#include "base/PathManager.h"
#include "base/StringUtils.h"
#include "base/Timer.h"
#include "components/MeshComponent.h"
#include "components/NameComponent.h"
#include "components/ParametricGeometryComponent.h"
#include "components/TransformComponent.h"
#include "denoise/Denoise.h"
#include "pathtracer/Render.h"
#include "rendering/PreviewRigComponents.h"
#include "rendering/VolumetricObjects.h"

namespace MitsubaWrapper {

// Each row pairs a user-facing label with the variant string that initializeVariant and
// MaxSppPerPass accept and the backend that HasBackend checks.
const std::vector<RendererVariantRow> RendererVariantTable = {
    {"CPU", "scalar_rgb", Rendering::RendererBackend::Scalar},
    {"CPU (Wavefront)", "llvm_rgb", Rendering::RendererBackend::LLVM},
    {"GPU (NVIDIA CUDA)", "cuda_rgb", Rendering::RendererBackend::CUDA},
};

namespace {

// Because these are call_once flags, a renderer created after the first one was destroyed does not
// start the library again.
std::once_flag startFlag, shutdownFlag;
// Variants whose static state was set up, each once; shutdown releases exactly these.
std::mutex variantMutex;
std::set<std::string> initializedVariants;

// Registers "plugins" to point at the library folder, which renderLoop later appends to the
// thread's file resolver, then runs the static start-ups in the reverse of shutdownMitsuba's
// order.
void initializeMitsuba() {
    const std::filesystem::path lib = PathManager.AbsolutePath("lib");
    if (!lib.empty())  // the path manager is set up (not in every test)
        PathManager.RegisterAbsolutePath("plugins", lib);
    pathtracer::Jit::static_initialization();
    pathtracer::Class::static_initialization();
    pathtracer::Thread::static_initialization();
    pathtracer::Logger::static_initialization();
    pathtracer::Bitmap::static_initialization();
}

// Per-variant state is released first, under the same mutex that initializeVariant takes, with one
// pair of shutdown calls for each recorded variant; then the global state is shut down in reverse
// start-up order.
void shutdownMitsuba() {
    {
        const std::lock_guard<std::mutex> lock(variantMutex);
        for (std::size_t i = 0; i < initializedVariants.size(); ++i) {
            pathtracer::color_management_static_shutdown();
            pathtracer::Profiler::static_shutdown();
        }
        initializedVariants.clear();
    }
    pathtracer::Bitmap::static_shutdown();
    pathtracer::Logger::static_shutdown();
    pathtracer::Thread::static_shutdown();
    pathtracer::Class::static_shutdown();
    pathtracer::Jit::static_shutdown();
}

// Searches again from the start after each erase and removes every occurrence of the three-byte
// sequence, so a message containing none comes back unchanged.
std::string removeZeroWidthSpaces(std::string text) {
    for (size_t at; (at = text.find("\xE2\x80\x8B")) != std::string::npos;) text.erase(at, 3);
    return text;
}

// A rig without a name component yields empty quotes, as in "in preview rig ['']".
std::string rigText(const SceneGraph::Node& rig) {
    const auto* name = rig.GetComponent<Component::NameComponent>();
    return "in preview rig ['" + (name ? name->name : std::string()) + "']";
}

// A node without a transform component is placed at the identity.
Eigen::Matrix4f transformOf(const SceneGraph::Node& node) {
    const auto* transform = node.GetComponent<Component::TransformComponent>();
    return transform ? transform->matrix.matrix() : Eigen::Matrix4f::Identity();
}

// Geometry is taken from the parametric component first, then the mesh, then the OBJ path. A node
// with none of them is dropped, even if it carries a BSDF or an emitter. The BSDF and emitter
// settings are pointers into the snapshot's components, so the description must not outlive the
// scene graph.
void collectSurfaceObject(const SceneGraph::ImmutableSceneGraph& scene, SceneGraph::NodeId id,
                          std::vector<SurfaceObjectDescription>& objects) {
    const SceneGraph::Node* node = scene.NodeById(id);
    if (!node) return;  // a stale id: nothing to render
    SurfaceObjectDescription object;
    object.transform = transformOf(*node);
    if (const auto* bsdf = node->GetComponent<Rendering::BSDFComponent>())
        object.bsdf = &bsdf->settings;
    if (const auto* emitter = node->GetComponent<Rendering::AreaEmitterComponent>())
        object.areaEmitter = &emitter->settings;
    const auto* parametric = node->GetComponent<Component::ParametricGeometryComponent>();
    const auto* mesh = node->GetComponent<Component::MeshComponent>();
    const auto* obj = node->GetComponent<Rendering::WavefrontOBJComponent>();
    if (parametric && parametric->geometry)
        object.geometry = parametric->geometry.get();
    else if (mesh && mesh->mesh)
        object.geometry = mesh->mesh.get();
    else if (obj)
        object.geometry = obj->path;
    else
        return;
    objects.push_back(std::move(object));
}

struct RenderFailure {
    std::string message;
};

// The render loop after the checks; throws for errors the caller turns into a failed job.
// A completed render ends with the warning, when there is one.
Base::JobEndIndicator renderLoop(Base::JobHandle job, const SceneDescription& description,
                                 const Rendering::GeneralSettings& settings,
                                 Rendering::Outputs& outputs, const std::string& warning) {
    // An empty variant string renders with the scalar variant.
    const std::string variant = settings.variant.empty() ? "scalar_rgb" : settings.variant;
    pathtracer::Thread* thread = pathtracer::Thread::thread();
    // The file resolver is created only if the thread lacks one, and the plugins folder is
    // appended only once, so repeated renders on a pooled thread don't grow the search list.
    if (!thread->file_resolver()) thread->set_file_resolver(new pathtracer::FileResolver());
    const std::string plugins = PathManager.AbsolutePath("plugins").string();
    if (!plugins.empty() && !thread->file_resolver()->contains(plugins))
        thread->file_resolver()->append(plugins);

    pathtracer::ref<ProgressAppender> appender(
        new ProgressAppender(job, &outputs, settings.intermediateImageInterval));
    pathtracer::ref<pathtracer::DefaultFormatter> formatter(new pathtracer::DefaultFormatter());
    formatter->set_has_date(false);
    formatter->set_has_log_level(false);
    formatter->set_has_thread(false);
    formatter->set_has_class(false);
    // Only Info and above reach the appender; the formatter drops the date, level, thread and
    // class, so the program log gets the bare text.
    pathtracer::ref<pathtracer::Logger> logger(new pathtracer::Logger(pathtracer::Info));
    logger->add_appender(appender);
    logger->set_formatter(formatter);
    thread->set_logger(logger);
    // The appender refers to this job and its outputs: it must not outlive the render on this
    // (pooled) thread.
    struct Uninstall {
        pathtracer::Thread* thread;
        ~Uninstall() { thread->set_logger({}); }
    } uninstall{thread};
    pathtracer::librender_nop();

    // The CUDA variant is refused before initializeVariant records it, so shutdown never meets a
    // variant whose start-up could not run.
    if (variant == "cuda_rgb" && !pathtracer::jit_has_backend(1))
        throw std::runtime_error("Renderer back-end \"cuda_rgb\" is not available.");
    initializeVariant(variant);
    // A thread count affects only the scalar and LLVM variants; the CUDA variant ignores it.
    if (settings.threadCount) {
        if (variant.rfind("scalar_", 0) == 0)
            pathtracer::Thread::set_thread_count(uint32_t(*settings.threadCount));
        else if (variant.rfind("llvm_", 0) == 0)
            pathtracer::jit_llvm_set_thread_count(uint32_t(*settings.threadCount));
    }
    if (job.IsCanceled()) return job.Canceled();

    // Every camera type in the variant carries the same common settings, and the visitor returns a
    // reference to them.
    const Rendering::CommonCameraSettings& common = std::visit(
        [](const auto& camera) -> const Rendering::CommonCameraSettings& { return camera.common; },
        *description.camera);
    const Rendering::Vector2u64 size = Rendering::OutputImageSize(common);
    const uint64_t w = size.x(), h = size.y();
    const uint64_t spp = common.sampleCount, seed = common.seed;
    // Zero, too many pixels, or a window that leaves the film: nothing to build.
    const bool cropOutside =
        common.crop &&
        (common.crop->offset.x() + common.crop->size.x() > common.width ||
         common.crop->offset.y() + common.crop->size.y() > common.height ||
         common.crop->offset.x() > common.width || common.crop->offset.y() > common.height);
    // The size check divides rather than multiplies, so w * h cannot overflow: with h = 1024,
    // pixelLimit / h is 1048575, so w = 1048576 fails.
    constexpr uint64_t pixelLimit = (uint64_t(1) << 30) - 1;
    if (w == 0 || h == 0 || cropOutside || (h != 0 && w > pixelLimit / h))
        return job.Failed("The specified image resolution [" + std::to_string(w) + ", " +
                          std::to_string(h) + "] is invalid!");

    // The scene is held through a ref so that setting it to null at the end releases it before the
    // job completes.
    pathtracer::ref<pathtracer::Scene> scene(
        static_cast<pathtracer::Scene*>(buildScene(description, variant).get()));
    if (job.IsCanceled()) return job.Canceled();
    // A cancel of the render stops the pass that runs, not only the passes after it (closing the
    // window waits for the render to stop).
    pathtracer::Integrator* integrator = scene->integrator();
    // ForgetIntegrator replaces the notifier with a no-op on every exit, including exits by throw,
    // so a cancel after this function returns never reaches the captured integrator pointer.
    job.SetCancelNotifier([integrator] { integrator->cancel(); });
    struct ForgetIntegrator {
        Base::JobHandle job;
        ~ForgetIntegrator() {
            job.SetCancelNotifier([] {});
        }
    } forgetIntegrator{job};

    // A return of zero means the LLVM or CUDA variants cannot fit even the smallest pass into
    // their 32-bit sample index.
    const uint32_t maxPerPass = MaxSppPerPass(variant, w, h);
    if (maxPerPass == 0)
        return job.Failed("The number of pixels (" + std::to_string(w * h) +
                          ") of the rendered image exceeds the renderer backend's limit of " +
                          std::to_string(pixelLimit) + "!");
    // With steps 4, 4, 16, cumulative is 0, 4, 8, 24 and total is 24, so the second sub-job
    // reports progress within [4/24, 8/24] of the parent. A zero sample count gives no steps, and
    // the loop below is skipped.
    const std::vector<uint32_t> steps = SplitSpp(spp, maxPerPass, true);
    std::vector<uint32_t> cumulative{0};
    for (uint32_t step : steps) cumulative.push_back(cumulative.back() + step);
    const uint32_t total = cumulative.back();
    // Each step seed is drawn from this generator in order, so a given camera seed always produces
    // the same sequence of passes.
    Base::PCGRandom random(Base::PCGSeed{seed, seed ^ (seed << 32)});
    Base::Timer timer;
    outputs.totalSampleCount = 0;
    // For every variant except scalar_rgb, the renderer's own progress is ignored while a pass
    // runs and a single final report follows it.
    const bool jit = variant != "scalar_rgb";

    for (size_t i = 0; i < steps.size(); ++i) {
        // Set before the step runs so that the appender's report of 1.0 can move exactly this
        // pass's samples into totalSampleCount.
        outputs.passSampleCount = steps[i];
        auto subJob = job.AddSubJob(
            [&](Base::JobHandle step) {
                // The appender's progress is retargeted to the sub-job for the duration of the
                // step, and the cancel notifier is set on the step as well.
                appender->SetJobHandle(step);
                const uint32_t stepSeed = random.next_uint32();
                auto* stepAppender = static_cast<ProgressAppender*>(
                    pathtracer::Thread::thread()->logger()->appender(0));
                pathtracer::Film* film = scene->sensors().front()->film();
                step.SetCancelNotifier([integrator] { integrator->cancel(); });
                stepAppender->SetFilmCallback(
                    [step, film, stepAppender](Core::BitmapImplementation<float, 4>* image,
                                               Core::BitmapImplementation<float, 4>* denoised,
                                               pathtracer::ref<pathtracer::Bitmap> committed) {
                        readFilm(step, film, stepAppender, image, denoised, std::move(committed));
                    });
                // Renderer progress is re-enabled after the pass, so the appender's default holds
                // again for whatever runs next.
                stepAppender->SetAcceptRendererProgress(!jit);
                integrator->render(*scene, 0, stepSeed, steps[i], false, true);
                stepAppender->SetAcceptRendererProgress(true);
                // The final report passes the throttle and reads the film one last time; it is
                // skipped after a cancel, so a canceled pass adds nothing to the sample counts.
                if (jit && !step.IsCanceled()) stepAppender->ReportFinalProgress();
                step.SetCancelNotifier({});
                return step.IsCanceled() ? step.Canceled() : step.Completed();
            },
            {float(cumulative[i]) / float(total), float(cumulative[i + 1]) / float(total)},
            Base::JobType::RenderPartialImage, true);
        subJob->Run();
        const Base::JobStatus status = subJob->GetStatus();
        // A parent cancel also ends the render here, even when the step itself completed.
        if (status == Base::JobStatus::Canceled || job.IsCanceled()) return job.Canceled();
        if (status == Base::JobStatus::Failed) {
            const std::string message = subJob->GetMessage();
            return job.Failed("Partial rendering of spp sequence failed." +
                              (message.empty() ? "" : " " + message));
        }
        BaseLogger.Log(Base::Logger::Severity::Message,
                       Base::Format("Finished rendering %zu/%zu spp in %.2f seconds",
                                    size_t(cumulative[i + 1]), size_t(total),
                                    timer.GetTime(Base::TimerUnits::Seconds)),
                       std::string(), 0);
        // The committed sum grows only after a step that finished and was not canceled; the next
        // step's readFilm adds its own film on top of it.
        if (job.IsCanceled()) return job.Canceled();
        appender->CommitAccumulation();
    }
    // The notifier is cleared before the scene goes away, so a cancel that arrives during release
    // does nothing.
    job.SetCancelNotifier([] {});
    scene = nullptr;
    if (job.IsCanceled()) return job.Canceled();
    return warning.empty() ? job.Completed() : job.Completed(warning);
}

}  // namespace

void throwUnsupportedVariant(const std::string& variant) {
    pathtracer::detail::Throw(
        pathtracer::Error, "MitsubaWrapper", __FILE__, __LINE__,
        Base::Format("Unsupported variant: \"%s\". Must be one of scalar_rgb, llvm_rgb, cuda_rgb!",
                     variant.c_str()));
}

// Levels 1, 2 and 5 map to error, warning and debug, level 6 is dropped, and every other level is
// logged as a message; a null text is logged as an empty line.
void logJitMessage(int level, const char* text) {
    Base::Logger::Severity severity;
    switch (level) {
        case 1:
            severity = Base::Logger::Severity::Error;
            break;
        case 2:
            severity = Base::Logger::Severity::Warning;
            break;
        case 5:
            severity = Base::Logger::Severity::Debug;
            break;
        case 6:
            return;
        default:
            severity = Base::Logger::Severity::Message;
            break;
    }
    BaseLogger.Log(severity, text ? text : "", std::string(), 0);
}

// An unknown variant is refused before anything is recorded, so that shutdown never meets it.
void initializeVariant(const std::string& variant) {
    // Only the three names listed in RendererVariantTable pass this check; any other throws
    // through the renderer's error type.
    if (variant != "scalar_rgb" && variant != "llvm_rgb" && variant != "cuda_rgb")
        throwUnsupportedVariant(variant);
    const std::lock_guard<std::mutex> lock(variantMutex);
    // A variant already in the set returns at once, so each variant's profiler and
    // colour-management start-up runs once per process.
    if (!initializedVariants.insert(variant).second) return;
    pathtracer::Profiler::static_initialization();
    pathtracer::color_management_static_initialization(variant.rfind("cuda_", 0) == 0,
                                                       variant.rfind("llvm_", 0) == 0);
}

MitsubaRenderer::MitsubaRenderer() { std::call_once(startFlag, initializeMitsuba); }

MitsubaRenderer::~MitsubaRenderer() { std::call_once(shutdownFlag, shutdownMitsuba); }

std::unique_ptr<MitsubaRenderer> MitsubaRenderer::Create() {
    return std::unique_ptr<MitsubaRenderer>(new MitsubaRenderer());
}

// The scalar backend needs no query and is always reported available; other backends are reported
// available only when the library reports one.
bool HasBackend(const MitsubaRenderer&, Rendering::RendererBackend backend) {
    return backend == Rendering::RendererBackend::Scalar ||
           pathtracer::jit_has_backend(int(backend)) != 0;
}

// For the JIT variants, pixels times samples must fit in 32 bits, and the result is the largest
// power of 4 up to 2^30 within that quotient. At 1920 x 1080, which is 2073600 pixels, the
// quotient is 2071 and the result is 1024.
uint32_t MaxSppPerPass(const std::string& variant, uint64_t w, uint64_t h) {
    if (variant == "scalar_rgb") return uint32_t(1) << 30;
    if (variant != "llvm_rgb" && variant != "cuda_rgb") throwUnsupportedVariant(variant);
    const uint64_t pixels = w * h;
    if (pixels == 0) return uint32_t(1) << 30;
    const uint64_t q = 0xFFFFFFFFull / pixels;
    if (q < 4) return 0;
    uint64_t c = uint64_t(1) << 30;
    while (c > q) c /= 4;
    return uint32_t(c);
}

// In progressive mode the list starts with up to four steps of 4, then up to three steps each of
// 16, 64 and so on, growing by a factor of 4 until maxPerPass, which repeats as often as it fits.
// The rest is covered greedily with powers of 4 shrinking from the current size. For 100 samples
// with a cap of 1024, the sorted result is five steps of 4 and five of 16.
std::vector<uint32_t> SplitSpp(uint64_t total, uint32_t maxPerPass, bool progressive) {
    std::vector<uint32_t> steps;
    uint64_t n = total;
    uint64_t c = maxPerPass;
    if (progressive) {
        while (n >= 4 && steps.size() < 4) steps.push_back(4), n -= 4;
        c = std::min<uint64_t>(16, maxPerPass);
        while (n >= c) {
            for (int k = 0; k < 3 && n >= c; ++k) steps.push_back(uint32_t(c)), n -= c;
            // Once the size has reached maxPerPass, it keeps being used until less than one full
            // step remains.
            if (c == maxPerPass) continue;
            c = std::min<uint64_t>(4 * c, maxPerPass);
        }
    }
    while (n > 0) {
        while (c > n) c /= 4;
        steps.push_back(uint32_t(c));
        n -= c;
    }
    std::sort(steps.begin(), steps.end());
    // A single step is not logged.
    if (steps.size() >= 2) {
        std::string list;
        for (size_t i = 0; i < steps.size(); ++i)
            list += (i ? ", " : "") + std::to_string(steps[i]);
        BaseLogger.Log(Base::Logger::Severity::Message,
                       Base::Format("Splitting %llu spp into steps of [%s]",
                                    (unsigned long long)total, list.c_str()),
                       std::string(), 0);
    }
    return steps;
}

// The checks run in order: rig node, rig component, camera selected, camera node, camera
// component, then an optional environment emitter. Each failure ends the job with a message naming
// the rig.
Base::JobEndIndicator MitsubaRenderer::Render(Base::JobHandle job,
                                              const SceneGraph::ImmutableSceneGraph& scene,
                                              uint32_t rigNodeId,
                                              const Rendering::GeneralSettings& settings,
                                              Rendering::Outputs& outputs) {
    try {
        const std::string id = std::to_string(rigNodeId);
        const SceneGraph::Node* rig = scene.NodeById(rigNodeId);
        if (!rig) return job.Failed("Preview rig node [" + id + "] not found.");
        const auto* component = rig->GetComponent<Rendering::PreviewRigComponent>();
        if (!component) return job.Failed("Node [" + id + "] is not a valid preview rig node.");
        if (component->currentCamera == 0)
            return job.Failed("No camera selected " + rigText(*rig) + ".");
        const SceneGraph::Node* cameraNode = scene.NodeById(component->currentCamera);
        if (!cameraNode) return job.Failed("Selected camera " + rigText(*rig) + " not found.");
        const auto* camera = cameraNode->GetComponent<Rendering::CameraComponent>();
        if (!camera)
            return job.Failed("Selected camera " + rigText(*rig) +
                              " is not of a valid camera type.");
        SceneDescription description;
        description.camera = &camera->settings;
        description.generalSettings = &settings;
        // An environment emitter id of 0 means none, and the description then has no environment
        // emitter.
        if (component->currentEnvEmitter != 0) {
            const SceneGraph::Node* emitterNode = scene.NodeById(component->currentEnvEmitter);
            if (!emitterNode)
                return job.Failed("Selected environment emitter " + rigText(*rig) + " not found.");
            const auto* emitter = emitterNode->GetComponent<Rendering::EnvEmitterComponent>();
            if (!emitter)
                return job.Failed("Selected environment emitter " + rigText(*rig) +
                                  " is not of a valid emitter type.");
            // An emitter whose settings are neither constant nor an environment map makes std::get
            // throw, which the catch below turns into a failed job.
            if (const auto* constant =
                    std::get_if<Rendering::ConstantEmitterSettings>(&emitter->settings))
                description.environmentEmitter = constant;
            else
                description.environmentEmitter =
                    &std::get<Rendering::EnvMapEmitterSettings>(emitter->settings);
            description.environmentTransform = transformOf(*emitterNode);
        }
        // Area emitters are gathered before rig objects. The reservation can exceed the final
        // count because collectSurfaceObject skips stale ids and nodes without geometry.
        const size_t areaCount = component->areaEmitters ? component->areaEmitters->size() : 0;
        const size_t rigCount = component->rigObjects ? component->rigObjects->size() : 0;
        description.surfaceObjects.reserve(areaCount + rigCount);
        if (component->areaEmitters)
            for (SceneGraph::NodeId member : *component->areaEmitters)
                collectSurfaceObject(scene, member, description.surfaceObjects);
        if (component->rigObjects)
            for (SceneGraph::NodeId member : *component->rigObjects)
                collectSurfaceObject(scene, member, description.surfaceObjects);
        Rendering::LeftOutObjects leftOut;
        description.volumetricObjects =
            Rendering::GetPreviewRigVolumetricObjects(job, scene, rigNodeId, &leftOut);
        return renderLoop(job, description, settings, outputs,
                          Rendering::LeftOutObjectsWarning(leftOut));
    } catch (const std::exception& error) {
        // Any exception, whether from a failed check or from the renderer, becomes a failed job
        // with the cleaned text, which is also logged as an error.
        const std::string text = removeZeroWidthSpaces(error.what());
        BaseLogger.Log(Base::Logger::Severity::Error, Base::Format("%s", text.c_str()),
                       std::string(), 0);
        return job.Failed(text);
    } catch (...) {
        const std::string text = "Caught a critical exception of unknown type!";
        BaseLogger.Log(Base::Logger::Severity::Error, text, std::string(), 0);
        return job.Failed(text);
    }
}

// ---------------------------------------------------------------------------------------------

ProgressAppender::ProgressAppender(Base::JobHandle job, Rendering::Outputs* outputs,
                                   uint64_t intervalMs)
    : job(job),
      outputs(outputs),
      stopwatch(std::make_unique<Base::Timer>()),
      interval(intervalMs),
      image(outputs ? outputs->image : nullptr),
      denoisedImage(outputs ? outputs->denoisedImage : nullptr) {}

ProgressAppender::~ProgressAppender() = default;

// Trace lines are dropped; levels without a match of their own are logged as messages.
void ProgressAppender::append(pathtracer::LogLevel level, const std::string& text) {
    Base::Logger::Severity severity;
    if (level == pathtracer::Trace)
        return;
    else if (level == pathtracer::Debug)
        severity = Base::Logger::Severity::Debug;
    else if (level == pathtracer::Warn)
        severity = Base::Logger::Severity::Warning;
    else if (level == pathtracer::Error)
        severity = Base::Logger::Severity::Error;
    else
        severity = Base::Logger::Severity::Message;
    BaseLogger.Log(severity, text, std::string(), 0);
}

// While a JIT pass runs, acceptRendererProgress is false and these reports are ignored; only
// ReportFinalProgress gets through.
void ProgressAppender::log_progress(float value, const std::string&, const std::string&,
                                    const std::string&, const void*) {
    if (acceptRendererProgress) progress(value);
}

void ProgressAppender::ReportFinalProgress() { progress(1.0f); }

// Values strictly between 0 and 1 are dropped until the interval has passed since the last
// accepted report, while 0 and 1 always pass. With a 500 ms interval, a report of 0.3 that arrives
// 200 ms after the last one is dropped. Each accepted report reads the film and restarts the
// stopwatch.
void ProgressAppender::progress(float value) {
    if (value > 0.0f && value < 1.0f &&
        stopwatch->GetTime(Base::TimerUnits::Milliseconds) < double(interval))
        return;
    if (filmCallback) filmCallback(image.get(), denoisedImage.get(), committedAccumulation);
    if (value == 1.0f && outputs) {
        outputs->totalSampleCount += outputs->passSampleCount;
        outputs->passSampleCount = 0;
    }
    job.Progress(value);
    stopwatch->Init();
}

// ---------------------------------------------------------------------------------------------

void readFilm(Base::JobHandle step, pathtracer::Film* film, ProgressAppender* appender,
              Core::BitmapImplementation<float, 4>* image,
              Core::BitmapImplementation<float, 4>* denoisedImage,
              pathtracer::ref<pathtracer::Bitmap> committed) {
    // On cancel or without an image nothing changes, and the latest accumulation keeps its
    // previous value.
    if (step.IsCanceled() || !image) return;
    const pathtracer::ref<pathtracer::Bitmap> filmBitmap = film->bitmap(true);
    pathtracer::ref<pathtracer::Bitmap> latest(new pathtracer::Bitmap(*filmBitmap));
    // The result is the raw sum over this pass and every committed pass. It is stored as the
    // latest accumulation and becomes the committed one only after the step ends.
    if (committed) latest->accumulate(*committed);
    appender->SetLatestAccumulation(latest);
    const pathtracer::ref<pathtracer::Bitmap> converted = latest->convert(
        pathtracer::Bitmap::PixelFormat::RGBA, pathtracer::Bitmap::ComponentFormat::Float32, false,
        pathtracer::Bitmap::AlphaTransform::None);
    // Only an image of the film's size is written.
    if (image->Width() != converted->width() || image->Height() != converted->height()) return;
    // The byte counts match because the width and height were just checked and both sides are four
    // Float32 channels.
    std::memcpy(image->DataVoid(), converted->data(), image->ByteCount());
    // The denoised image is written only if no cancel arrived during the read and its size matches
    // the image.
    if (!step.IsCanceled() && denoisedImage && denoisedImage->Width() == image->Width() &&
        denoisedImage->Height() == image->Height()) {
        // Guides come from the raw sum, not from the converted RGBA image.
        const DenoiseGuides guides = GuidesOf(*latest);
        Denoise(*image, *denoisedImage, &guides);
    }
}

// Channels read per pixel: 0 to 2 are colour sums, 4 is the sample count, 5 to 7 are albedo sums,
// 8 to 10 are normal sums, and 11 is the sum of squared luminance. Pixels with a count that is not
// positive, or is NaN, keep zeros in every guide.
DenoiseGuides GuidesOf(const pathtracer::Bitmap& raw) {
    DenoiseGuides guides;
    if (raw.pixel_format() != pathtracer::Bitmap::PixelFormat::RGBAWGuides) return guides;
    const size_t pixels = raw.width() * raw.height(), channels = raw.channel_count();
    guides.albedo.resize(pixels * 3);
    guides.normal.resize(pixels * 3);
    guides.variance.resize(pixels);
    for (size_t p = 0; p < pixels; ++p) {
        const float* in = raw.data() + p * channels;
        const float count = in[4];
        if (!(count > 0.0f)) continue;
        for (int c = 0; c < 3; ++c) {
            guides.albedo[3 * p + c] = in[5 + c] / count;
            guides.normal[3 * p + c] = in[8 + c] / count;
        }
        // The luminance's sample variance over the samples, divided by their number again: the
        // variance of the pixel's mean. One sample says nothing; its own square stands in.
        const float mean = (0.2126f * in[0] + 0.7152f * in[1] + 0.0722f * in[2]) / count;
        const float meanSquare = in[11] / count;
        // With count 4, a weighted colour sum of 2 and a squared sum of 1.6, the mean is 0.5 and
        // the mean square is 0.4, so the variance is (0.4 - 0.25) / 3 = 0.05. A negative
        // difference from rounding is clamped to 0.
        guides.variance[p] =
            count > 1.0f ? std::max(0.0f, meanSquare - mean * mean) / (count - 1.0f) : meanSquare;
    }
    return guides;
}

void Denoise(const Core::BitmapImplementation<float, 4>& input,
             Core::BitmapImplementation<float, 4>& output, const DenoiseGuides* guides) {
    // A fresh CPU device and RT filter are made on every call, so nothing is shared between reads.
    auto device = Denoise::Device::Create(Denoise::DeviceType::CPU);
    device->Commit();
    auto colorBuffer = device->NewBuffer(input.ByteCount());
    auto outputBuffer = device->NewBuffer(output.ByteCount());
    auto filter = device->NewFilter("RT");
    if (filter) {
        // The RGBA buffers are described as three floats with a 16-byte pixel stride and a row
        // stride of width * 16, so the filter reads and writes only colour and skips alpha.
        filter->SetImage("color", colorBuffer, Denoise::Format::Float3, input.Width(),
                         input.Height(), 0, 16, input.Width() * 16);
        filter->SetImage("output", outputBuffer, Denoise::Format::Float3, input.Width(),
                         input.Height(), 0, 16, input.Width() * 16);
        filter->Set("hdr", true);
        const size_t pixels = input.Width() * input.Height();
        // All three guides must have exactly the image's pixel count, or the filter runs unguided;
        // the empty guides from a bitmap without guide channels fall into this case.
        const bool guided = guides && guides->albedo.size() == pixels * 3 &&
                            guides->normal.size() == pixels * 3 &&
                            guides->variance.size() == pixels;
        if (guided) {
            auto guideImage = [&](const char* name, const std::vector<float>& values, bool single) {
                auto buffer = device->NewBuffer(values.size() * sizeof(float));
                std::memcpy(buffer->Data(), values.data(), values.size() * sizeof(float));
                filter->SetImage(name, buffer,
                                 single ? Denoise::Format::Float : Denoise::Format::Float3,
                                 input.Width(), input.Height(), 0, 0, 0);
            };
            guideImage("albedo", guides->albedo, false);
            guideImage("normal", guides->normal, false);
            guideImage("variance", guides->variance, true);
        }
        // The input colour is copied into the buffer after the filter is committed and before it
        // runs; the output buffer is copied out whole, and then the input's alpha replaces the
        // output's.
        filter->Commit();
        std::memcpy(colorBuffer->Data(), input.DataVoid(), input.ByteCount());
        filter->Execute();
        std::memcpy(output.DataVoid(), outputBuffer->Data(), output.ByteCount());
        auto& out = output;
        auto& in = const_cast<Core::BitmapImplementation<float, 4>&>(input);
        out.DataChannel(3) = in.DataChannel(3);
    }
    std::string message;
    // A missing filter leaves the output untouched, and any device error, including one from
    // filter creation, is thrown only here, after the work.
    if (device->GetError(&message) != Denoise::Error::None) throw std::runtime_error(message);
}

}  // namespace MitsubaWrapper
