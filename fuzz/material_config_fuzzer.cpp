// Materials configuration files: the JSON text through the reader that standalone files, printer
// profiles and projects share. Exceptions of the JSON library are the expected refusals.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "materials/MaterialConfigJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    try {
        Materials::MaterialConfig config = Materials::MaterialConfigFromJson(stream);
        std::ostringstream written;
        Materials::MaterialConfigToJson(config, written);
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
