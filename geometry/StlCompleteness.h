// Whether an ASCII STL file is whole: the model importer reads a file that was cut off inside a
// facet as the facets before the cut, without a word, so model loading asks this first.
#pragma once

#include <filesystem>

namespace Geometry {

// True when the file is an ASCII STL (a binary one is known by its size) that ends inside a
// facet: a "facet" without its "endfacet". Keywords are compared without regard to case.
bool StlEndsInsideFacet(const std::filesystem::path& path);

}  // namespace Geometry
