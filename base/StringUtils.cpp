#include "base/StringUtils.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace Base {

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measureArgs;
    va_copy(measureArgs, args);
    const int length = std::vsnprintf(nullptr, 0, format, measureArgs);
    va_end(measureArgs);
    if (length < 0) {
        va_end(args);
        throw std::runtime_error("Error during formatting.");
    }
    std::string result(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(result.data(), result.size(), format, args);
    va_end(args);
    result.resize(static_cast<size_t>(length));
    return result;
}

uint32_t Hash(const char* text) {
    uint32_t hash = 37;
    for (; *text != '\0'; ++text) {
        const uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*text)));
        hash = (c * 76963u) ^ (hash * 54059u);
    }
    return hash;
}

std::string Lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Lowercase(std::string_view text) { return Lowercase(std::string(text)); }

std::string Uppercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string Uppercase(std::string_view text) { return Uppercase(std::string(text)); }

std::string ReplaceString(const std::string& text, const std::string& pattern,
                          const std::string& replacement) {
    std::string result = text;
    // An empty pattern would be found at the search position forever.
    if (pattern.empty()) return result;
    size_t position = 0;
    while ((position = result.find(pattern, position)) != std::string::npos) {
        result.replace(position, pattern.size(), replacement);
        position += replacement.size();
    }
    return result;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t found; (found = text.find(separator, start)) != std::string::npos;
         start = found + 1) {
        pieces.emplace_back(text, start, found - start);
    }
    pieces.emplace_back(text, start);
    return pieces;
}

}  // namespace Base
