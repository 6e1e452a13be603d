// Generated hostile 3MF files, one per kind of damage a reader must refuse without crashing:
// component cycles, bad and negative indices, duplicate ids, a missing or empty model part, bad
// relationships, damaged entries, nesting beyond bounds, entities that expand a billion times. Each
// comes with a piece of the text that names the reason. Model import, project opening and the
// end-to-end road share them.
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ThreeMFTest {

struct HostilePackage {
    std::filesystem::path file;
    std::string reason;  // a piece of the refusal text
};

namespace hostile {

inline std::string relationships(const std::string& target) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>)"
           R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
           R"(<Relationship Target=")" +
           target +
           R"(" Id="rel0" Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/>)"
           R"(</Relationships>)";
}

inline std::string model(const std::string& resources, const std::string& build) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><model unit="millimeter" )"
           R"(xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02"><resources>)" +
           resources + "</resources><build>" + build + "</build></model>";
}

// A tetrahedron with the given triangle list (indices into its four corners).
inline std::string tetrahedron(int id, const std::string& triangles) {
    return "<object id=\"" + std::to_string(id) +
           "\" type=\"model\"><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/>"
           "<vertex x=\"10\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"10\" z=\"0\"/>"
           "<vertex x=\"0\" y=\"0\" z=\"10\"/></vertices><triangles>" +
           triangles + "</triangles></mesh></object>";
}

inline std::string soundTriangles() {
    return R"(<triangle v1="0" v2="2" v3="1"/><triangle v1="0" v2="1" v3="3"/>)"
           R"(<triangle v1="0" v2="3" v3="2"/><triangle v1="1" v2="2" v3="3"/>)";
}

inline std::string components(int id, const std::vector<int>& members) {
    std::string text = "<object id=\"" + std::to_string(id) + "\" type=\"model\"><components>";
    for (int member : members) text += "<component objectid=\"" + std::to_string(member) + "\"/>";
    return text + "</components></object>";
}

// Writes the parts with libzip; stored parts keep their bytes as they are in the file.
inline void writePackage(const std::filesystem::path& file,
                         const std::vector<std::pair<std::string, std::string>>& parts,
                         bool stored = false) {
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("cannot create " + file.string());
    for (const auto& [name, content] : parts) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
        if (index < 0) throw std::runtime_error("cannot add " + name);
        if (stored) zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("cannot write " + file.string());
}

inline void writeModel(const std::filesystem::path& file, const std::string& modelXml,
                       bool stored = false) {
    writePackage(
        file, {{"_rels/.rels", relationships("/3D/3dmodel.model")}, {"3D/3dmodel.model", modelXml}},
        stored);
}

// Replaces the first occurrence of `from` in the file's bytes.
inline void patchBytes(const std::filesystem::path& file, const std::string& from,
                       const std::string& to) {
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t at = bytes.find(from);
    if (at == std::string::npos) throw std::runtime_error("nothing to patch in " + file.string());
    bytes.replace(at, from.size(), to);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Sets the unpacked size that the local header and the directory entry of the part announce.
inline void announceSize(const std::filesystem::path& file, const std::string& name,
                         std::uint32_t size) {
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The name follows 30 bytes after a local header's signature, 46 after a directory entry's;
    // the unpacked size lies at 22 and 24.
    const struct {
        const char* signature;
        std::size_t nameAt, sizeAt;
    } headers[] = {{"PK\x03\x04", 30, 22}, {"PK\x01\x02", 46, 24}};
    for (const auto& header : headers) {
        bool patched = false;
        for (std::size_t at = bytes.find(header.signature); at != std::string::npos;
             at = bytes.find(header.signature, at + 4))
            if (bytes.compare(at + header.nameAt, name.size(), name) == 0) {
                for (int i = 0; i < 4; ++i) bytes[at + header.sizeAt + i] = char(size >> (8 * i));
                patched = true;
            }
        if (!patched) throw std::runtime_error("no header of " + name + " in " + file.string());
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace hostile

// Writes every hostile package into folder, named after its kind with the given extension.
inline std::vector<HostilePackage> WriteHostilePackages(const std::filesystem::path& folder,
                                                        const std::string& extension = ".3mf") {
    using namespace hostile;
    std::vector<HostilePackage> packages;
    const auto add = [&](const std::string& name, const std::string& reason) {
        packages.push_back({folder / (name + extension), reason});
        return packages.back().file;
    };
    const std::string sound = tetrahedron(1, soundTriangles());

    writeModel(add("component-cycle", "contains itself through its components"),
               model(sound + components(2, {1, 2}), R"(<item objectid="2"/>)"));
    writeModel(
        add("component-cycle-of-two", "contains itself through its components"),
        model(sound + components(2, {3}) + components(3, {1, 2}), R"(<item objectid="2"/>)"));
    writeModel(add("index-beyond-vertices", "references vertex 4, but the mesh has 4 vertices"),
               model(tetrahedron(1, soundTriangles() + R"(<triangle v1="0" v2="1" v3="4"/>)"),
                     R"(<item objectid="1"/>)"));
    writeModel(
        add("negative-index", "does not have three valid vertex indices"),
        model(tetrahedron(1, R"(<triangle v1="-1" v2="1" v3="2"/>)"), R"(<item objectid="1"/>)"));
    writeModel(add("triangles-without-vertices", "references vertex 0, but the mesh has 0"),
               model(R"(<object id="1" type="model"><mesh><vertices/><triangles>)"
                     R"(<triangle v1="0" v2="1" v3="2"/></triangles></mesh></object>)",
                     R"(<item objectid="1"/>)"));
    writeModel(add("duplicate-ids", "The resource id 1 is used twice"),
               model(sound + tetrahedron(1, soundTriangles()), R"(<item objectid="1"/>)"));
    writeModel(add("missing-component-object", "references the missing object 9"),
               model(sound + components(2, {1, 9}), R"(<item objectid="2"/>)"));
    {
        std::string nested = sound;
        for (int id = 2; id <= 80; ++id) nested += components(id, {id - 1});
        writeModel(add("nested-too-deep", "levels deep"),
                   model(nested, R"(<item objectid="80"/>)"));
    }
    writePackage(add("missing-model-part", "The package has no part \"3D/3dmodel.model\""),
                 {{"_rels/.rels", relationships("/3D/3dmodel.model")}});
    writePackage(add("empty-model-part", "is not well-formed XML"),
                 {{"_rels/.rels", relationships("/3D/3dmodel.model")}, {"3D/3dmodel.model", ""}});
    writePackage(add("garbage-relationships", "is not well-formed XML"),
                 {{"_rels/.rels", "garbage <<<"},
                  {"3D/3dmodel.model", model(sound, R"(<item objectid="1"/>)")}});
    writePackage(
        add("relationship-points-elsewhere", "The package has no part \"elsewhere/x.model\""),
        {{"_rels/.rels", relationships("/elsewhere/x.model")},
         {"3D/3dmodel.model", model(sound, R"(<item objectid="1"/>)")}});
    writePackage(add("no-relationships", "The package has no part \"_rels/.rels\""),
                 {{"3D/3dmodel.model", model(sound, R"(<item objectid="1"/>)")}});
    {
        // Stored, so that one changed byte of the model changes the data but not its checksum.
        const std::filesystem::path file = add("damaged-entry-checksum", "is damaged");
        writeModel(file, model(sound, R"(<item objectid="1"/>)"), true);
        patchBytes(file, "unit=\"millimeter\"", "unit=\"millimeteR\"");
    }
    {
        // A thumbnail whose directory entry announces 10 bytes and one that announces more than
        // it holds: the checksum of the data is right, only the sizes disagree.
        struct Lie {
            const char* name;
            std::size_t holds;
            std::uint32_t announced;
            const char* reason;
        };
        for (const Lie& lie :
             {Lie{"entry-longer-than-announced", 1 << 20, 10,
                  "\"Metadata/thumbnail.png\" is damaged: it unpacks to more than the 10 bytes"},
              Lie{"entry-shorter-than-announced", 16, 4096,
                  "\"Metadata/thumbnail.png\" is damaged: it unpacks to 16 bytes, not the 4096"}}) {
            const std::filesystem::path file = add(lie.name, lie.reason);
            writePackage(file, {{"_rels/.rels", relationships("/3D/3dmodel.model")},
                                {"3D/3dmodel.model", model(sound, R"(<item objectid="1"/>)")},
                                {"Metadata/thumbnail.png", std::string(lie.holds, '\x89')}});
            announceSize(file, "Metadata/thumbnail.png", lie.announced);
        }
    }
    {
        // The local header of the model part (its name follows 30 bytes after the start) no
        // longer starts with its signature.
        const std::filesystem::path file =
            add("damaged-entry-header", "not a zip archive, or a damaged one");
        writeModel(file, model(sound, R"(<item objectid="1"/>)"));
        std::string bytes;
        {
            std::ifstream in(file, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        const std::size_t name = bytes.find("3D/3dmodel.model");
        bytes[name - 30 + 3] = '\xfa';
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    }
    // Shapes a reader that takes every mesh and component list of an object, or resolves part
    // names its own way, would read differently from ours.
    writeModel(add("mesh-and-components", "Object 1 has both a mesh and components"),
               model(R"(<object id="1" type="model"><mesh><vertices/><triangles/></mesh>)"
                     R"(<components><component objectid="1"/></components></object>)",
                     R"(<item objectid="1"/>)"));
    writeModel(add("two-component-lists", "Object 2 has more than one list of components"),
               model(sound + R"(<object id="2" type="other"><components><component objectid="1"/>)"
                             R"(</components><components><component objectid="2"/></components>)"
                             R"(</object>)",
                     R"(<item objectid="2"/>)"));
    writeModel(add("two-meshes", "Object 1 has more than one mesh"),
               model(R"(<object id="1" type="support"><mesh><vertices/><triangles/></mesh>)"
                     R"(<mesh><vertices/><triangles/></mesh></object>)",
                     R"(<item objectid="1"/>)"));
    {
        std::string twoLists = tetrahedron(1, soundTriangles());
        twoLists.insert(twoLists.find("</mesh>"),
                        R"(<triangles><triangle v1="0" v2="1" v3="99"/></triangles>)");
        writeModel(add("two-triangle-lists", "more than one list of vertices or triangles"),
                   model(twoLists, R"(<item objectid="1"/>)"));
    }
    {
        std::string twoStarts = relationships("/3D/3dmodel.model");
        twoStarts.insert(
            twoStarts.find("</Relationships>"),
            R"(<Relationship Target="/3D/other.model" Id="rel1" )"
            R"(Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/>)");
        writePackage(add("two-model-relationships", "names more than one 3D model"),
                     {{"_rels/.rels", twoStarts},
                      {"3D/3dmodel.model", model(sound, R"(<item objectid="1"/>)")},
                      {"3D/other.model", model(components(1, {1}), R"(<item objectid="1"/>)")}});
    }
    writePackage(add("escaped-target-names-two-parts", "names two parts of the package"),
                 {{"_rels/.rels", relationships("/3D/%33dmodel.model")},
                  {"3D/3dmodel.model", model(sound, R"(<item objectid="1"/>)")},
                  {"3D/%33dmodel.model", model(components(1, {1}), R"(<item objectid="1"/>)")}});
    writePackage(add("parts-differing-in-case", "holds the part \"3D/3DModel.model\" twice"),
                 {{"_rels/.rels", relationships("/3D/3dmodel.model")},
                  {"3D/3dmodel.model", model(sound, R"(<item objectid="1"/>)")},
                  {"3D/3DModel.model", model(components(1, {1}), R"(<item objectid="1"/>)")}});
    {
        // The directory and the local header of the relationships both announce 3 GiB: refused
        // from the announcement, before anything is unpacked. (The model part may hold more than
        // 4 GiB, which these headers cannot announce; its bound is tested lowered.)
        const std::filesystem::path file =
            add("relationships-part-too-large",
                "\"_rels/.rels\" unpacks to 3072 MiB, more than the 1024 MiB");
        writeModel(file, model(sound, R"(<item objectid="1"/>)"));
        announceSize(file, "_rels/.rels", 3u << 30);
    }
    {
        // A reader that trusts the package holds its textures in memory whole.
        const std::filesystem::path file =
            add("texture-part-too-large", "\"3D/Textures/t.png\" unpacks to 2048 MiB, more than");
        writePackage(file, {{"_rels/.rels", relationships("/3D/3dmodel.model")},
                            {"3D/3dmodel.model", model(sound, R"(<item objectid="1"/>)")},
                            {"3D/Textures/t.png", "\x89PNG"}});
        announceSize(file, "3D/Textures/t.png", 2u << 30);
    }
    {
        // Nine parts of 1000 MiB each: refused by what the directory announces, before any of
        // them is unpacked.
        const std::filesystem::path file =
            add("parts-announce-too-much", "The package unpacks to more than 8 GiB");
        std::vector<std::pair<std::string, std::string>> parts = {
            {"_rels/.rels", relationships("/3D/3dmodel.model")},
            {"3D/3dmodel.model", model(sound, R"(<item objectid="1"/>)")}};
        for (int i = 0; i < 9; ++i) parts.emplace_back("Metadata/" + std::to_string(i), "x");
        writePackage(file, parts);
        for (int i = 0; i < 9; ++i)
            announceSize(file, "Metadata/" + std::to_string(i), 1000u << 20);
    }
    {
        // Nine levels of ten references each: a billion copies of "lol" when expanded.
        std::string entities = "<!DOCTYPE model [<!ENTITY lol0 \"lol\">";
        for (int level = 1; level <= 9; ++level) {
            entities += "<!ENTITY lol" + std::to_string(level) + " \"";
            for (int i = 0; i < 10; ++i) entities += "&lol" + std::to_string(level - 1) + ";";
            entities += "\">";
        }
        entities += "]>";
        std::string laughs = model(sound, R"(<item objectid="1"/>)");
        laughs.insert(laughs.find("?>") + 2, entities);
        laughs.insert(laughs.find("<resources>"), "<metadata name=\"Title\">&lol9;</metadata>");
        writeModel(
            add("entity-expansion", "The part \"3D/3dmodel.model\" declares the entity \"lol0\""),
            laughs);
    }
    // Part names are C strings to the zip library: cut at the NUL, the target would name the
    // model part.
    writePackage(add("relationship-target-with-nul", "holds an escaped NUL byte (%00)"),
                 {{"_rels/.rels", relationships("/3D/3dmodel.model%00.png")},
                  {"3D/3dmodel.model", model(sound, R"(<item objectid="1"/>)")}});
    {
        const std::filesystem::path file = add("not-a-zip", "not a zip archive");
        std::ofstream(file, std::ios::binary) << "solid cube\nendsolid cube\n";
    }
    return packages;
}

}  // namespace ThreeMFTest
