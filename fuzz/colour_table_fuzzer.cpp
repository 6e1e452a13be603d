// Colour tables: a table file (gzip, zlib or plain) through the reader, then lookups at the
// corners and the centre of the colour cube. A refused file throws std::runtime_error.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "voxelization/MappingRGBtoCMYKW.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One scratch path per process, with the pid in the name to keep parallel fuzzing processes
    // apart, under /dev/shm when it exists and the temporary folder otherwise; it is computed
    // once, on the first input.
    static const std::string path =
        (std::filesystem::path(std::filesystem::exists("/dev/shm")
                                   ? "/dev/shm"
                                   : std::filesystem::temp_directory_path()) /
         ("lumetra-fuzz-table-" + std::to_string(::getpid()) + ".gz"))
            .string();
    // The static initializer runs once, so the file's removal is registered with atexit a single
    // time.
    static const bool removedAtExit = [] {
        std::atexit([] { std::remove(path.c_str()); });
        return true;
    }();
    (void)removedAtExit;
    // Each input overwrites the same file, because the table reader takes a path; an input whose
    // file cannot be opened is skipped.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    const std::vector<Materials::MaterialIdentifier> identifiers = {{"Stratasys", "VeroCyan"},
                                                                    {"Stratasys", "VeroMagenta"},
                                                                    {"Stratasys", "VeroYellow"},
                                                                    {"Stratasys", "VeroBlack"},
                                                                    {"Stratasys", "VeroPureWhite"}};
    // Only std::runtime_error, the reader's refusal, is caught; any other exception leaves this
    // function.
    try {
        const Voxelization::MappingRGBtoCMYKW table(identifiers, path);
        // Three values per channel give 27 lookups: the cube's corners, edge midpoints, face
        // centres and centre.
        for (double r : {0.0, 0.5, 1.0})
            for (double g : {0.0, 0.5, 1.0})
                for (double b : {0.0, 0.5, 1.0}) (void)table.getCmykwMixture(r, g, b);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
