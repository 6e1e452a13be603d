// Model import of a 3MF file, the whole road: our package reader, the import check, the scene of
// the importer's shape and its conversion into loaded models, centred. The package is written to
// a file of the process's own, as the loading job reads a path. Refusals are expected; only
// crashes and sanitizer reports count.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "base/Job.h"
#include "geometry/LoadingJob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Removed when the run ends.
    static const struct ScratchFile {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() /
            ("threemf-import-fuzzer-" + std::to_string(::getpid()) + ".3mf");
        ~ScratchFile() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } scratch;
    const std::filesystem::path& file = scratch.path;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    auto loading = Geometry::LoadingJob::Create(file);
    Base::Job job([&](Base::JobHandle handle) { return loading->Run(handle); }, {}, {}, {},
                  Base::JobType{});
    job.Run();
    Geometry::LoadedNode result = loading->TakeResult();
    return 0;
}
