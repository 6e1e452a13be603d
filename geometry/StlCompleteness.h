// Whether an ASCII STL file is whole: the model importer reads a file that was cut off as the
// facets before the cut, without a word, so model loading asks this first.
#pragma once

#include <filesystem>

namespace Geometry {

enum class StlCompleteness {
    Whole,            // or binary (known by its size), or not readable here
    EndsInsideFacet,  // a "facet" without its "endfacet"
    MissingEndsolid,  // a "solid" without its "endsolid"
};

// Reads an ASCII STL file to its end. Keywords are compared without regard to case; the name
// after "solid" and "endsolid" is not read as keywords.
StlCompleteness CheckStlCompleteness(const std::filesystem::path& path);

}  // namespace Geometry
