// Our 3MF package layer: a package in memory through the reader, then the checks that stand in
// front of the model importer. Refusals are expected; only crashes and sanitizer reports count.
#include <cstddef>
#include <cstdint>

#include "threemf/ImportCheck.h"
#include "threemf/ThreeMFReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ThreeMF::Model model;
    try {
        ThreeMF::Reader().ReadFromBuffer(model, data, size);
        ThreeMF::CheckModelForImport(model);
    } catch (const ThreeMF::Error&) {
    }
    return 0;
}
