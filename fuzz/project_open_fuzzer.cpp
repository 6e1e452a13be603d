// The project open job on a package: reading, our metadata (materials configuration, ratios,
// transformations) and building the scene from it. The job runs on this thread; refusals end it
// failed, which is expected.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/Job.h"
#include "project/ProjectLoad.h"
#include "scenegraph/MasterSceneGraph.h"

namespace {

// The reader takes a path: each input is written to one scratch file in memory-backed storage.
const std::filesystem::path& scratchFile() {
    static const std::filesystem::path path = [] {
        const std::filesystem::path folder = std::filesystem::exists("/dev/shm")
                                                 ? "/dev/shm"
                                                 : std::filesystem::temp_directory_path();
        return folder / ("lumetra-fuzz-project-" + std::to_string(::getpid()) + ".3mf");
    }();
    static const bool removedAtExit = [] {
        std::atexit([] { std::remove(scratchFile().c_str()); });
        return true;
    }();
    (void)removedAtExit;
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(scratchFile().c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    SceneGraph::MasterSceneGraph master;
    auto edit = master.Edit();
    std::optional<Materials::MaterialConfig> materials;
    Base::Job job(
        [&](Base::JobHandle handle) {
            return Project::Load3MFProject(materials, handle, edit, scratchFile());
        },
        nullptr, nullptr, nullptr, Base::JobType::OpenProjectFile);
    job.Run();
    return 0;
}
