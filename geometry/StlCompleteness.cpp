/*
 * Decides whether an ASCII STL file was cut short by reading it once and tracking, with two flags,
 * whether a solid or a facet was opened without its closing keyword. Files that cannot be sized or
 * opened, and files whose size matches the binary layout, count as whole. The text is split into
 * words at whitespace, lowercased and compared with the four keywords. The rest of a solid or
 * endsolid line is skipped, so a solid's name cannot act as a keyword.
 */
#include "geometry/StlCompleteness.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace Geometry {

namespace {

// A binary file is an 80-byte header, a 32-bit triangle count and 50 bytes per triangle; its
// header may start with "solid" as well.
bool isBinaryStl(std::ifstream& file, std::uintmax_t size) {
    constexpr std::uintmax_t HeaderBytes = 84;
    if (size < HeaderBytes) return false;
    unsigned char header[HeaderBytes];
    if (!file.read(reinterpret_cast<char*>(header), HeaderBytes)) return false;
    // Bytes 80 to 83 hold the triangle count, least significant byte first; with 4 triangles the
    // file must be exactly 84 + 200 = 284 bytes.
    const std::uint32_t count = std::uint32_t(header[80]) | std::uint32_t(header[81]) << 8 |
                                std::uint32_t(header[82]) << 16 | std::uint32_t(header[83]) << 24;
    return size == HeaderBytes + 50 * std::uintmax_t(count);
}

}  // namespace

StlCompleteness CheckStlCompleteness(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    std::ifstream file(path, std::ios::binary);
    if (error || !file || isBinaryStl(file, size)) return StlCompleteness::Whole;
    // The header read may have set eof or fail; they are cleared so the seek and the rereading
    // from the start work.
    file.clear();
    file.seekg(0);

    // Words are compared as far as the longest keyword; a longer word matches none.
    constexpr std::size_t Longest = 8;
    char word[Longest + 1] = {};
    std::size_t length = 0;
    bool insideSolid = false;
    bool insideFacet = false;
    bool inName = false;  // the rest of a "solid" or "endsolid" line
    const auto endWord = [&] {
        // Words on the rest of a solid or endsolid line are skipped, so a solid named "facet"
        // opens no facet.
        if (length > 0 && length <= Longest && !inName) {
            word[length] = '\0';
            if (std::strcmp(word, "solid") == 0) {
                insideSolid = true;
                inName = true;
            } else if (std::strcmp(word, "endsolid") == 0) {
                insideSolid = false;
                inName = true;
            } else if (std::strcmp(word, "facet") == 0) {
                insideFacet = true;
            } else if (std::strcmp(word, "endfacet") == 0) {
                insideFacet = false;
            }
        }
        length = 0;
    };
    std::vector<char> buffer(1 << 20);
    while (file.read(buffer.data(), std::streamsize(buffer.size())) || file.gcount() > 0) {
        const std::size_t got = std::size_t(file.gcount());
        for (std::size_t i = 0; i < got; ++i) {
            const unsigned char c = static_cast<unsigned char>(buffer[i]);
            if (std::isspace(c)) {
                endWord();
                if (c == '\n' || c == '\r') inName = false;
            } else if (length++ < Longest) {
                word[length - 1] = char(std::tolower(c));
            }
        }
    }
    // A last word with no whitespace after it, as in a file ending in "endsolid", is only counted
    // here.
    endWord();
    if (insideFacet) return StlCompleteness::EndsInsideFacet;
    return insideSolid ? StlCompleteness::MissingEndsolid : StlCompleteness::Whole;
}

}  // namespace Geometry
