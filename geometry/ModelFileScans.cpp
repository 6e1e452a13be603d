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
// digits, and the number editors show for it. For a face, line or point statement of an OBJ file
// (statement is its first byte, none for other lines) also its longest run of blanks and its
// corners (see OverlongText).
struct Line {
    std::string_view kept;
    std::size_t number = 0;
    bool cut = false;
    std::uint64_t digest = 0;
    std::size_t bytes = 0;
    std::size_t longestDigits = 0;
    std::size_t shownNumber = 0;
    char statement = '\0';
    std::size_t longestBlanks = 0;
    std::size_t corners = 0;
};

enum class LineEnds {
    // A line feed ends a line: the numbers that editors show.
    LineFeed,
    // Every byte the model importer ends a line at.
    Importer,
};

// How a scan reads a file: where its lines end, and whether it is an OBJ file, whose lines the
// importer joins at a backslash before their end and whose face statements are measured.
struct LineRules {
    LineEnds ends = LineEnds::Importer;
    bool obj = false;
};

bool isImporterLineEnd(char c) { return c == '\n' || c == '\r' || c == '\f' || c == '\0'; }

bool endsLine(char c, LineEnds ends) {
    if (c == '\n') return true;
    return ends == LineEnds::Importer && isImporterLineEnd(c);
}

// Bytes the C library skips before a number, besides the spaces and tabs that separate indices:
// vertical tabs, and line ends a join took into the line (a zero byte is counted with them).
bool skippedBeforeNumber(char c) { return c == '\v' || isImporterLineEnd(c); }

// The importer's reading of a face statement, byte by byte after its first word: spaces, tabs
// and slashes separate the indices; it reads an index with the C library, which skips the blanks
// before it (vertical tabs and spaces among them) and gives the value of a run of digits however
// long, then moves on by the digits of that value. A word other than a plain index is so read
// again from one byte after another, and where the skip carried it into the next word, that word
// may be read from its middle on. The vertex indices (the first of each slash group) are counted,
// at most as often as the importer can read them.
class FaceReading {
public:
    void add(char c, Line& line) {
        const bool separator = c == ' ' || c == '\t';
        if (keyword) {
            keyword = !separator && !isImporterLineEnd(c);
            if (!keyword) skipInto = isImporterLineEnd(c);
            return;
        }
        if (separator || c == '/') {
            endWord(line);
            slashes = separator ? 0 : slashes + 1;
            return;
        }
        if (wordBytes == 0) {
            vertexIndex = slashes == 0;
            plain = !skipInto;
            digits = 0;
            skippedBytes = 0;
        }
        ++wordBytes;
        if (skippedBeforeNumber(c)) {
            ++skippedBytes;
            plain = false;
        } else if (c >= '0' && c <= '9') {
            if (digits == 0 && c == '0') plain = false;
            ++digits;
            if (digits > 9) plain = false;
        } else if (c != '-' || wordBytes != 1) {
            plain = false;
        }
    }
    // At the end of the line.
    void finish(Line& line) {
        endWord(line);
        *this = FaceReading();
    }

private:
    void endWord(Line& line) {
        if (wordBytes == 0) return;
        if (vertexIndex) line.corners += plain && digits > 0 ? 1 : wordBytes;
        // Only blanks are skipped: a skip from this word ends in the next word at the latest.
        skipInto = skippedBytes > 0;
        wordBytes = 0;
    }

    bool keyword = true;
    // Whether the skip before a number can carry the importer into the next word.
    bool skipInto = false;
    std::size_t slashes = 0;
    std::size_t wordBytes = 0;
    std::size_t digits = 0;
    std::size_t skippedBytes = 0;
    bool vertexIndex = false;
    bool plain = false;
};

bool isStatementWithIndices(char c) { return c == 'f' || c == 'l' || c == 'p'; }

// Calls onLine with every line; stops when it returns false.
void forEachLine(std::ifstream& file, const LineRules& rules,
                 const std::function<bool(const Line&)>& onLine) {
    constexpr std::uint64_t DigestStart = 14695981039346656037ull;
    std::vector<char> buffer(1 << 16);
    std::string kept;
    Line line;
    line.number = 1;
    line.shownNumber = 1;
    line.digest = DigestStart;
    std::size_t digits = 0;
    std::size_t blanks = 0;
    FaceReading face;
    // Editors end a line at a line feed, a carriage return, and at both together once.
    std::size_t shownNumber = 1;
    bool afterCarriageReturn = false;
    // Where the importer stands in a join: after a backslash, skipping to the next line feed,
    // or about to take the byte after it.
    enum class Join { None, Backslash, Skipping, TakeNext };
    Join join = Join::None;
    const auto finish = [&]() {
        line.kept = kept;
        face.finish(line);
        const bool go = onLine(line);
        kept.clear();
        line.cut = false;
        line.digest = DigestStart;
        line.bytes = 0;
        line.longestDigits = 0;
        line.statement = '\0';
        line.longestBlanks = 0;
        line.corners = 0;
        digits = 0;
        blanks = 0;
        ++line.number;
        line.shownNumber = shownNumber;
        return go;
    };
    const auto take = [&](char c) {
        if (rules.obj) {
            // The statement is known by the line's first byte, after the byte order mark of
            // the file's first line.
            if (line.bytes == 0 ||
                (line.number == 1 && line.bytes == 3 && kept == "\xEF\xBB\xBF")) {
                line.statement = isStatementWithIndices(c) ? c : '\0';
                face = FaceReading();
            } else if (line.statement != '\0') {
                face.add(c, line);
                blanks = c == ' ' || c == '\t' || skippedBeforeNumber(c) ? blanks + 1 : 0;
                line.longestBlanks = std::max(line.longestBlanks, blanks);
            }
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
    };
    while (file.read(buffer.data(), std::streamsize(buffer.size())) || file.gcount() > 0) {
        const std::size_t got = std::size_t(file.gcount());
        for (std::size_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (c == '\r' || (c == '\n' && !afterCarriageReturn)) ++shownNumber;
            afterCarriageReturn = c == '\r';
            if (rules.obj) {
                if (join == Join::Skipping) {
                    if (c == '\n') join = Join::TakeNext;
                    continue;
                }
                if (join == Join::TakeNext) {
                    join = Join::None;
                    take(c);
                    continue;
                }
                if (join == Join::Backslash) {
                    if (isImporterLineEnd(c)) {
                        join = c == '\n' ? Join::TakeNext : Join::Skipping;
                        continue;
                    }
                    join = Join::None;
                    take('\\');
                }
                if (c == '\\') {
                    join = Join::Backslash;
                    continue;
                }
            }
            if (endsLine(c, rules.ends)) {
                if (!finish()) return;
                continue;
            }
            take(c);
        }
    }
    // A backslash that ends the file joins the line with nothing.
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

// What a face, line or point statement holds beyond the face bounds, after overlongIn.
std::optional<OverlongText> faceOverrunIn(const Line& line, const TextBounds& bounds) {
    if (line.statement == '\0') return std::nullopt;
    if (line.longestDigits > bounds.indexDigits) {
        return OverlongText{OverlongText::Kind::Index, line.shownNumber, line.longestDigits};
    }
    if (line.longestBlanks > bounds.blankRun) {
        return OverlongText{OverlongText::Kind::Blanks, line.shownNumber, line.longestBlanks};
    }
    if (line.statement == 'f' && line.corners > bounds.faceCorners) {
        return OverlongText{OverlongText::Kind::Corners, line.shownNumber, line.corners};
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
    forEachLine(file, LineRules{}, [&](const Line& line) {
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
    forEachLine(file, LineRules{}, [&](const Line& line) {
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
    forEachLine(file, LineRules{LineEnds::Importer, true}, [&](const Line& line) {
        scan.overlong = overlongIn(line, bounds);
        if (!scan.overlong) scan.overlong = faceOverrunIn(line, bounds);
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
    forEachLine(file, LineRules{LineEnds::LineFeed, false}, [&](const Line& read) {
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
