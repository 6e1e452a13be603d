// Reading JSON text that comes from outside the program (materials files, printer lists, the
// materials entry of projects). The JSON library builds its values without recursion, but
// copying, comparing, converting and writing them recurses once per level of nesting, so a
// short text of deeply nested arrays would overflow the stack long after it was read. The
// readers here refuse such a text while it is being parsed, before any deeper value is built.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace Materials {

// Arrays and objects inside one another at most this deep (the outermost value counts as the
// first level). The program's own files nest five levels deep.
inline constexpr std::size_t MaxJsonDepth = 100;

// The refusal of a text that nests deeper than MaxJsonDepth: "the JSON text nests deeper than
// 100 levels". An exception of the JSON library, so that every reader that refuses what the
// library refuses refuses this too; readers that know the file name it.
class JsonTooDeep : public nlohmann::ordered_json::exception {
public:
    JsonTooDeep();
};

// The DOM parser of the JSON library with the nesting bounded by MaxJsonDepth. It keeps the
// token that a syntax error quotes, so that a reader can cut it short in its own message.
class BoundedJsonParser : public nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json> {
public:
    using json_sax_dom_parser::json_sax_dom_parser;

    bool start_object(std::size_t length);
    bool start_array(std::size_t length);
    bool end_object();
    bool end_array();

    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        lastToken = token;
        return json_sax_dom_parser::parse_error(position, token, error);
    }

    std::string lastToken;

private:
    void enter();

    std::size_t depth = 0;
};

// One JSON text, parsed as the JSON library parses it (no comments, nothing after the value),
// with the nesting bounded: throws the library's exceptions, and JsonTooDeep.
nlohmann::ordered_json ParseBoundedJson(std::istream& stream);
nlohmann::ordered_json ParseBoundedJson(std::string_view text);

}  // namespace Materials
