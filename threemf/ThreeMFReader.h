// Reads a 3MF package into a ThreeMF::Model: the root model part found through "_rels/.rels",
// its unit, metadata (looked up by namespace URI, whatever prefix the file uses), mesh objects,
// components objects and build items in file order. Used by the project open job before it
// builds the scene, and by model import, which loads a 3MF file's meshes through it.
//
// The file is untrusted: a path that is not a regular file, a file that is not a zip, has a
// damaged entry (every entry is read through, its checksum compared and its size checked against
// the package directory), unpacks or parses beyond the bounds below, has no model or more than
// one to start from, or holds a model that a consumer cannot walk safely (an object with more
// than one mesh or list of components, or both, triangle indices beyond the vertex count,
// references to missing objects, components objects that contain themselves, malformed numbers)
// fails with Error and a message that says what is wrong. Things a reader can pass over (an
// unknown unit, extension content it does not understand, metadata with an undeclared prefix)
// become warnings. Reading takes time in proportion to the package's unpacked size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "threemf/ThreeMFModel.h"

namespace ThreeMF {

// Bounds of a package: its entries, and the bytes that the parts besides the model part unpack to
// together.
inline constexpr std::uint64_t MaxPackageEntries = 65536;
inline constexpr std::uint64_t MaxPackageBytes = std::uint64_t{8} << 30;
// Every part is bounded as well: parsing a part takes time in proportion to its size, and a reader
// that trusts the package holds its other parts (textures) in memory. The model part may hold
// MaxModelPartBytes (ThreeMFModel.h: what the writer writes for the largest model a project may
// hold), every other part MaxPartBytes. A part beyond its bound is refused by the size the
// package announces for it, before it is unpacked (the relationships, which name the model part,
// are read first), and no entry is read past the size the directory announces for it.
inline constexpr std::uint64_t MaxPartBytes = std::uint64_t{1} << 30;
// Reading is bounded in memory, not only by what the parts unpack to: the relationships and the
// model are parsed as they are unpacked, and only what the model holds is kept (elements it does
// not hold, and everything inside them, are passed over). The parser itself holds at most
// MaxParserBytes at once (the longest element start tag, the open elements); the model read may
// take MaxModelBytes (meshes, objects, components, build items and metadata together), of which
// MaxMetadataBytes of metadata text. A package beyond any of these fails with
// Error(OutOfMemory) and a message that says which bound it passed; so does one that needs more
// memory than the machine has.
inline constexpr std::uint64_t MaxParserBytes = std::uint64_t{16} << 20;
inline constexpr std::uint64_t MaxModelBytes = std::uint64_t{2} << 30;
inline constexpr std::uint64_t MaxMetadataBytes = std::uint64_t{64} << 20;

// Warnings kept of one read: the first MaxWarnings, then one line "... and N more warnings". A
// warning quotes the file only in short excerpts, and the texts kept stay within MaxWarningBytes
// together; they count against MaxModelBytes like what the model keeps.
inline constexpr std::size_t MaxWarnings = 100;
inline constexpr std::size_t MaxWarningBytes = std::size_t{64} << 10;

struct Warning {
    int code = 0;  // an ErrorCode value saying what kind of problem it is
    std::string text;
};

// What the model read is charged against MaxModelBytes: the arrays of vertices, triangles,
// components and build items as they grow (appended one by one, so up to twice what they hold),
// the texts of names and metadata, the warnings kept, and for holding an object or a metadata
// entry (with its places in the model's lists and indexes) these amounts.
inline constexpr std::uint64_t ObjectMemoryBytes = 256;
inline constexpr std::uint64_t MetadataEntryMemoryBytes = sizeof(Metadata) + 64;
inline constexpr std::uint64_t MaxWarningsMemoryBytes =
    MaxWarnings * sizeof(Warning) + MaxWarningBytes;

// At least the memory that reading the package the writer writes for this model charges against
// MaxModelBytes (the warnings counted at their bound), so a writer can refuse a model the reader
// would refuse before it writes anything.
std::uint64_t ModelReadMemoryBytes(const Model& model);

// At least the memory that parsing the model part the writer writes for this model takes against
// MaxParserBytes. Only start tags are held whole (text is handed on in pieces as it is unpacked),
// so it follows from the start tags as the writer writes them, escaped (Writer::MeasureStartTags),
// and the size of the pieces the part is unpacked in.
std::uint64_t ModelParseMemoryBytes(const Model& model);

// The metadata text that reading the package the writer writes for this model counts against
// MaxMetadataBytes: every entry's value as it reads back (made valid UTF-8, unescaped).
std::uint64_t ModelMetadataTextBytes(const Model& model);

// The bounds of one read; the reader's constants unless set.
struct ReadBounds {
    std::uint64_t modelPartBytes = MaxModelPartBytes;
    std::uint64_t modelBytes = MaxModelBytes;
    std::uint64_t parserBytes = MaxParserBytes;
    std::uint64_t metadataBytes = MaxMetadataBytes;
};

class Reader {
public:
    // Called with progress from 0 to 1 (or -1, only asking whether to go on) at least once per
    // MiB unpacked; when it sets *abort, reading stops and ReadFromFile throws Error(Aborted).
    void SetProgressCallback(ProgressCallback callback, void* userData);
    // The bound of the model part; MaxModelPartBytes unless set. A writer and reader given the
    // same bound agree on what can be written.
    void SetMaxModelPartBytes(std::uint64_t bytes) { bounds_.modelPartBytes = bytes; }
    // The bound of the memory the model read may take; MaxModelBytes unless set. Every package
    // the writer writes for a model within ModelReadMemoryBytes of it is read.
    void SetMaxModelBytes(std::uint64_t bytes) { bounds_.modelBytes = bytes; }
    // The bound of the parser's memory; MaxParserBytes unless set. Every package the writer
    // writes for a model within ModelParseMemoryBytes of it is parsed.
    void SetMaxParserBytes(std::uint64_t bytes) { bounds_.parserBytes = bytes; }
    // The bound of the model's metadata text; MaxMetadataBytes unless set. Every package the
    // writer writes for a model within ModelMetadataTextBytes of it is read.
    void SetMaxMetadataBytes(std::uint64_t bytes) { bounds_.metadataBytes = bytes; }

    // Fills an empty model from the package at path. Throws Error on failure (the model may then
    // hold part of the file).
    void ReadFromFile(Model& model, const std::filesystem::path& path);
    // The same for a package held in memory.
    void ReadFromBuffer(Model& model, const void* bytes, std::size_t size);

    const std::vector<Warning>& Warnings() const { return warnings_; }
    // The unit the model declares when it is none of the six the format knows (millimetre is
    // assumed then), as an excerpt (Base::Excerpt); none for a known unit or none declared.
    const std::optional<std::string>& UnknownUnit() const { return unknownUnit_; }
    // What a user is told of that unit: the file (as path gives it), the unit and that the
    // numbers are read as millimetres; none for a known unit. Every way of opening a 3MF file
    // says it in these words.
    std::optional<std::string> UnknownUnitWarning(const std::filesystem::path& path) const;

private:
    ProgressCallback callback_ = nullptr;
    void* userData_ = nullptr;
    ReadBounds bounds_;
    std::vector<Warning> warnings_;
    std::optional<std::string> unknownUnit_;
};

}  // namespace ThreeMF
