// Scans of OBJ, MTL and STL files for what the model importer does not tell: how many materials,
// objects and groups a model makes the importer create (each costs it memory or time), and where
// a file holds a vertex coordinate that is not a finite number (the importer drops such a mesh
// without naming the place), and where a text file holds a line or a number longer than its
// bounds (the importer's time on them grows faster than their length). All read the file in
// pieces of bounded size, whatever its length, and keep at most a bounded number of names.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>

namespace Geometry {

// Lines as the importer splits them: at a line feed, a carriage return, a form feed or a zero
// byte. In an OBJ file (not in MTL or STL files) a backslash right before such a byte joins the
// line with the next: the importer drops the backslash and everything up to the next line feed
// and takes the byte after that feed as part of the line, whatever it is. A material name is the
// rest of its line without the blanks around it; a name too long to keep stands for itself alone
// (it never matches another), so that names are never counted too few.

// How long a line of a text model file, and a run of digits in it, may be; the line is the
// importer's (above), its length counted in bytes. The face bounds apply to the face, line and
// point statements of an OBJ file (lines whose first byte is "f", "l" or "p"), where the importer
// reads an index again from each of its padding zeros and from each vertical tab before it, and
// triangulates a face in time that grows faster than the square of its corners: runs of digits
// longer than indexDigits, runs of blanks (spaces, tabs and vertical tabs) longer than
// blankRun, and faces of more than faceCorners corners are refused.
struct TextBounds {
    std::size_t lineBytes = 0;
    std::size_t numberDigits = 0;
    std::size_t indexDigits = 0;
    std::size_t blankRun = 0;
    std::size_t faceCorners = 0;
};

// The first line that passes its bounds: a run of digits longer than numberDigits (what counts
// first), or else the line itself longer than lineBytes, or else, in a face statement, an index
// longer than indexDigits, a run of blanks longer than blankRun or more corners than
// faceCorners. The line is numbered as editors number them (a line feed, a carriage return and
// the two together each end one), from 1, where the importer's line starts; length is that of
// the run of digits or of blanks, of the line, or the count of corners. A face's corners are
// counted as the importer reads them, at most: an index written plainly (an optional minus and
// up to nine digits, the first not a zero) is one corner, any other word between blanks and
// slashes one for each of its bytes.
struct OverlongText {
    enum class Kind { Number, Line, Index, Blanks, Corners };
    Kind kind = Kind::Line;
    std::size_t line = 0;
    std::size_t length = 0;
};

// The first line of a text file beyond its bounds; none for a file within them, a binary STL
// file (known by its size) or a file that cannot be read.
std::optional<OverlongText> FindOverlongText(const std::filesystem::path& file,
                                             const TextBounds& bounds);

// What a material library defines: every line whose first two letters (after blanks) are "ne" or
// "Ne" ("newmtl") makes the importer create or select a material. The names of the first
// maxNames definitions are kept. The scan stops at the first line beyond the bounds.
struct MaterialLibraryScan {
    std::size_t definitions = 0;
    std::unordered_set<std::string> names;
    std::optional<OverlongText> overlong;
};
// Empty when the file cannot be read.
MaterialLibraryScan ScanMaterialLibrary(const std::filesystem::path& library, std::size_t maxNames,
                                        const TextBounds& bounds);

// What an OBJ file asks of the importer besides its geometry: "o" and "g" statements (each
// makes an object, and the importer's time grows with the square of their number) and the
// distinct names its "usemtl" statements use (one that no library defines becomes a material of
// its own). At most maxUsedMaterials + 1 names are kept; usedMaterialsCut tells that more were
// found. The scan stops at the first line beyond the bounds.
struct ObjStatementScan {
    std::size_t objectsAndGroups = 0;
    std::unordered_set<std::string> usedMaterials;
    bool usedMaterialsCut = false;
    std::optional<OverlongText> overlong;
};
// Empty when the file cannot be read.
ObjStatementScan ScanObjStatements(const std::filesystem::path& model, std::size_t maxUsedMaterials,
                                   const TextBounds& bounds);

// The place of the first vertex coordinate that does not read as a finite single-precision
// number: "line N" of an OBJ ("v" lines) or ASCII STL ("vertex" lines), "facet N" of a binary
// STL, counted from 1. None when no such coordinate is found.
std::optional<std::string> FindNonFiniteCoordinate(const std::filesystem::path& model);

}  // namespace Geometry
