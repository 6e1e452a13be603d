// Reads a 3MF package into a ThreeMF::Model: the root model part found through "_rels/.rels",
// its unit, metadata (looked up by namespace URI, whatever prefix the file uses), mesh objects,
// components objects and build items in file order. Used by the project open job before it
// builds the scene, and by model import to check a 3MF file before the importer reads it.
//
// The file is untrusted: a path that is not a regular file, a file that is not a zip, has a
// damaged entry (every entry is read through and its checksum compared), unpacks beyond the
// bounds below, has no model or more than one to start from, or holds a model that a consumer
// cannot walk safely (an object with more than one mesh or list of components, or both,
// triangle indices beyond the vertex count, references to missing objects, components objects
// that contain themselves, malformed numbers) fails with Error and a message that says what is
// wrong. Things a reader can pass over (an unknown unit, extension content it
// does not understand, metadata with an undeclared prefix) become warnings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "threemf/ThreeMFModel.h"

namespace ThreeMF {

// Bounds of a package: its entries, and the bytes they unpack to together.
inline constexpr std::uint64_t MaxPackageEntries = 65536;
inline constexpr std::uint64_t MaxPackageBytes = std::uint64_t{8} << 30;
// Every part is bounded as well: a part that is parsed (the relationships and the model) is held
// in memory whole with its parsed form taking several times its size again, and a reader that
// trusts the package holds its other parts (textures) in memory. A part beyond this is refused
// by the size the package announces for it, before anything is unpacked, and never read past it.
inline constexpr std::uint64_t MaxPartBytes = std::uint64_t{1} << 30;

struct Warning {
    int code = 0;  // an ErrorCode value saying what kind of problem it is
    std::string text;
};

class Reader {
public:
    // Called with progress from 0 to 1; when it sets *abort, reading stops and ReadFromFile
    // throws Error(Aborted).
    void SetProgressCallback(ProgressCallback callback, void* userData);

    // Fills an empty model from the package at path. Throws Error on failure (the model may then
    // hold part of the file).
    void ReadFromFile(Model& model, const std::filesystem::path& path);
    // The same for a package held in memory.
    void ReadFromBuffer(Model& model, const void* bytes, std::size_t size);

    const std::vector<Warning>& Warnings() const { return warnings_; }

private:
    ProgressCallback callback_ = nullptr;
    void* userData_ = nullptr;
    std::vector<Warning> warnings_;
};

}  // namespace ThreeMF
