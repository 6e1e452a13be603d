// Generates the colour-to-mixture table that ships in data/ under the name the controller's
// colour-table catalogue gives it (data/a370d104-ae11-4a57-8f16-72f494b20322). For every sample
// (i, j, k) of an N x N x N grid over linear RGB it stores the five material ratios (cyan,
// magenta, yellow, black, white) whose mixture looks closest to (i, j, k) / (N - 1); the optical
// model is described in tools/ColourTableModel.h. The output is deterministic: running the
// program again writes the same table (a voxelization test recomputes records of the shipped
// file).
//
//   lumetra_colour_table_generator [--samples N] [--materials resin|generic] <output file>
//
// --samples     samples per colour axis, 2 to 256 (default 33)
// --materials   optical data of the catalogue's resins (default) or of the "Generic" materials
//
// File: signed 32-bit little-endian N, then N^3 records of five little-endian doubles in the
// order C, M, Y, K, W, red slowest and blue fastest; gzip-compressed as a whole.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <zlib.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/ColourTableModel.h"

namespace {

static_assert(std::endian::native == std::endian::little);

int Usage() {
    std::fprintf(stderr,
                 "usage: lumetra_colour_table_generator [--samples N] [--materials resin|generic] "
                 "<output file>\n");
    return 2;
}

bool WriteAll(gzFile file, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
        if (gzwrite(file, bytes, chunk) != static_cast<int>(chunk)) return false;
        bytes += chunk;
        size -= chunk;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int samples = 33;
    const ColourTableModel::MaterialSet* set = &ColourTableModel::ResinSet;
    std::string output;
    for (int a = 1; a < argc; ++a) {
        const std::string argument = argv[a];
        if (argument == "--samples" && a + 1 < argc) {
            samples = std::atoi(argv[++a]);
        } else if (argument == "--materials" && a + 1 < argc) {
            const std::string name = argv[++a];
            if (name == ColourTableModel::ResinSet.name) {
                set = &ColourTableModel::ResinSet;
            } else if (name == ColourTableModel::GenericSet.name) {
                set = &ColourTableModel::GenericSet;
            } else {
                return Usage();
            }
        } else if (output.empty() && !argument.starts_with("--")) {
            output = argument;
        } else {
            return Usage();
        }
    }
    if (output.empty() || samples < 2 || samples > 256) return Usage();

    const ColourTableModel::Model model(*set);
    const std::size_t n = static_cast<std::size_t>(samples);
    std::vector<ColourTableModel::Ratios> records(n * n * n);
    const double last = static_cast<double>(n - 1);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, records.size()), [&](const tbb::
                                                                                  blocked_range<
                                                                                      std::size_t>&
                                                                                      range) {
        for (std::size_t index = range.begin(); index != range.end(); ++index) {
            const std::size_t i = index / (n * n);
            const std::size_t j = index / n % n;
            const std::size_t k = index % n;
            records[index] = model.Solve({double(i) / last, double(j) / last, double(k) / last});
        }
    });

    // gzip's header from zlib carries no time stamp, so equal tables give equal files.
    gzFile file = gzopen(output.c_str(), "wb9");
    if (!file) {
        std::fprintf(stderr, "cannot create %s\n", output.c_str());
        return 1;
    }
    const std::int32_t count = samples;
    bool written = WriteAll(file, &count, sizeof(count)) &&
                   WriteAll(file, records.data(), records.size() * sizeof(records[0]));
    written = gzclose(file) == Z_OK && written;
    if (!written) {
        std::fprintf(stderr, "cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
