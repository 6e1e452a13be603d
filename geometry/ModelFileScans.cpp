#include "geometry/ModelFileScans.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/StringUtils.h"

namespace Geometry {

namespace {

// Only the start of a line is kept: the keyword and the three numbers after it fit in it, and a
// line of any length costs no more memory.
constexpr std::size_t KeptLineBytes = 256;

// A line as the scans see it: its first KeptLineBytes bytes, whether it was longer, and a digest
// of all of it that stands for a line too long to keep; its length and its longest run of
// digits, and the number editors show for it.
struct Line {
    std::string_view kept;
    std::size_t number = 0;
    bool cut = false;
    std::uint64_t digest = 0;
    std::size_t bytes = 0;
    std::size_t longestDigits = 0;
    std::size_t shownNumber = 0;
};

enum class LineEnds {
    // A line feed ends a line: the numbers that editors show.
    LineFeed,
    // Every byte the model importer ends a line at.
    Importer,
};

bool endsLine(char c, LineEnds ends) {
    if (c == '\n') return true;
    return ends == LineEnds::Importer && (c == '\r' || c == '\f' || c == '\0');
}

// Calls onLine with every line; stops when it returns false.
void forEachLine(std::ifstream& file, LineEnds ends,
                 const std::function<bool(const Line&)>& onLine) {
    constexpr std::uint64_t DigestStart = 14695981039346656037ull;
    std::vector<char> buffer(1 << 16);
    std::string kept;
    Line line;
    line.number = 1;
    line.shownNumber = 1;
    line.digest = DigestStart;
    std::size_t digits = 0;
    // Editors end a line at a line feed, a carriage return, and at both together once.
    std::size_t shownNumber = 1;
    bool afterCarriageReturn = false;
    const auto finish = [&]() {
        line.kept = kept;
        const bool go = onLine(line);
        kept.clear();
        line.cut = false;
        line.digest = DigestStart;
        line.bytes = 0;
        line.longestDigits = 0;
        digits = 0;
        ++line.number;
        line.shownNumber = shownNumber;
        return go;
    };
    while (file.read(buffer.data(), std::streamsize(buffer.size())) || file.gcount() > 0) {
        const std::size_t got = std::size_t(file.gcount());
        for (std::size_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (c == '\r' || (c == '\n' && !afterCarriageReturn)) ++shownNumber;
            afterCarriageReturn = c == '\r';
            if (endsLine(c, ends)) {
                if (!finish()) return;
                continue;
            }
            ++line.bytes;
            digits = c >= '0' && c <= '9' ? digits + 1 : 0;
            line.longestDigits = std::max(line.longestDigits, digits);
            line.digest = (line.digest ^ static_cast<unsigned char>(c)) * 1099511628211ull;
            if (kept.size() < KeptLineBytes) {
                kept.push_back(c);
            } else {
                line.cut = true;
            }
        }
    }
    finish();
}

std::optional<OverlongText> overlongIn(const Line& line, const TextBounds& bounds) {
    if (line.longestDigits > bounds.numberDigits) {
        return OverlongText{OverlongText::Kind::Number, line.shownNumber, line.longestDigits};
    }
    if (line.bytes > bounds.lineBytes) {
        return OverlongText{OverlongText::Kind::Line, line.shownNumber, line.bytes};
    }
    return std::nullopt;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// The key of the material name that follows the first word of line; nothing when the line holds
// no name. A line too long to keep is known by the digest of all of it, which no kept name
// matches: its name counts as one of its own.
std::optional<std::string> materialKey(const Line& line, std::string_view afterWord) {
    if (line.cut) {
        std::string key(1, '\0');
        key.append(reinterpret_cast<const char*>(&line.digest), sizeof line.digest);
        return key;
    }
    const std::string_view name = trimmed(afterWord);
    if (name.empty()) return std::nullopt;
    return std::string(name);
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

std::optional<OverlongText> FindOverlongText(const std::filesystem::path& path,
                                             const TextBounds& bounds) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    std::ifstream file(path, std::ios::binary);
    if (error || !file) return std::nullopt;
    if (Base::Lowercase(path.extension().string()) == ".stl") {
        std::uint32_t count = 0;
        if (isBinaryStl(file, size, count)) return std::nullopt;
        file.clear();
        file.seekg(0);
    }
    std::optional<OverlongText> overlong;
    forEachLine(file, LineEnds::Importer, [&](const Line& line) {
        overlong = overlongIn(line, bounds);
        return !overlong;
    });
    return overlong;
}

MaterialLibraryScan ScanMaterialLibrary(const std::filesystem::path& library, std::size_t maxNames,
                                        const TextBounds& bounds) {
    MaterialLibraryScan scan;
    std::ifstream file(library, std::ios::binary);
    if (!file) return scan;
    forEachLine(file, LineEnds::Importer, [&](const Line& line) {
        scan.overlong = overlongIn(line, bounds);
        if (scan.overlong) return false;
        std::string_view text = line.kept;
        while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
        if (text.size() < 2 || (text[0] != 'n' && text[0] != 'N') || text[1] != 'e') return true;
        ++scan.definitions;
        if (scan.names.size() < maxNames) {
            std::string_view rest = text;
            nextWord(rest);
            if (std::optional<std::string> key = materialKey(line, rest)) {
                scan.names.insert(std::move(*key));
            }
        }
        return true;
    });
    return scan;
}

ObjStatementScan ScanObjStatements(const std::filesystem::path& model, std::size_t maxUsedMaterials,
                                   const TextBounds& bounds) {
    ObjStatementScan scan;
    std::ifstream file(model, std::ios::binary);
    if (!file) return scan;
    forEachLine(file, LineEnds::Importer, [&](const Line& line) {
        scan.overlong = overlongIn(line, bounds);
        if (scan.overlong) return false;
        std::string_view text = line.kept;
        if (line.number == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        // The importer goes by the first byte of a line: any line starting with "o" or "g"
        // makes an object.
        if (!text.empty() && (text[0] == 'o' || text[0] == 'g')) {
            ++scan.objectsAndGroups;
            return true;
        }
        if (text.empty() || text[0] != 'u' || nextWord(text) != "usemtl") return true;
        if (scan.usedMaterials.size() > maxUsedMaterials) {
            scan.usedMaterialsCut = true;
            return true;
        }
        if (std::optional<std::string> key = materialKey(line, text)) {
            scan.usedMaterials.insert(std::move(*key));
        }
        return true;
    });
    return scan;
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
    forEachLine(file, LineEnds::LineFeed, [&](const Line& read) {
        std::string_view line = read.kept;
        const std::size_t number = read.number;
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
