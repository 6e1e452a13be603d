#include "geometry/ModelFileScans.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/StringUtils.h"

namespace Geometry {

namespace {

// Only the start of a line is kept: the keyword and the three numbers after it fit in it, and a
// line of any length costs no more memory.
constexpr std::size_t KeptLineBytes = 256;

// Calls onLine with the first KeptLineBytes bytes of every line and its number; stops when it
// returns false.
void forEachLine(std::ifstream& file,
                 const std::function<bool(std::string_view, std::size_t)>& onLine) {
    std::vector<char> buffer(1 << 16);
    std::string line;
    std::size_t number = 1;
    while (file.read(buffer.data(), std::streamsize(buffer.size())) || file.gcount() > 0) {
        const std::size_t got = std::size_t(file.gcount());
        for (std::size_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                if (!onLine(line, number++)) return;
                line.clear();
            } else if (line.size() < KeptLineBytes) {
                line.push_back(c);
            }
        }
    }
    onLine(line, number);
}

std::string_view nextWord(std::string_view& text) {
    std::size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    std::size_t end = start;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    const std::string_view word = text.substr(start, end - start);
    text.remove_prefix(end);
    return word;
}

// The importer reads "nan", "inf" and numbers beyond the float range as such values.
bool isNonFinite(std::string_view word) {
    const std::string text(word);
    const float value = std::strtof(text.c_str(), nullptr);
    return !std::isfinite(value);
}

bool isBinaryStl(std::ifstream& file, std::uintmax_t size, std::uint32_t& count) {
    constexpr std::uintmax_t HeaderBytes = 84;
    if (size < HeaderBytes) return false;
    unsigned char header[HeaderBytes];
    if (!file.read(reinterpret_cast<char*>(header), HeaderBytes)) return false;
    count = std::uint32_t(header[80]) | std::uint32_t(header[81]) << 8 |
            std::uint32_t(header[82]) << 16 | std::uint32_t(header[83]) << 24;
    return size == HeaderBytes + 50 * std::uintmax_t(count);
}

std::optional<std::string> findInBinaryStl(std::ifstream& file, std::uint32_t count) {
    unsigned char record[50];
    for (std::uint32_t facet = 0; facet < count && file.read(reinterpret_cast<char*>(record), 50);
         ++facet) {
        for (int k = 0; k < 9; ++k) {
            float value;
            std::memcpy(&value, record + 12 + 4 * k, sizeof value);
            if (!std::isfinite(value)) return "facet " + std::to_string(facet + 1);
        }
    }
    return std::nullopt;
}

}  // namespace

std::size_t CountMaterialDefinitions(const std::filesystem::path& library) {
    std::ifstream file(library, std::ios::binary);
    std::size_t count = 0;
    if (!file) return count;
    forEachLine(file, [&](std::string_view line, std::size_t) {
        if (nextWord(line) == "newmtl") ++count;
        return true;
    });
    return count;
}

std::optional<std::string> FindNonFiniteCoordinate(const std::filesystem::path& model) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(model, error);
    std::ifstream file(model, std::ios::binary);
    if (error || !file) return std::nullopt;
    const std::string extension = Base::Lowercase(model.extension().string());
    std::string_view keyword = "v";
    if (extension == ".stl") {
        std::uint32_t count = 0;
        if (isBinaryStl(file, size, count)) return findInBinaryStl(file, count);
        file.clear();
        file.seekg(0);
        keyword = "vertex";
    }
    std::optional<std::string> place;
    forEachLine(file, [&](std::string_view line, std::size_t number) {
        if (Base::Lowercase(std::string(nextWord(line))) != keyword) return true;
        for (int axis = 0; axis < 3; ++axis) {
            const std::string_view word = nextWord(line);
            if (word.empty()) break;
            if (isNonFinite(word)) {
                place = "line " + std::to_string(number);
                return false;
            }
        }
        return true;
    });
    return place;
}

}  // namespace Geometry
