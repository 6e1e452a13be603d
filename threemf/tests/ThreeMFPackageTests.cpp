/*
 * Checks that Writer and Reader agree on 3MF packages. Models are built in memory with AddCube and
 * BuildSampleModel, written, read back and compared by ExpectSameModel, with floats compared bit
 * for bit; written packages are also opened with lib3mf and Assimp. Other tests build zip packages
 * by hand with WriteZip or WriteModelPackage and expect the reader to refuse malformed, oversized
 * or hostile input with a set ErrorCode and a piece of message text, and hold the reader to its
 * memory, parse, metadata and model-part bounds. On the writer's side they cover aborting through
 * the progress callback, replacing the target only once the package is complete, removing what
 * killed saves left under the folder lock, and making texts valid UTF-8.
 */
#include <assimp/scene.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <assimp/Importer.hpp>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <limits>

#include "Model/COM/NMR_DLLInterfaces.h"
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include "base/FolderWriteLock.h"
#include "base/SystemInfo.h"
#include "base/tests/TestSupport.h"
#include "threemf/ThreeMFModel.h"
#include "threemf/ThreeMFReader.h"
#include "threemf/ThreeMFWriter.h"
#include "threemf/tests/ThreeMFTestFiles.h"

using namespace ThreeMF;
using namespace ThreeMFTest;

namespace {

// A namespace URI used for metadata and for a namespace prefix; the tests look metadata up by this
// URI, whatever prefix a file binds to it.
constexpr const char* ToolNamespace = "http://example.com/test/tool";

// Transform holds four rows of three: the first three are the linear part and the fourth is the
// offset, so Translation(1, 2, 3) is the identity with rows[3] = {1, 2, 3}.
Transform Translation(float x, float y, float z) {
    Transform t = Transform::Identity();
    t.rows[3] = {x, y, z};
    return t;
}

// Vertex i takes size on x when bit 0 of i is set, on y for bit 1 and on z for bit 2: vertex 6
// (binary 110) is (0, size, size) and vertex 7 is (size, size, size). Twelve triangles, two per
// face, close the cube, and ManifoldAndOrientedCheck expects IsManifoldAndOriented to accept it.
std::shared_ptr<MeshObject> AddCube(Model& model, const std::string& name, float size) {
    auto mesh = model.AddMeshObject();
    mesh->SetName(name);
    std::vector<Vertex> vertices;
    for (int i = 0; i < 8; ++i)
        vertices.push_back({i & 1 ? size : 0.f, i & 2 ? size : 0.f, i & 4 ? size : 0.f});
    // Each pair covers one face, wound outward: {0, 2, 1} runs (0,0,0), (0,s,0), (s,0,0), and the
    // cross product of its edges, (0,s,0) x (s,0,0), is (0,0,-s²), which points down and out of
    // the bottom face.
    const std::uint32_t t[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6},
                                    {0, 1, 4}, {1, 5, 4}, {2, 6, 3}, {3, 6, 7},
                                    {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    std::vector<Triangle> triangles;
    for (const auto& tri : t) triangles.push_back({{tri[0], tri[1], tri[2]}});
    // SetGeometry throws Error for an index beyond the vertices, as ManifoldAndOrientedCheck
    // shows.
    mesh->SetGeometry(std::move(vertices), std::move(triangles));
    return mesh;
}

// Two cubes, one of them in an assembly with a nested assembly, model and object metadata, and
// numbers that only survive when written in full.
void BuildSampleModel(Model& model) {
    // The model metadata holds & and <, which must be escaped, and Config holds a tab, a CR LF
    // pair and newlines. The CR survives a round trip only when it is written escaped, because an
    // XML parser turns a raw CR LF into LF. An empty namespace means the name has no prefix.
    model.Metadata().AddMetadata("", "Application", "Test & <Tool>", "xs:string", false);
    model.Metadata().AddMetadata(ToolNamespace, "Config", "{\n    \"a\": \"x\\ty\"\r\n}\n",
                                 "xs:string", false);
    // 0.1f has no exact decimal form, so it reads back bit for bit only when it is written with
    // enough digits. The objects get resource ids 1 to 4 in the order they are added (small, odd,
    // inner, outer), and the lib3mf test looks them up by those ids.
    auto small = AddCube(model, "small \"cube\"", 0.1f);
    // Preserve is true here and false elsewhere, so ExpectSameModel sees the flag carried through
    // in both states.
    small->Metadata().AddMetadata(ToolNamespace, "Ratios", "0.5; 0.25; 0.25", "xs:string", true);
    // With a size of 1e-20f, every non-zero coordinate has a large negative exponent.
    auto odd = AddCube(model, "odd", 1e-20f);
    // A value made only of spaces must come back untrimmed.
    odd->Metadata().AddMetadata(ToolNamespace, "Blank", "  ", "xs:string", false);
    auto inner = model.AddComponentsObject();
    inner->SetName("inner");
    Transform awkward;
    // Each number tests how floats are written: -0.0f keeps its sign only when written with its
    // minus, 1e-45f is the smallest subnormal float, FLT_MAX is the largest finite one, and 1/3
    // has no short decimal form. ExpectSameModel compares component transforms with memcmp, so any
    // of them coming back changed fails the test.
    awkward.rows = {{{0.1f, -0.0f, 1e-45f}, {FLT_MAX, 1.f / 3, -2.5e-7f}, {0, 0, 1}, {10, 20, 0}}};
    inner->AddComponent(*small, awkward);
    auto outer = model.AddComponentsObject();
    outer->SetName("outer");
    // This is a nested assembly: outer places inner, which places small, so a reader must resolve
    // components two levels deep. Inner is added before outer, so every object is defined before
    // the object that uses it.
    outer->AddComponent(*inner, Translation(1, 2, 3));
    outer->AddComponent(*odd, Transform::Identity());
    // There are three build items, two of them placing the same mesh, because an object may be
    // placed more than once.
    model.AddBuildItem(*outer, Translation(10, 20, 0));
    model.AddBuildItem(*small, Transform::Identity());
    model.AddBuildItem(*small, Translation(-5, 0.3f, 7));
}

// Reserving once keeps the multi-megabyte inputs that the memory tests build from being
// reallocated as they grow.
std::string Repeated(const std::string& text, std::size_t times) {
    std::string result;
    result.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) result += text;
    return result;
}

// Model metadata are matched by namespace and name, so their order may change. Objects and build
// items are matched by position, so the reader must keep the written order. Object metadata are
// compared without their type.
void ExpectSameModel(const Model& expected, const Model& actual) {
    ASSERT_EQ(expected.Metadata().Count(), actual.Metadata().Count());
    for (std::size_t i = 0; i < expected.Metadata().Count(); ++i) {
        const Metadata& e = expected.Metadata().At(i);
        const Metadata* a = actual.Metadata().FindMetadata(e.nameSpace, e.name);
        ASSERT_NE(a, nullptr) << e.name;
        EXPECT_EQ(e.value, a->value);
        EXPECT_EQ(e.type, a->type);
        EXPECT_EQ(e.preserve, a->preserve);
    }
    ASSERT_EQ(expected.Objects().size(), actual.Objects().size());
    for (std::size_t i = 0; i < expected.Objects().size(); ++i) {
        const Object& e = *expected.Objects()[i];
        const Object& a = *actual.Objects()[i];
        EXPECT_EQ(e.ResourceId(), a.ResourceId());
        EXPECT_EQ(e.Name(), a.Name());
        ASSERT_EQ(e.Kind(), a.Kind());
        ASSERT_EQ(e.Metadata().Count(), a.Metadata().Count());
        for (const Metadata& entry : e.Metadata().Entries()) {
            const Metadata* found = a.Metadata().FindMetadata(entry.nameSpace, entry.name);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(entry.value, found->value);
            EXPECT_EQ(entry.preserve, found->preserve);
        }
        if (e.Kind() == ObjectKind::Mesh) {
            const auto& em = static_cast<const MeshObject&>(e);
            const auto& am = static_cast<const MeshObject&>(a);
            EXPECT_EQ(em.Triangles(), am.Triangles());
            ASSERT_EQ(em.VertexCount(), am.VertexCount());
            // Bitwise: -0 must stay -0 and every float must come back exactly.
            EXPECT_EQ(0, std::memcmp(em.Vertices().data(), am.Vertices().data(),
                                     em.VertexCount() * sizeof(Vertex)));
        } else {
            const auto& ec = static_cast<const ComponentsObject&>(e);
            const auto& ac = static_cast<const ComponentsObject&>(a);
            ASSERT_EQ(ec.ComponentCount(), ac.ComponentCount());
            // Component transforms are compared with memcmp, so the 1e-45f and -0.0f in
            // BuildSampleModel must come back exactly.
            for (std::size_t c = 0; c < ec.ComponentCount(); ++c) {
                EXPECT_EQ(ec.GetComponent(c).objectId, ac.GetComponent(c).objectId);
                EXPECT_EQ(0, std::memcmp(&ec.GetComponent(c).transform,
                                         &ac.GetComponent(c).transform, sizeof(Transform)));
            }
        }
    }
    ASSERT_EQ(expected.BuildItems().size(), actual.BuildItems().size());
    for (std::size_t i = 0; i < expected.BuildItems().size(); ++i) {
        EXPECT_EQ(expected.BuildItems()[i].objectId, actual.BuildItems()[i].objectId);
        // Build item transforms are compared with Transform's own ==, not byte for byte.
        EXPECT_EQ(expected.BuildItems()[i].transform, actual.BuildItems()[i].transform);
    }
}

// A caller passes its own Reader when it wants to inspect the warnings or set bounds; otherwise a
// fresh reader is used and dropped.
void ReadInto(Model& model, const std::filesystem::path& path, Reader* reader = nullptr) {
    Reader own;
    (reader ? *reader : own).ReadFromFile(model, path);
}

}  // namespace

TEST(ThreeMFPackage, WrittenModelReadsBackExactly) {
    ScratchFolder folder;
    Model model;
    BuildSampleModel(model);
    // Setting a unit other than millimetre checks that the unit is written and read, and not just
    // left at what a reader assumes.
    model.SetUnit(Unit::Inch);
    Writer().WriteToFile(model, folder / "sample.3mf");

    Model back;
    Reader reader;
    reader.ReadFromFile(back, folder / "sample.3mf");
    // No warnings means the reader understands everything the writer produced.
    EXPECT_TRUE(reader.Warnings().empty());
    EXPECT_EQ(Unit::Inch, back.GetUnit());
    ExpectSameModel(model, back);

    // Only the package is left in the folder, readable like any new file.
    EXPECT_EQ(1u, folder.FileCount());
    struct stat info {};
    ASSERT_EQ(0, ::stat((folder / "sample.3mf").c_str(), &info));
    // The package is a renamed temporary. Group read permission shows it did not keep an
    // owner-only mode, which a private temporary file could have had.
    EXPECT_NE(0u, info.st_mode & S_IRGRP);
}

TEST(ThreeMFPackage, ReadsAssimpSampleBox) {
    Model model;
    // This package was made by another program. Vertex 6 holding (10, 20, 30) checks that
    // coordinates land at the index the file gives them.
    ReadInto(model, std::filesystem::path(LUMETRA_ASSIMP_MODELS_DIR) / "3MF" / "box.3mf");
    ASSERT_EQ(1u, model.Objects().size());
    auto box = model.FindMeshObject(1);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(8u, box->VertexCount());
    EXPECT_EQ(12u, box->TriangleCount());
    EXPECT_EQ((Vertex{10, 20, 30}), box->Vertices()[6]);
    EXPECT_TRUE(box->IsManifoldAndOriented());
    ASSERT_EQ(1u, model.BuildItems().size());
    // An item with no transform attribute reads as the identity.
    EXPECT_TRUE(model.BuildItems()[0].transform.IsIdentity());
}

TEST(ThreeMFPackage, Lib3mfReadsWhatWeWrite) {
    ScratchFolder folder;
    Model model;
    BuildSampleModel(model);
    Writer().WriteToFile(model, folder / "sample.3mf");

#if defined(__SANITIZE_ADDRESS__)
    // lib3mf 1.8.1 leaves a zip entry of the package open; that is not ours to report.
    __lsan::ScopedDisabler lib3mfLeaksAreNotOurs;
#endif
    // Every lib3mf call returns 0 on success. Each handle it hands out is released with
    // lib3mf_release, and each build item is released inside the loop.
    NMR::PLib3MFModel* other = nullptr;
    ASSERT_EQ(0, NMR::lib3mf_createmodel(&other));
    NMR::PLib3MFModelReader* reader = nullptr;
    ASSERT_EQ(0, NMR::lib3mf_model_queryreader(other, "3mf", &reader));
    ASSERT_EQ(0, NMR::lib3mf_reader_readfromfileutf8(reader, (folder / "sample.3mf").c_str()));

    NMR::PLib3MFModelBuildItemIterator* items = nullptr;
    ASSERT_EQ(0, NMR::lib3mf_model_getbuilditems(other, &items));
    std::vector<DWORD> itemObjects;
    std::vector<NMR::MODELTRANSFORM> itemTransforms;
    BOOL hasNext = false;
    // The iterator advances until movenext fails or reports no further item. The id and the
    // transform are copied out so the item can be released at once.
    while (NMR::lib3mf_builditemiterator_movenext(items, &hasNext) == 0 && hasNext) {
        NMR::PLib3MFModelBuildItem* item = nullptr;
        ASSERT_EQ(0, NMR::lib3mf_builditemiterator_getcurrent(items, &item));
        DWORD id = 0;
        NMR::lib3mf_builditem_getobjectresourceid(item, &id);
        NMR::MODELTRANSFORM transform;
        NMR::lib3mf_builditem_getobjecttransform(item, &transform);
        itemObjects.push_back(id);
        itemTransforms.push_back(transform);
        NMR::lib3mf_release(item);
    }
    ASSERT_EQ(model.BuildItems().size(), itemObjects.size());
    for (std::size_t i = 0; i < itemObjects.size(); ++i) {
        EXPECT_EQ(model.BuildItems()[i].objectId, itemObjects[i]);
        // lib3mf holds the matrix transposed: our rows[3][1], the y offset, is its
        // m_fFields[1][3]. For the three items that value is 20, 0 and 0.3f.
        EXPECT_EQ(model.BuildItems()[i].transform.rows[3][1], itemTransforms[i].m_fFields[1][3]);
    }

    // Ids 1 and 2 are the cubes small and odd. Vertex 7 is their (size, size, size) corner, so its
    // y is 0.1f or 1e-20f, and both are compared exactly.
    for (std::uint32_t id : {1u, 2u}) {
        NMR::PLib3MFModelMeshObject* mesh = nullptr;
        ASSERT_EQ(0, NMR::lib3mf_model_getmeshobjectbyid(other, id, &mesh));
        DWORD vertexCount = 0, triangleCount = 0;
        NMR::lib3mf_meshobject_getvertexcount(mesh, &vertexCount);
        NMR::lib3mf_meshobject_gettrianglecount(mesh, &triangleCount);
        EXPECT_EQ(8u, vertexCount);
        EXPECT_EQ(12u, triangleCount);
        NMR::MODELMESHVERTEX vertex;
        NMR::lib3mf_meshobject_getvertex(mesh, 7, &vertex);
        EXPECT_EQ(model.FindMeshObject(id)->Vertices()[7].y, vertex.m_fPosition[1]);
        NMR::lib3mf_release(mesh);
    }
    NMR::PLib3MFModelComponentsObject* outer = nullptr;
    // Id 4 is outer, which holds two components: inner and odd.
    ASSERT_EQ(0, NMR::lib3mf_model_getcomponentsobjectbyid(other, 4, &outer));
    DWORD componentCount = 0;
    NMR::lib3mf_componentsobject_getcomponentcount(outer, &componentCount);
    EXPECT_EQ(2u, componentCount);
    NMR::lib3mf_release(outer);
    NMR::lib3mf_release(items);
    NMR::lib3mf_release(reader);
    NMR::lib3mf_release(other);
}

TEST(ThreeMFPackage, AssimpReadsWhatWeWrite) {
    ScratchFolder folder;
    Model model;
    auto cube = AddCube(model, "cube", 2);
    model.AddBuildItem(*cube, Translation(10, 20, 0));
    Writer().WriteToFile(model, folder / "cube.3mf");

    Assimp::Importer importer;
    // Flag 0 asks Assimp for no post-processing, so the faces and vertices are the ones the file
    // holds.
    const aiScene* scene = importer.ReadFile((folder / "cube.3mf").string(), 0);
    ASSERT_NE(scene, nullptr) << importer.GetErrorString();
    ASSERT_EQ(1u, scene->mNumMeshes);
    EXPECT_EQ(12u, scene->mMeshes[0]->mNumFaces);
    float maxX = -1;
    for (unsigned i = 0; i < scene->mMeshes[0]->mNumVertices; ++i)
        maxX = std::max(maxX, scene->mMeshes[0]->mVertices[i].x);
    // The largest x is 2, the cube's own size: Assimp's mesh vertices do not carry the build
    // item's translation of 10.
    EXPECT_EQ(2.f, maxX);
}

TEST(ThreeMFPackage, MetadataIsFoundByNamespaceWhateverThePrefix) {
    ScratchFolder folder;
    // The core namespace is bound to the prefix m and the tool namespace to other, and the
    // object's metadata declares its own prefix x on the element itself; every one must resolve by
    // URI. "missing:Key" uses a prefix that no element declares, and requiredextensions names an
    // extension the reader does not know.
    WriteModelPackage(
        folder / "prefix.3mf",
        std::string(R"(<?xml version="1.0"?>
<m:model xmlns:m="http://schemas.microsoft.com/3dmanufacturing/core/2015/02"
         xmlns:other="http://example.com/test/tool" unit="micron" requiredextensions="q">
  <m:metadata name="other:Config" preserve="1">a &amp; b</m:metadata>
  <m:metadata name="Title">t</m:metadata>
  <m:metadata name="missing:Key">dropped</m:metadata>
  <m:resources><m:object id="7" name="o">
    <m:metadatagroup><m:metadata xmlns:x="http://example.com/test/tool" name="x:Ratios">1; 2</m:metadata></m:metadatagroup>
    )") +
            "<m:mesh><m:vertices><m:vertex x=\" 1\" y=\"+2\" z=\"3e0 \"/><m:vertex x=\"0\" y=\"0\" "
            "z=\"0\"/>"
            "<m:vertex x=\"1\" y=\"0\" z=\"0\"/></m:vertices><m:triangles><m:triangle v1=\"0\" "
            "v2=\"1\" v3=\"2\"/></m:triangles></m:mesh>" +
            R"(
  </m:object></m:resources>
  <m:build><m:item objectid="7"/></m:build>
</m:model>)");
    Model model;
    Reader reader;
    reader.ReadFromFile(model, folder / "prefix.3mf");
    const Metadata* config = model.Metadata().FindMetadata(ToolNamespace, "Config");
    ASSERT_NE(config, nullptr);
    // The value is unescaped: &amp; reads as &.
    EXPECT_EQ("a & b", config->value);
    EXPECT_TRUE(config->preserve);
    ASSERT_NE(model.Metadata().FindMetadata("", "Title"), nullptr);
    EXPECT_EQ(Unit::Micron, model.GetUnit());
    auto object = model.FindMeshObject(7);
    ASSERT_NE(object, nullptr);
    ASSERT_NE(object->Metadata().FindMetadata(ToolNamespace, "Ratios"), nullptr);
    // Leading and trailing spaces, a plus sign and an exponent are all accepted, so the first
    // vertex reads as (1, 2, 3).
    EXPECT_EQ((Vertex{1, 2, 3}), object->Vertices()[0]);
    // The undeclared prefix and the required extension are reported, not fatal.
    ASSERT_EQ(2u, reader.Warnings().size());
    EXPECT_NE(std::string::npos, reader.Warnings()[0].text.find("\"q\""));
    // The warning for the required extension, which sits on the model's start tag, comes before
    // the one for the metadata inside the model.
    EXPECT_NE(std::string::npos, reader.Warnings()[1].text.find("missing:Key"));
}

// Each case writes its parts as a zip at the same path, reads it, and expects an error code and a
// piece of the message. NotAPackage is for a file that is no package at all, NoModel for a package
// without a reachable model part, and InvalidModel for a model part that breaks the format.
TEST(ThreeMFPackage, UntrustedFilesFailWithClearMessages) {
    const std::string cube = CubeMeshXml();
    auto model = [](const std::string& resources, const std::string& build) {
        return std::string(R"(<?xml version="1.0"?><model unit="millimeter" )"
                           R"(xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02">)"
                           "<resources>") +
               resources + "</resources><build>" + build + "</build></model>";
    };
    auto mesh = [](const std::string& vertices, const std::string& triangles) {
        return "<mesh><vertices>" + vertices + "</vertices><triangles>" + triangles +
               "</triangles></mesh>";
    };
    // There are three vertices, so index 3 is one past the last and -1 is below the first.
    const std::string threeVertices =
        R"(<vertex x="0" y="0" z="0"/><vertex x="1" y="0" z="0"/><vertex x="0" y="1" z="0"/>)";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> parts;
        ErrorCode code;
        const char* message;
    };
    // In the escaped NUL case, replace swaps the six characters ".model" for ".model%00" and keeps
    // the closing quote, so the target reads "/3D/3dmodel.model%00". The short transform has 11
    // numbers, and the foreign root element has no 3MF namespace.
    const std::vector<Case> cases = {
        {"not a zip", {}, ErrorCode::NotAPackage, "not a 3MF package"},
        {"no relationships",
         {{"3D/3dmodel.model", model("", "")}},
         ErrorCode::NoModel,
         "_rels/.rels"},
        {"relationship to a missing part",
         {{"_rels/.rels", RootRelationships()}},
         ErrorCode::NoModel,
         "3D/3dmodel.model"},
        {"malformed XML",
         {{"_rels/.rels", RootRelationships()}, {"3D/3dmodel.model", "<model><resources>"}},
         ErrorCode::InvalidModel,
         "not well-formed"},
        {"index beyond the vertices",
         {{"_rels/.rels", RootRelationships()},
          {"3D/3dmodel.model",
           model("<object id=\"1\">" + mesh(threeVertices, R"(<triangle v1="0" v2="1" v3="3"/>)") +
                     "</object>",
                 "")}},
         ErrorCode::InvalidModel,
         "references vertex 3, but the mesh has 3 vertices"},
        {"negative index",
         {{"_rels/.rels", RootRelationships()},
          {"3D/3dmodel.model",
           model("<object id=\"1\">" + mesh(threeVertices, R"(<triangle v1="0" v2="-1" v3="2"/>)") +
                     "</object>",
                 "")}},
         ErrorCode::InvalidModel,
         "three valid vertex indices"},
        {"coordinate that is not a number",
         {{"_rels/.rels", RootRelationships()},
          {"3D/3dmodel.model",
           model("<object id=\"1\">" + mesh(R"(<vertex x="nan" y="0" z="0"/>)", "") + "</object>",
                 "")}},
         ErrorCode::InvalidModel,
         "three valid coordinates"},
        {"component of a missing object",
         {{"_rels/.rels", RootRelationships()},
          {"3D/3dmodel.model",
           model(R"(<object id="2"><components><component objectid="9"/></components></object>)",
                 "")}},
         ErrorCode::InvalidModel,
         "references the missing object 9"},
        {"cyclic components",
         {{"_rels/.rels", RootRelationships()},
          {"3D/3dmodel.model",
           model(
               "<object id=\"1\">" + cube +
                   R"(</object><object id="2"><components><component objectid="1"/>)"
                   R"(<component objectid="3"/></components></object>)"
                   R"(<object id="3"><components><component objectid="2"/></components></object>)",
               R"(<item objectid="3"/>)")}},
         ErrorCode::InvalidModel,
         "contains itself"},
        {"build item of a missing object",
         {{"_rels/.rels", RootRelationships()},
          {"3D/3dmodel.model",
           model("<object id=\"1\">" + cube + "</object>", R"(<item objectid="4"/>)")}},
         ErrorCode::InvalidModel,
         "missing object 4"},
        {"duplicate resource id",
         {{"_rels/.rels", RootRelationships()},
          {"3D/3dmodel.model",
           model("<object id=\"1\">" + cube + "</object><object id=\"1\">" + cube + "</object>",
                 "")}},
         ErrorCode::InvalidModel,
         "used twice"},
        {"short transform",
         {{"_rels/.rels", RootRelationships()},
          {"3D/3dmodel.model", model("<object id=\"1\">" + cube + "</object>",
                                     R"(<item objectid="1" transform="1 0 0 0 1 0 0 0 1 0 0"/>)")}},
         ErrorCode::InvalidModel,
         "not 12 numbers"},
        {"foreign root element",
         {{"_rels/.rels", RootRelationships()}, {"3D/3dmodel.model", "<model/>"}},
         ErrorCode::InvalidModel,
         "does not hold a 3MF model"},
        // The parser stops at the declaration: what follows it is never looked at.
        {"entity declaration followed by text that is not XML",
         {{"_rels/.rels", RootRelationships()},
          {"3D/3dmodel.model", "<!DOCTYPE model [<!ENTITY e \"x\">]><model>&e;<<<"}},
         ErrorCode::InvalidModel,
         "The part \"3D/3dmodel.model\" declares the entity \"e\"; entity declarations are not "
         "allowed"},
        {"entity declaration in the relationships",
         {{"_rels/.rels", "<!DOCTYPE r [<!ENTITY % p \"x\">]><Relationships/>"},
          {"3D/3dmodel.model", model("", "")}},
         ErrorCode::InvalidModel,
         "The part \"_rels/.rels\" declares the entity \"p\""},
        {"relationship target with an escaped NUL",
         {{"_rels/.rels",
           std::string(RootRelationships())
               .replace(std::string(RootRelationships()).find(".model\""), 6, ".model%00")},
          {"3D/3dmodel.model", model("<object id=\"1\">" + cube + "</object>", "")}},
         ErrorCode::NoModel,
         "The 3D model relationship's target \"3D/3dmodel.model%00\" holds an escaped NUL byte"},
    };
    ScratchFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / "case.3mf";
        // An empty part list stands for a file that is not a zip, so its text is written as it is.
        if (c.parts.empty()) {
            std::ofstream(path) << "solid cube\nendsolid cube\n";
        } else {
            WriteZip(path, c.parts);
        }
        Model model;
        try {
            ReadInto(model, path);
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(c.code, error.Code());
            EXPECT_NE(std::string::npos, std::string(error.what()).find(c.message)) << error.what();
        }
        // Every case reuses the path, so the file is removed before the next case writes its own.
        std::filesystem::remove(path);
    }
}

TEST(ThreeMFPackage, InterruptedWriteLeavesThePreviousFileUntouched) {
    ScratchFolder folder;
    const auto path = folder / "project.3mf";
    {
        Model previous;
        AddCube(previous, "previous", 1);
        Writer().WriteToFile(previous, path);
    }
    // The previous package's bytes are kept to prove that each failed write leaves them unchanged.
    const std::string before = ReadBytes(path);

    Model big;
    auto mesh = big.AddMeshObject();
    // With 300,000 vertices of varied coordinates, the model part is large enough to be reported
    // at many points, both while it is generated and while it is compressed. The triangles form a
    // strip, {i, i+1, i+2}: 299,998 of them, all in range.
    std::vector<Vertex> vertices(300000);
    for (std::size_t i = 0; i < vertices.size(); ++i)
        vertices[i] = {float(i) * 0.001f, float(i % 977) * 0.37f, float(i % 13)};
    std::vector<Triangle> triangles(vertices.size() - 2);
    for (std::uint32_t i = 0; i < triangles.size(); ++i) triangles[i] = {{i, i + 1, i + 2}};
    mesh->SetGeometry(std::move(vertices), std::move(triangles));
    big.AddBuildItem(*mesh, Transform::Identity());

    // Abort at several points: while the XML is generated, while it is compressed, and at the
    // very last report before the file would replace the target.
    struct Abort {
        double at;
        ProgressIdentifier identifier;
    };
    for (Abort abort :
         {Abort{0.1, ProgressIdentifier::Writing}, Abort{0.7, ProgressIdentifier::Compressing},
          Abort{1.0, ProgressIdentifier::Done}}) {
        SCOPED_TRACE(abort.at);
        struct State {
            Abort abort;
            bool seen = false;
        } state{abort};
        Writer writer;
        writer.SetProgressCallback(
            [](bool* stop, double progress, ProgressIdentifier identifier, void* data) {
                auto* s = static_cast<State*>(data);
                // The callback stops the write only once the chosen stage has reached the chosen
                // progress. Seen proves the write reached that point, so the Aborted error came
                // from this stop.
                if (identifier == s->abort.identifier && progress >= s->abort.at) {
                    s->seen = true;
                    *stop = true;
                }
            },
            &state);
        try {
            writer.WriteToFile(big, path);
            ADD_FAILURE() << "the write was not aborted";
        } catch (const Error& error) {
            EXPECT_EQ(ErrorCode::Aborted, error.Code());
        }
        EXPECT_TRUE(state.seen);
        // After every abort the target still holds the previous bytes, and no temporary is left
        // beside it.
        EXPECT_EQ(before, ReadBytes(path));
        EXPECT_EQ(1u, folder.FileCount());
    }

    // A model that cannot be written fails before anything is touched.
    Model broken;
    auto components = broken.AddComponentsObject();
    // A components object that contains itself is refused, and so is a cube whose size is NaN,
    // which makes every coordinate that would equal the size NaN. In both cases the target keeps
    // its bytes and the folder keeps its one file.
    components->AddComponent(*components, Transform::Identity());
    EXPECT_THROW(Writer().WriteToFile(broken, path), Error);
    Model notFinite;
    auto nan = AddCube(notFinite, "nan", std::numeric_limits<float>::quiet_NaN());
    EXPECT_THROW(Writer().WriteToFile(notFinite, path), Error);
    EXPECT_EQ(before, ReadBytes(path));
    EXPECT_EQ(1u, folder.FileCount());

    // A folder that does not exist is a write failure with the path in its message.
    try {
        // The parent folder does not exist, and the message must carry the path so the user sees
        // where the write failed.
        Writer().WriteToFile(big, folder / "missing" / "x.3mf");
        ADD_FAILURE();
    } catch (const Error& error) {
        EXPECT_EQ(ErrorCode::WriteFailed, error.Code());
        EXPECT_NE(std::string::npos, std::string(error.what()).find("missing"));
    }
}

// What a killed save leaves beside the project (its temporary package, and the archive library's
// own temporary beside that) is removed by the next save into the folder, once no other save
// writes there. Nothing else is: backups and copies named like temporaries, other programs'
// temporaries and those of earlier versions, which nothing proves to be the program's.
TEST(ThreeMFPackage, TemporariesOfKilledSavesAreRemovedByTheNextSave) {
    ScratchFolder folder;
    const auto path = folder / "part.3mf";
    Model model;
    AddCube(model, "cube", 1);
    // These are what a killed save leaves: its temporary, and the archive library's temporary
    // beside it, which is the same name followed by a dot and six characters.
    const std::vector<std::string> leftBehind = {".lumetra-saving-aB3dE6",
                                                 ".lumetra-saving-aB3dE6.x9y8z7"};
    // Each name here misses that pattern: it is built from the target's name, has no leading dot,
    // or has a suffix one character short. None may be removed.
    const std::vector<std::string> others = {
        ".part.3mf.backup",        ".part.3mf.v2copy",
        ".part.3mf.old001",        ".part.3mf.q8R2kT",
        ".part.3mf.aB3dE6.x9y8z7", ".lumetra-saving-aB3dE",
        "part.3mf.aB3dE6",         ".lumetra-saving-aB3dE6.x9y8z"};
    for (const std::string& name : leftBehind) std::ofstream(folder / name) << "half";
    for (const std::string& name : others) std::ofstream(folder / name) << "other";
    // names() lists the folder sorted, so it equals the sorted expectations whatever order the
    // directory returns.
    const auto names = [&] {
        std::vector<std::string> list;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            list.push_back(entry.path().filename().string());
        std::sort(list.begin(), list.end());
        return list;
    };
    // Kept is what must remain after clean-up: the other files and the package. All adds the
    // left-behind temporaries, which must remain while another save holds the folder.
    std::vector<std::string> kept = others;
    kept.push_back("part.3mf");
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> all = kept;
    all.insert(all.end(), leftBehind.begin(), leftBehind.end());
    std::sort(all.begin(), all.end());
    {
        // Another save writing into the folder meanwhile.
        const TestSupport::FolderLockHeld live(folder.Path(), LOCK_SH);
        // With the shared lock held, the save still completes but removes nothing, because another
        // save may still be writing there.
        Writer().WriteToFile(model, path);
        EXPECT_EQ(names(), all);
    }
    // Once the lock is gone, the next save removes both left-behind files and leaves every other
    // name and its contents alone.
    Writer().WriteToFile(model, path);
    EXPECT_EQ(names(), kept);
    for (const std::string& name : others) EXPECT_EQ("other", ReadBytes(folder / name)) << name;
}

// While another program keeps the folder locked (flock -x), a save waits a bounded time and then
// writes without the lock, leaving what killed saves left for a later one.
TEST(ThreeMFPackage, ASaveIntoAFolderAnotherProgramKeepsLockedIsWrittenWithoutTheCleanUp) {
    ScratchFolder folder;
    const auto path = folder / "locked.3mf";
    const auto leftBehind = folder / ".lumetra-saving-aB3dE6";
    std::ofstream(leftBehind) << "half";
    Model model;
    AddCube(model, "cube", 1);
    TestSupport::FolderLockHeld foreign(folder.Path(), LOCK_EX);
    auto saving = std::async(std::launch::async, [&] {
        Writer writer;
        // The wait for the folder lock is bounded at 20 ms. After that the save writes without the
        // lock, and therefore without clean-up.
        writer.SetFolderLockWait(std::chrono::milliseconds(20));
        writer.WriteToFile(model, path);
    });
    // Only a guard against hanging for good: the save ends long before.
    if (saving.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        // The future from std::async waits for its task when it is destroyed, so the lock is
        // released first to let a hanging save finish rather than block the test.
        foreign.Release();
        saving.wait();
        FAIL() << "the save waited until the other program let go of the folder";
    }
    foreign.Release();
    ASSERT_NO_THROW(saving.get());
    Model back;
    ReadInto(back, path);
    EXPECT_EQ(1u, back.Objects().size());
    // The left-behind temporary survives, because clean-up needs the lock this save never got.
    EXPECT_EQ("half", ReadBytes(leftBehind));
}

// The writer and the reader share the bound of the model part: a package written within it opens
// with it, and a model whose part would pass it is not written at all, so no file is left that
// cannot be read again. Tested with the bound lowered to the size of a small model's part.
TEST(ThreeMFPackage, TheModelPartBoundIsOneForWriterAndReader) {
    Model model;
    BuildSampleModel(model);
    // This is the exact length of the model part's XML, which is what the bound is compared with.
    const std::uint64_t partBytes = Writer::ModelXml(model).size();
    ScratchFolder folder;
    struct Case {
        const char* what;
        std::uint64_t bound;
        bool previous;  // a file is at the target before
        bool written;
    };
    // With the bound exactly at the part's size, the model is written. With one byte less it is
    // refused, both over a previous file and over no file.
    for (const Case& c : {Case{"at the bound", partBytes, true, true},
                          Case{"a byte beyond, over a previous file", partBytes - 1, true, false},
                          Case{"a byte beyond, no previous file", partBytes - 1, false, false}}) {
        SCOPED_TRACE(c.what);
        const auto path = folder / "bounded.3mf";
        std::filesystem::remove(path);
        if (c.previous) std::ofstream(path) << "previous";
        Writer writer;
        writer.SetMaxModelPartBytes(c.bound);
        if (!c.written) {
            try {
                writer.WriteToFile(model, path);
                ADD_FAILURE() << "written";
            } catch (const Error& error) {
                EXPECT_EQ(ErrorCode::InvalidParam, error.Code());
                EXPECT_NE(std::string::npos,
                          std::string(error.what())
                              .find("more than the " + Base::FormatMemorySize(double(c.bound)) +
                                    " a model part may hold"))
                    << error.what();
            }
            // On refusal the previous file stays with its bytes, and without one no file is
            // created. FileCount shows that no temporary remains either.
            EXPECT_EQ(c.previous, std::filesystem::exists(path));
            if (c.previous) {
                EXPECT_EQ("previous", ReadBytes(path));
            }
            EXPECT_EQ(c.previous ? 1u : 0u, folder.FileCount());
            continue;
        }
        writer.WriteToFile(model, path);
        Model back;
        Reader reader;
        reader.SetMaxModelPartBytes(c.bound);
        reader.ReadFromFile(back, path);
        ExpectSameModel(model, back);
        // A reader with a lower bound refuses the part by the size it announces.
        Model refused;
        Reader lower;
        // A reader whose bound is one byte lower refuses the part from the size its zip entry
        // announces, reports NotAPackage, and names that size, which equals the length of
        // ModelXml.
        lower.SetMaxModelPartBytes(c.bound - 1);
        try {
            lower.ReadFromFile(refused, path);
            ADD_FAILURE() << "read";
        } catch (const Error& error) {
            EXPECT_EQ(ErrorCode::NotAPackage, error.Code());
            EXPECT_NE(std::string::npos,
                      std::string(error.what())
                          .find("\"3D/3dmodel.model\" unpacks to " + std::to_string(partBytes) +
                                " bytes, more than the " + std::to_string(c.bound - 1) +
                                " bytes a model part may hold"))
                << error.what();
        }
    }
}

// The bound of the model part is derived from the writer's longest elements: a vertex of three
// numbers written with the most characters any float takes, and a triangle of indices with the
// most digits any index has.
TEST(ThreeMFPackage, TheModelPartBoundCoversTheWritersLongestElements) {
    // Nine significant digits, a sign and a two-digit negative exponent: 15 characters.
    const float longest = -1.00034845e-36f;
    Model model;
    auto mesh = model.AddMeshObject();
    // The first vertex holds the longest float three times, which gives the longest vertex element
    // the writer can produce.
    mesh->SetGeometry({{longest, longest, longest}, {longest, 0, 0}, {0, longest, 0}},
                      {Triangle{{0, 1, 2}}});
    const std::string xml = Writer::ModelXml(model);
    const auto lineOf = [&](const std::string& start) {
        // lineOf returns the whole text line holding start, newline included: from the character
        // after the preceding newline up to the next newline. It relies on the writer putting each
        // vertex and each triangle on a line of its own.
        const std::size_t begin = xml.rfind('\n', xml.find(start)) + 1;
        return xml.substr(begin, xml.find('\n', begin) + 1 - begin);
    };
    const std::string vertex = lineOf("<vertex");
    // The float is written with all 15 characters: the sign, nine digits, the point and "e-36" (1
    // + 9 + 1 + 4).
    EXPECT_NE(std::string::npos, vertex.find("\"-1.00034845e-36\""));
    EXPECT_LE(vertex.size(), MaxBytesPerModelVertex) << vertex;
    // Each index here has one digit; an index below MaxVertexCount has at most ten.
    const std::string triangle = lineOf("<triangle");
    // The triangle here has one-digit indices. Each of its three indices could instead take as
    // many digits as MaxVertexCount - 1 has, so the extra digits times three are added before
    // comparing with three vertex budgets.
    const std::size_t widest =
        triangle.size() + 3 * (std::to_string(MaxVertexCount - 1).size() - 1);
    EXPECT_LE(widest, 3 * MaxBytesPerModelVertex) << triangle;
}

// The estimate of what reading a written model takes is never below what the reader charges
// against its bound of the model's memory. It mirrors the reader's charging, so for a model read
// without warnings it is that charge exactly plus the warnings' share: a reader held to it less
// that share reads the package, one held to a byte less refuses.
TEST(ThreeMFPackage, TheReadMemoryEstimateCoversWhatReadingTakes) {
    struct Case {
        const char* what;
        std::function<void(Model&)> build;
    };
    // The second case has 1025 vertices with a triangle reaching index 1024, the last one, plus
    // five components and three build items. The third uses bytes that are not valid UTF-8, each
    // taking two or three bytes once made valid, including 3000 of them in the title.
    const std::vector<Case> cases = {
        {"the sample: metadata, names to escape, assemblies", BuildSampleModel},
        {"arrays that grow past what they hold",
         [](Model& model) {
             auto mesh = model.AddMeshObject();
             std::vector<Vertex> vertices(1025, Vertex{1, 2, 3});
             mesh->SetGeometry(std::move(vertices),
                               {Triangle{{0, 1, 2}}, Triangle{{2, 3, 1024}}, Triangle{{4, 5, 6}}});
             auto assembly = model.AddComponentsObject();
             for (int i = 0; i < 5; ++i) assembly->AddComponent(*mesh, Translation(i, 0, 0));
             for (int i = 0; i < 3; ++i) model.AddBuildItem(*assembly, Translation(0, i, 0));
         }},
        {"texts that grow when made valid",
         [](Model& model) {
             auto cube = AddCube(model, "caf\xE9 \x01", 1);
             cube->Metadata().AddMetadata("urn:x-\xE9", "n\xE9", "\xE9\xE8\t<&>", "", false);
             model.Metadata().AddMetadata("", "Title", std::string(3000, '\xFF'), "t\xE9", true);
             model.AddBuildItem(*cube, Transform::Identity());
         }},
    };
    ScratchFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model model;
        c.build(model);
        const std::uint64_t estimate = ModelReadMemoryBytes(model);
        // The estimate includes the share the reader allows for warnings. Subtracting it leaves
        // what the reader charges for a read with no warnings.
        ASSERT_GT(estimate, MaxWarningsMemoryBytes);
        const std::uint64_t charged = estimate - MaxWarningsMemoryBytes;
        const auto path = folder / "estimated.3mf";
        Writer().WriteToFile(model, path);
        Reader reader;
        // Held to exactly the charge, the read succeeds. Held to one byte less, below, it refuses
        // with OutOfMemory. Together these show the estimate is exact, not just large enough.
        reader.SetMaxModelBytes(charged);
        Model back;
        ASSERT_NO_THROW(reader.ReadFromFile(back, path));
        EXPECT_EQ(model.Objects().size(), back.Objects().size());
        EXPECT_TRUE(reader.Warnings().empty());

        Reader lower;
        lower.SetMaxModelBytes(charged - 1);
        Model refused;
        try {
            lower.ReadFromFile(refused, path);
            ADD_FAILURE() << "read";
        } catch (const Error& error) {
            EXPECT_EQ(ErrorCode::OutOfMemory, error.Code());
            EXPECT_NE(std::string::npos,
                      std::string(error.what())
                          .find("The model needs more than the " + std::to_string(charged - 1) +
                                " bytes of memory a model may take"))
                << error.what();
        }
    }
}

// The estimate of what parsing a written model part takes is never below it: a reader held to
// it parses the package. Start tags are measured as written: a quote takes six bytes there. The
// parser holds a start tag whole, so it is measured where a piece of the unpacked part ends inside
// it as well (behind metadata text of different lengths).
TEST(ThreeMFPackage, TheParseMemoryEstimateCoversWhatParsingTakes) {
    // named builds a model with one cube called name, placed once. When textBefore is non-zero, a
    // Description of that many letters comes first and shifts where the object's start tag falls
    // in the unpacked part.
    const auto named = [](std::string name, std::size_t textBefore) {
        return [name = std::move(name), textBefore](Model& model) {
            if (textBefore > 0)
                model.Metadata().AddMetadata("", "Description", std::string(textBefore, 'p'), "",
                                             false);
            model.AddBuildItem(*AddCube(model, name, 1), Transform::Identity());
        };
    };
    struct Case {
        const char* what;
        std::function<void(Model&)> build;
        // This is the expected longest start tag: the object tag with an empty name plus the name
        // as escaped. For example, 500,000 quotes take 6 bytes each as &quot;, 3,000,000 bytes in
        // all.
        std::uint64_t longestTag = 0;  // checked when not 0
    };
    const std::string objectTag = "<object id=\"1\" type=\"model\" name=\"\">";
    const std::vector<Case> cases = {
        {"a name of 3 MB of letters", named(std::string(3'000'000, 'x'), 0),
         objectTag.size() + 3'000'000},
        {"a name of 500,000 quotes", named(std::string(500'000, '"'), 0),
         objectTag.size() + 6 * 500'000},
        {"the quotes behind 300 kB of text", named(std::string(500'000, '"'), 300'000)},
        {"the quotes behind 1 MB of text", named(std::string(500'000, '"'), 1'048'000)},
        {"a name of 2 MB of letters, escapes and bytes made valid",
         named(Repeated("a<&>\t\xFF", 2'000'000 / 6), 700'000)},
        {"a metadata name and type of 1 MB each",
         [](Model& model) {
             // Each of the 1,000,000 '&' characters in the type is written as "&amp;", five bytes.
             model.Metadata().AddMetadata(ToolNamespace, std::string(1'000'000, 'n'), "v",
                                          std::string(1'000'000, '&'), true);
         }},
        {"20,000 namespaces on the model's start tag",
         [](Model& model) {
             // Each of the 20,000 namespaces gets a prefix and a metadata entry that uses it, so
             // the model's start tag carries 20,000 declarations.
             for (int i = 0; i < 20'000; ++i) {
                 const std::string uri = "u" + std::to_string(i);
                 model.SetNamespacePrefix(uri, "a" + std::to_string(i));
                 model.Metadata().AddMetadata(uri, "n", "", "", false);
             }
         }},
    };
    ScratchFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model model;
        c.build(model);
        if (c.longestTag > 0) {
            std::uint64_t longest = 0;
            // MeasureStartTags reports every start tag whose length depends on the model. Only the
            // longest is kept, and the attribute count is ignored.
            Writer::MeasureStartTags(model, [&](std::uint64_t bytes, std::uint64_t) {
                longest = std::max(longest, bytes);
            });
            EXPECT_EQ(c.longestTag, longest);
        }
        const auto path = folder / "estimated.3mf";
        Writer().WriteToFile(model, path);
        Reader reader;
        // ModelParseMemoryBytes becomes the parser's bound. Reading must succeed, which shows the
        // estimate is not below what parsing takes.
        reader.SetMaxParserBytes(ModelParseMemoryBytes(model));
        Model back;
        ASSERT_NO_THROW(reader.ReadFromFile(back, path));
        EXPECT_EQ(model.Objects().size(), back.Objects().size());
    }
}

// The metadata text is counted as the reader counts it: values as they read back, made valid
// UTF-8 and unescaped, model and object metadata together. A reader held to that count reads the
// package, one held to a byte less refuses it.
TEST(ThreeMFPackage, TheMetadataTextCountIsWhatReadingCounts) {
    Model model;
    BuildSampleModel(model);
    // This adds 3000 bytes that grow when made valid, plus characters that are escaped in the
    // file. The count takes the value as it reads back, unescaped, not as it is written.
    model.Metadata().AddMetadata("", "Title", std::string(3000, '\xFF') + "<&>\"\n", "t", true);
    const std::uint64_t count = ModelMetadataTextBytes(model);
    ScratchFolder folder;
    const auto path = folder / "metadata.3mf";
    Writer().WriteToFile(model, path);

    Reader reader;
    reader.SetMaxMetadataBytes(count);
    Model back;
    ASSERT_NO_THROW(reader.ReadFromFile(back, path));
    EXPECT_EQ(model.Metadata().Count(), back.Metadata().Count());

    Reader lower;
    // One byte less than the count refuses with OutOfMemory and names that bound, so the count is
    // exact.
    lower.SetMaxMetadataBytes(count - 1);
    Model refused;
    try {
        lower.ReadFromFile(refused, path);
        ADD_FAILURE() << "read";
    } catch (const Error& error) {
        EXPECT_EQ(ErrorCode::OutOfMemory, error.Code());
        EXPECT_NE(std::string::npos,
                  std::string(error.what())
                      .find("The model's metadata hold more than the " + std::to_string(count - 1) +
                            " bytes of text a model may have"))
            << error.what();
    }
}

TEST(ThreeMFPackage, ManifoldAndOrientedCheck) {
    Model model;
    auto closed = AddCube(model, "closed", 1);
    EXPECT_TRUE(closed->IsManifoldAndOriented());

    // variant adds a fresh cube, edits its triangle list, and reports whether it still passes.
    // Each variant is a new object, so the closed cube stays as it was.
    auto variant = [&](auto edit) {
        auto mesh = AddCube(model, "variant", 1);
        std::vector<Vertex> vertices = mesh->Vertices();
        std::vector<Triangle> triangles = mesh->Triangles();
        edit(triangles);
        mesh->SetGeometry(std::move(vertices), std::move(triangles));
        return mesh->IsManifoldAndOriented();
    };
    EXPECT_FALSE(variant([](auto& t) { t.pop_back(); }));                                 // open
    // Swapping two indices reverses one triangle, so each of its edges runs the same way as in its
    // neighbour. A doubled triangle puts three triangles on each of its edges.
    EXPECT_FALSE(variant([](auto& t) { std::swap(t[0].indices[1], t[0].indices[2]); }));  // flipped
    EXPECT_FALSE(variant([](auto& t) { t.push_back(t[0]); }));                            // doubled
    EXPECT_FALSE(variant([](auto& t) { t[0].indices[1] = t[0].indices[0]; }));  // degenerate

    // One vertex with index 1 is out of range, so SetGeometry throws.
    EXPECT_THROW(closed->SetGeometry({{0, 0, 0}}, {{{0, 0, 1}}}), Error);
}

TEST(ThreeMFPackage, DeclaredPartSizesAreNotTrusted) {
    // A model part whose directory entry claims almost 4 GiB: reading must neither allocate that
    // much up front nor accept the part.
    ScratchFolder folder;
    const auto path = folder / "liar.3mf";
    WriteModelPackage(path,
                      std::string(R"(<?xml version="1.0"?><model unit="millimeter" )") +
                          R"(xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02">)"
                          "<resources/><build/></model>");
    std::string bytes = ReadBytes(path);
    const std::string name = "3D/3dmodel.model";
    // The central directory header of the model part: signature, then its name at offset 46.
    std::size_t header = std::string::npos;
    // The loop keeps the last central directory entry named after the model part. Offset 24 of
    // such an entry holds the unpacked size.
    for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos;
         at = bytes.find("PK\x01\x02", at + 4))
        if (bytes.compare(at + 46, name.size(), name) == 0) header = at;
    ASSERT_NE(std::string::npos, header);
    const std::uint32_t claimed = 0xFFFFFFF0u;
    // The announced size becomes 0xFFFFFFF0, just under 4 GiB, while the data stay small. The
    // reader must refuse with NotAPackage.
    std::memcpy(&bytes[header + 24], &claimed, 4);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    Model model;
    try {
        ReadInto(model, path);
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(ErrorCode::NotAPackage, error.Code()) << error.what();
    }
}

namespace {

// How far the resident memory rises above what is held when read starts, in MiB (the high-water
// mark is reset through /proc/self/clear_refs); negative when the system cannot tell.
double PeakRiseMiB(const std::function<void()>& read) {
    const auto statusMiB = [](const std::string& key) {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024;
        return -1.0;
    };
    std::ofstream clear("/proc/self/clear_refs");
    // Writing "5" to /proc/self/clear_refs resets VmHWM to the current resident size. Where that
    // file cannot be written, the function returns -1.
    if (!(clear << "5" << std::flush)) return -1;
    const double before = statusMiB("VmRSS:");
    read();
    const double peak = statusMiB("VmHWM:");
    // The result is negative when either value could not be read, which callers take as the system
    // being unable to tell.
    return before < 0 || peak < 0 ? -1 : peak - before;
}

// head goes between the model's start tag and resources, and tail goes after build.
std::string CubeModel(const std::string& head, const std::string& tail = "") {
    return std::string(R"(<?xml version="1.0"?><model unit="millimeter" )") +
           R"(xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02">)" + head +
           R"(<resources><object id="1">)" + CubeMeshXml() +
           R"(</object></resources><build><item objectid="1"/></build>)" + tail + "</model>";
}

}  // namespace

// Parts that unpack to much more than their package are parsed as they are unpacked, and only
// what the model holds is kept: elements the reader does not use cost no memory, and a part that
// would need more than the bounds is refused with the bound it passed.
TEST(ThreeMFPackage, ReadingMemoryIsBounded) {
    struct Case {
        const char* name;
        std::string relationships;
        std::string model;
        const char* refusal;  // null: the package reads
    };
    std::vector<Case> cases;
    // 4 << 20 is 4,194,304 empty elements, 16 MiB of text. The reader must parse them as they are
    // unpacked and keep none of them.
    cases.push_back({"4 million unknown elements in the model", RootRelationships(),
                     CubeModel(Repeated("<a/>", 4 << 20)), nullptr});
    {
        std::string relationships = RootRelationships();
        relationships.insert(relationships.find("</Relationships>"), Repeated("<a/>", 4 << 20));
        cases.push_back({"4 million unknown elements in the relationships", relationships,
                         CubeModel(""), nullptr});
    }
    // 20 << 20 makes one attribute of 20 MiB, beyond the 16 MiB parse bound the message names.
    cases.push_back({"an attribute of 20 MiB", RootRelationships(),
                     CubeModel("<a b=\"" + std::string(20 << 20, 'x') + "\"/>"),
                     "needs more than the 16 MiB its parsing may take at line 1"});
    // 2 << 20 nested elements pass the parse bound through depth alone, though each tag is only
    // three bytes.
    cases.push_back({"unknown elements nested 2 million deep", RootRelationships(),
                     CubeModel(Repeated("<a>", 2 << 20) + Repeated("</a>", 2 << 20)),
                     "needs more than the 16 MiB its parsing may take"});
    // 65 << 20 bytes of text is 1 MiB past the 64 MiB metadata bound, and the refusal names the
    // entry.
    cases.push_back(
        {"metadata text beyond its bound", RootRelationships(),
         CubeModel("<metadata name=\"Description\">" + std::string(65 << 20, 'x') + "</metadata>"),
         "The model's metadata hold more than the 64 MiB of text a model may have (metadata "
         "\"Description\""});

    ScratchFolder folder;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / "case.3mf";
        WriteZip(path, {{"_rels/.rels", c.relationships}, {"3D/3dmodel.model", c.model}});
        // The inputs, tens of MiB, are freed once they are in the zip, so they are not held while
        // the rise is measured.
        c.model = c.relationships = {};
        Model model;
        std::string refusal;
        const double rise = PeakRiseMiB([&] {
            try {
                ReadInto(model, path);
            } catch (const Error& error) {
                EXPECT_EQ(ErrorCode::OutOfMemory, error.Code()) << error.what();
                refusal = error.what();
            }
        });
        if (c.refusal) {
            EXPECT_NE(std::string::npos, refusal.find(c.refusal)) << refusal;
            // The refusal must come from the bound, not from the parser failing on the text.
            EXPECT_EQ(std::string::npos, refusal.find("well-formed")) << refusal;
        } else {
            EXPECT_EQ("", refusal);
            EXPECT_EQ(1u, model.BuildItems().size());
            // What the unknown elements would take as a tree of nodes is several hundred MiB.
            if (rise >= 0) {
                // This is checked only where /proc lets the rise be measured.
                EXPECT_LT(rise, 64) << "MiB";
            }
        }
    }
}

// Many metadata entries and build items take time in proportion to their number, and a read can
// be stopped at any point of a long part.
TEST(ThreeMFPackage, ReadingTimeIsLinearAndCanBeStopped) {
    // There are 200,000 metadata entries and as many build items. A read that compared each entry
    // with every other would take about 2 × 10^10 comparisons.
    constexpr int Count = 200'000;
    std::string head;
    for (int i = 0; i < Count; ++i)
        head += "<metadata name=\"entry" + std::to_string(i) + "\">" + std::to_string(i) +
                "</metadata>";
    ScratchFolder folder;
    const auto path = folder / "many.3mf";
    std::string modelXml = CubeModel(head);
    // The items are inserted just after "<build>" (seven characters), before the build's own item,
    // so there are Count + 1 items in all.
    modelXml.insert(modelXml.find("<build>") + 7, Repeated("<item objectid=\"1\"/>", Count));
    WriteModelPackage(path, modelXml);
    {
        Model model;
        const auto start = std::chrono::steady_clock::now();
        ReadInto(model, path);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(std::size_t(Count), model.Metadata().Count());
        EXPECT_EQ(std::size_t(Count) + 1, model.BuildItems().size());
        ASSERT_NE(nullptr, model.Metadata().FindMetadata("", "entry12345"));
        EXPECT_EQ("12345", model.Metadata().FindMetadata("", "entry12345")->value);
        // Far more than a linear read takes, even under the sanitizers; far less than a read
        // that compares every entry with every other.
        EXPECT_LT(seconds, 30);
    }

    // Stopped halfway through the model part: the read ends there.
    struct Seen {
        double stoppedAt = -1;
        int callsAfterStop = 0;
    } seen;
    Reader reader;
    reader.SetProgressCallback(
        [](bool* abort, double progress, ProgressIdentifier, void* data) {
            auto& seen = *static_cast<Seen*>(data);
            if (seen.stoppedAt >= 0) ++seen.callsAfterStop;
            if (progress >= 0.3 && seen.stoppedAt < 0) seen.stoppedAt = progress;
            *abort = seen.stoppedAt >= 0;
        },
        &seen);
    Model model;
    try {
        reader.ReadFromFile(model, path);
        ADD_FAILURE() << "the read was not stopped";
    } catch (const Error& error) {
        EXPECT_EQ(ErrorCode::Aborted, error.Code());
    }
    // The stop comes while the metadata, which fill the first part of the model, are still being
    // read. The result is fewer entries than were written and no build item.
    EXPECT_LT(seen.stoppedAt, 0.9);
    EXPECT_EQ(0, seen.callsAfterStop);
    EXPECT_LT(model.Metadata().Count(), std::size_t(Count));
    EXPECT_TRUE(model.BuildItems().empty());
}

// Text copied from the file into a message is cut to a short excerpt, and warnings are bounded
// in number and in size: a few KiB of package cannot make megabytes of messages for the log and
// the job's card.
TEST(ThreeMFPackage, MessagesQuoteOnlyExcerptsOfTheFile) {
    // These are 3 << 20 sevens and 1 << 20 letters, texts far longer than any message may quote.
    const std::string huge(3 << 20, '7');
    const std::string longName(1 << 20, 'n');
    const auto withBuild = [](const std::string& build, const std::string& resources = "") {
        return std::string(R"(<?xml version="1.0"?><model unit="millimeter" )") +
               R"(xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02">)" +
               R"(<resources><object id="1">)" + CubeMeshXml() + "</object>" + resources +
               "</resources><build>" + build + "</build></model>";
    };
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> parts;
        const char* reason;       // in the failure, or else in a warning
        const char* lastWarning;  // null: not checked
    };
    std::vector<Case> cases;
    // The transform of 3 MiB of sevens may appear in the message only as an excerpt beginning
    // "777".
    cases.push_back(
        {"build item transform of 3 MiB",
         {{"_rels/.rels", RootRelationships()},
          {"3D/3dmodel.model", withBuild("<item objectid=\"1\" transform=\"" + huge + "\"/>")}},
         "The transform of a build item is not 12 numbers: \"777",
         nullptr});
    cases.push_back(
        {"component transform of 3 MiB",
         {{"_rels/.rels", RootRelationships()},
          {"3D/3dmodel.model",
           withBuild("", "<object id=\"2\"><components><component objectid=\"1\" transform=\"1 " +
                             huge + "\"/></components></object>")}},
         "The transform of a component of object 2 is not 12 numbers",
         nullptr});
    cases.push_back({"object id of 3 MiB",
                     {{"_rels/.rels", RootRelationships()},
                      {"3D/3dmodel.model", withBuild("<item objectid=\"x" + huge + "\"/>")}},
                     "A build item has no valid objectid: \"x777",
                     nullptr});
    {
        std::string metadata;
        // There are 40 names of 1 MiB each, and every warning about them must quote only an
        // excerpt.
        for (int i = 0; i < 40; ++i)
            metadata += "<metadata name=\"q" + std::to_string(i) + longName + ":Key\">v</metadata>";
        cases.push_back(
            {"40 metadata names of 1 MiB with undeclared prefixes",
             {{"_rels/.rels", RootRelationships()}, {"3D/3dmodel.model", CubeModel(metadata)}},
             "uses an undeclared namespace prefix; ignored",
             nullptr});
    }
    cases.push_back({"metadata name of 1 MiB holding colons",
                     {{"_rels/.rels", RootRelationships()},
                      {"3D/3dmodel.model", CubeModel("<metadata xmlns:a=\"urn:a\" name=\"a:" +
                                                     longName + ":b\">v</metadata>")}},
                     "Invalid metadata name \"nnn",
                     nullptr});
    // The model's start tag is rebuilt with both attributes 1 MiB long, taking CubeModel's text
    // from "xmlns=" on. The unknown unit then leads to millimetre being assumed.
    cases.push_back({"unit and required extensions of 1 MiB",
                     {{"_rels/.rels", RootRelationships()},
                      {"3D/3dmodel.model", std::string(R"(<model unit=")") + longName +
                                               R"(" requiredextensions=")" + longName + "\" " +
                                               CubeModel("").substr(CubeModel("").find("xmlns="))}},
                     "millimetre is assumed",
                     nullptr});
    {
        std::string metadata;
        // With 5,000 warnings, the reason names q99, the hundredth entry, and the last warning
        // counts the 4,900 that were not kept.
        for (int i = 0; i < 5000; ++i)
            metadata += "<metadata name=\"q" + std::to_string(i) + ":Key\">v</metadata>";
        cases.push_back(
            {"5000 warnings",
             {{"_rels/.rels", RootRelationships()}, {"3D/3dmodel.model", CubeModel(metadata)}},
             "\"q99:Key\" uses an undeclared namespace prefix",
             "... and 4900 more warnings"});
    }
    {
        std::string relationships = RootRelationships();
        relationships.replace(relationships.find("/3D/3dmodel.model"), 17, "/" + huge);
        cases.push_back({"relationship target of 3 MiB",
                         {{"_rels/.rels", relationships}, {"3D/3dmodel.model", CubeModel("")}},
                         "The package has no part \"777",
                         nullptr});
    }
    {
        // Zip entry names hold at most 64 KiB.
        const std::string longPart = "3D/" + std::string(60000, 'p');
        // upper differs from longPart only in the first letter after "3D/", so the two names
        // differ in case alone.
        std::string upper = longPart;
        upper[3] = 'P';
        cases.push_back({"part names of 60 KB that differ in case",
                         {{"_rels/.rels", RootRelationships()},
                          {"3D/3dmodel.model", CubeModel("")},
                          {longPart, "x"},
                          {upper, "y"}},
                         "The package holds the part \"3D/",
                         nullptr});
    }
    {
        std::string entity = CubeModel("");
        // The DOCTYPE goes right after the "?>" of the XML declaration.
        entity.insert(entity.find("?>") + 2, "<!DOCTYPE model [<!ENTITY e" + huge + " \"x\">]>");
        cases.push_back({"entity name of 3 MiB",
                         {{"_rels/.rels", RootRelationships()}, {"3D/3dmodel.model", entity}},
                         "declares the entity \"e777",
                         nullptr});
    }

    // What a message may take: its own words, the part's name and one excerpt or two.
    constexpr std::size_t MessageBytes = 400;
    ScratchFolder folder;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / "case.3mf";
        WriteZip(path, c.parts);
        c.parts = {};
        Model model;
        Reader reader;
        std::string failure;
        try {
            reader.ReadFromFile(model, path);
        } catch (const Error& error) {
            failure = error.what();
        }
        EXPECT_LE(failure.size(), MessageBytes) << failure.substr(0, MessageBytes);
        std::size_t warningBytes = 0;
        bool reasonFound = failure.find(c.reason) != std::string::npos;
        for (const Warning& warning : reader.Warnings()) {
            EXPECT_LE(warning.text.size(), MessageBytes) << warning.text.substr(0, MessageBytes);
            warningBytes += warning.text.size();
            reasonFound = reasonFound || warning.text.find(c.reason) != std::string::npos;
        }
        EXPECT_TRUE(reasonFound) << failure.substr(0, MessageBytes);
        // There may be at most MaxWarnings warnings plus the one that counts the rest. Their total
        // may pass MaxWarningBytes by no more than one message.
        EXPECT_LE(reader.Warnings().size(), MaxWarnings + 1);
        EXPECT_LE(warningBytes, MaxWarningBytes + MessageBytes);
        if (c.lastWarning) {
            ASSERT_FALSE(reader.Warnings().empty());
            EXPECT_EQ(c.lastWarning, reader.Warnings().back().text);
        }
        std::filesystem::remove(path);
    }
}

// Texts the model holds that are not valid UTF-8, or hold characters XML cannot, are written as
// valid UTF-8: the package reads back, here and in lib3mf, with the name as the writer made it.
TEST(ThreeMFPackage, NamesThatAreNotValidUtf8AreWrittenReadably) {
    struct Case {
        const char* name;
        std::string written;
        std::string readBack;
    };
    // Literals are split wherever a hex escape is followed by a letter that is a hex digit, since
    // "\x01b" would read as a single escape. Noncharacters and C0 controls come back as U+FFFD,
    // and bytes that are not valid UTF-8 come back as their Windows-1252 characters.
    const std::vector<Case> cases = {
        {"Latin-1", "caf\xE9", "caf\xC3\xA9"},
        {"U+FFFE",
         "a\xEF\xBF\xBE"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"U+FFFF", "\xEF\xBF\xBF", "\xEF\xBF\xBD"},
        // A surrogate pair encoded as two three-byte sequences: every byte read as Windows-1252.
        {"CESU surrogates", "x\xED\xA0\xBD\xED\xB8\x80",
         "x\xC3\xAD\xC2\xA0\xC2\xBD\xC3\xAD\xC2\xB8\xE2\x82\xAC"},
        {"C0 control",
         std::string("a\x01"
                     "b\x1F",
                     4),
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"valid text kept", "\xE2\x82\xAC 5 <&> \"x\"", "\xE2\x82\xAC 5 <&> \"x\""},
    };
    ScratchFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model model;
        // The same text goes into the object's name, an object metadata value, a model metadata
        // name, value and type, and the namespace prefix, so every kind of text the writer emits
        // is made valid.
        auto cube = AddCube(model, c.written, 1);
        cube->Metadata().AddMetadata(ToolNamespace, "Note", c.written, "xs:string", false);
        model.Metadata().AddMetadata(ToolNamespace, "Title" + c.written, c.written,
                                     "xs:" + c.written, false);
        model.SetNamespacePrefix(ToolNamespace, c.written);
        model.AddBuildItem(*cube, Transform::Identity());
        const auto path = folder / "names.3mf";
        Writer().WriteToFile(model, path);

        Model back;
        Reader reader;
        try {
            reader.ReadFromFile(back, path);
        } catch (const Error& error) {
            ADD_FAILURE() << error.what();
            continue;
        }
        // No warnings: the texts as made valid, the prefix among them, read as ordinary XML.
        EXPECT_TRUE(reader.Warnings().empty());
        ASSERT_EQ(1u, back.Objects().size());
        EXPECT_EQ(c.readBack, back.Objects()[0]->Name());
        const Metadata* note = back.Objects()[0]->Metadata().FindMetadata(ToolNamespace, "Note");
        ASSERT_NE(nullptr, note);
        EXPECT_EQ(c.readBack, note->value);
        // The metadata name is looked up by its read-back form, because the name was made valid
        // too.
        const Metadata* title = back.Metadata().FindMetadata(ToolNamespace, "Title" + c.readBack);
        ASSERT_NE(nullptr, title);
        EXPECT_EQ(c.readBack, title->value);
        EXPECT_EQ("xs:" + c.readBack, title->type);

#if defined(__SANITIZE_ADDRESS__)
        // lib3mf 1.8.1 leaves a zip entry of the package open; that is not ours to report.
        __lsan::ScopedDisabler lib3mfLeaksAreNotOurs;
#endif
        // lib3mf must open the same package and return the object name as the writer made it,
        // replacements included.
        NMR::PLib3MFModel* other = nullptr;
        ASSERT_EQ(0, NMR::lib3mf_createmodel(&other));
        NMR::PLib3MFModelReader* otherReader = nullptr;
        ASSERT_EQ(0, NMR::lib3mf_model_queryreader(other, "3mf", &otherReader));
        EXPECT_EQ(0, NMR::lib3mf_reader_readfromfileutf8(otherReader, path.c_str()));
        NMR::PLib3MFModelMeshObject* mesh = nullptr;
        ASSERT_EQ(0, NMR::lib3mf_model_getmeshobjectbyid(other, 1, &mesh));
        // 256 bytes are enough, because every read-back name here is short.
        char name[256] = {};
        ULONG needed = 0;
        EXPECT_EQ(0, NMR::lib3mf_object_getnameutf8(mesh, name, sizeof name, &needed));
        EXPECT_EQ(c.readBack, std::string(name));
        NMR::lib3mf_release(mesh);
        NMR::lib3mf_release(otherReader);
        NMR::lib3mf_release(other);
        std::filesystem::remove(path);
    }
}
