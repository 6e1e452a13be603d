// Scans of OBJ, MTL and STL files for what the model importer does not tell: how many materials
// a material library defines (each costs the importer memory), and where a file holds a vertex
// coordinate that is not a finite number (the importer drops such a mesh without naming the
// place). Both read the file in pieces of bounded size, whatever its length.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace Geometry {

// The number of "newmtl" statements (the first word of a line) in a material library; 0 when
// the file cannot be read.
std::size_t CountMaterialDefinitions(const std::filesystem::path& library);

// The place of the first vertex coordinate that does not read as a finite single-precision
// number: "line N" of an OBJ ("v" lines) or ASCII STL ("vertex" lines), "facet N" of a binary
// STL, counted from 1. None when no such coordinate is found.
std::optional<std::string> FindNonFiniteCoordinate(const std::filesystem::path& model);

}  // namespace Geometry
