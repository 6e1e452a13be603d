// Helpers for tests that need small 3MF packages: a zip of given parts written with libzip, a
// model part wrapped in the usual package, and a scratch folder that removes itself.
#pragma once

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ThreeMFTest {

// Creates or truncates the archive at path and adds one entry per pair of entry name and bytes; it
// throws std::runtime_error if the archive cannot be opened, an entry cannot be added or the file
// cannot be written.
inline void WriteZip(const std::filesystem::path& path,
                     const std::vector<std::pair<std::string, std::string>>& parts) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("cannot create test zip " + path.string());
    for (const auto& [name, content] : parts) {
        // With freep set to 0, libzip neither copies nor frees the buffer and reads it only at
        // zip_close, so each content string must stay alive until then; the caller's parts vector
        // does.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        // A name containing slashes, such as "3D/3dmodel.model", becomes an entry in a subfolder
        // of the archive.
        if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
            throw std::runtime_error("cannot add " + name);
    }
    // Entry data is read and the file is written here, so a write failure shows up only at this
    // call.
    if (zip_close(archive) != 0) throw std::runtime_error("cannot write test zip " + path.string());
}

// The target names the same part that WriteModelPackage stores under "3D/3dmodel.model"; the two
// must change together.
inline const char* RootRelationships() {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Target="/3D/3dmodel.model" Id="rel0" Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/>
</Relationships>)";
}

// Content types are declared by extension, which covers both the ".rels" part and the ".model"
// part written by WriteModelPackage.
inline const char* ContentTypes() {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="model" ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/>
</Types>)";
}

// A package whose root model part holds the given XML.
inline void WriteModelPackage(const std::filesystem::path& path, const std::string& modelXml) {
    WriteZip(path, {{"[Content_Types].xml", ContentTypes()},
                    {"_rels/.rels", RootRelationships()},
                    {"3D/3dmodel.model", modelXml}});
}

// A unit cube as mesh XML: 8 vertices, 12 outward-facing triangles.
inline std::string CubeMeshXml(float size = 1) {
    std::string s = std::to_string(size);
    std::string xml = "<mesh><vertices>";
    // The three low bits of i pick the corner: bit 0 sets x, bit 1 sets y and bit 2 sets z, so i =
    // 6 gives (0, s, s).
    for (int i = 0; i < 8; ++i)
        xml += "<vertex x=\"" + std::string(i & 1 ? s : "0") + "\" y=\"" + (i & 2 ? s : "0") +
               "\" z=\"" + (i & 4 ? s : "0") + "\"/>";
    xml += "</vertices><triangles>";
    // Each face takes two triangles. For example, {0, 2, 1} runs from (0,0,0) to (0,s,0) to
    // (s,0,0); the cross product of its edges is (0,0,-s²), which points out of the z = 0 face.
    const int t[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                          {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto& tri : t)
        xml += "<triangle v1=\"" + std::to_string(tri[0]) + "\" v2=\"" + std::to_string(tri[1]) +
               "\" v3=\"" + std::to_string(tri[2]) + "\"/>";
    return xml + "</triangles></mesh>";
}

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // If the file cannot be opened, the stream is already at its end, so the result is an empty
    // string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ScratchFolder {
public:
    ScratchFolder() {
        std::random_device random;
        // Two draws from std::random_device go into one name, so separate runs are unlikely to
        // pick the same folder.
        path_ = std::filesystem::temp_directory_path() /
                ("lumetra-3mf-" + std::to_string(random()) + std::to_string(random()));
        // The std::filesystem::create_directories overload used here throws if the folder cannot
        // be created.
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        // The error_code overload keeps remove_all from throwing out of the destructor; anything
        // left behind is ignored.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Counts only the direct entries of the folder, not their contents.
    std::size_t FileCount() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path_),
                                                      std::filesystem::directory_iterator()));
    }

private:
    std::filesystem::path path_;
};

}  // namespace ThreeMFTest
