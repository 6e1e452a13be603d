/*
 * Bounds nesting while the JSON library's SAX interface builds its value: each opening of an
 * object or array passes through enter, which throws JsonTooDeep at the bound, and each closing
 * lowers the count before the base parser finishes the container.
 */
#include "materials/BoundedJsonParser.h"

#include <istream>

namespace Materials {

static_assert(MaxJsonDepth == 100, "the refusal text names the bound");

// The id of the library's own refusal of a container too large to hold.
JsonTooDeep::JsonTooDeep() : exception(408, "the JSON text nests deeper than 100 levels") {}

void BoundedJsonParser::enter() {
    // Checked before the increment, so the 100th level opens and the 101st throws; the throw
    // leaves sax_parse, and the partly built value is discarded with the local in parseBounded.
    if (depth == MaxJsonDepth) throw JsonTooDeep();
    ++depth;
}

bool BoundedJsonParser::start_object(std::size_t length) {
    enter();
    return json_sax_dom_parser::start_object(length);
}

bool BoundedJsonParser::start_array(std::size_t length) {
    enter();
    return json_sax_dom_parser::start_array(length);
}

bool BoundedJsonParser::end_object() {
    --depth;
    return json_sax_dom_parser::end_object();
}

bool BoundedJsonParser::end_array() {
    --depth;
    return json_sax_dom_parser::end_array();
}

namespace {

template <typename Input>
nlohmann::ordered_json parseBounded(Input&& input) {
    nlohmann::ordered_json json;
    BoundedJsonParser parser(json);
    nlohmann::ordered_json::sax_parse(std::forward<Input>(input), &parser);
    return json;
}

}  // namespace

nlohmann::ordered_json ParseBoundedJson(std::istream& stream) { return parseBounded(stream); }

nlohmann::ordered_json ParseBoundedJson(std::string_view text) { return parseBounded(text); }

}  // namespace Materials
