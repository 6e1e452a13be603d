// Printer profile and template lists: the JSON text parsed as the list reader parses it (nesting
// bounded), read as a list of templates and as a list of profiles, each entry written back.
// Exceptions of the JSON library are the expected refusals.
// What is written from an entry that was read must read again: the program never writes a file
// that the next start refuses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "materials/BoundedJsonParser.h"
#include "materials/MaterialConfigJson.h"
#include "printer/ProfileJson.h"

namespace {

using Json = nlohmann::ordered_json;

template <typename Entry>
void RoundTrip(const Json& element, Entry (*fromJson)(const Json& json),
               Json (*toJson)(const Entry& entry)) {
    std::optional<Entry> entry;
    try {
        entry.emplace(fromJson(element));
    } catch (const nlohmann::json::exception&) {
        return;
    }
    const Json written = toJson(*entry);
    (void)written.dump();
    (void)Printer::FirstLoss(element, written);
    try {
        (void)fromJson(written);
    } catch (const nlohmann::json::exception& error) {
        std::fprintf(stderr, "a written entry does not read again: %s\n", error.what());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const Json json = Materials::ParseBoundedJson(
            std::string_view(reinterpret_cast<const char*>(data), size));
        for (const auto& element : Materials::RequireArray(json)) {
            RoundTrip(element, &Printer::ProfileTemplateFromJson, &Printer::ProfileTemplateToJson);
            RoundTrip(element, &Printer::ProfileFromJson, &Printer::ProfileToJson);
        }
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
