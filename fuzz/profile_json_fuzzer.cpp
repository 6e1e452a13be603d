// Printer profile and template lists: the JSON text read as a list of templates and as a list of
// profiles, each entry written back. Exceptions of the JSON library are the expected refusals.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "materials/MaterialConfigJson.h"
#include "printer/ProfileJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto json = nlohmann::ordered_json::parse(data, data + size);
        for (const auto& element : Materials::RequireArray(json)) {
            try {
                (void)Printer::ProfileDataToJson(Printer::ProfileTemplateFromJson(element)).dump();
            } catch (const nlohmann::json::exception&) {
            }
            try {
                (void)Printer::ProfileDataToJson(Printer::ProfileFromJson(element)).dump();
            } catch (const nlohmann::json::exception&) {
            }
        }
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
