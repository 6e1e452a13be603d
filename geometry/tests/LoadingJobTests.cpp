#include <gtest/gtest.h>
#include <zip.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/tests/TestSupport.h"
#include "core/BitmapIO.h"
#include "geometry/LoadingJob.h"
#include "threemf/tests/HostilePackages.h"

namespace {

namespace fs = std::filesystem;
using namespace Geometry;
using Eigen::Vector3f;

struct Loaded {
    Base::JobStatus status;
    std::string message;
    LoadedNode result;
    std::vector<float> progress;
};

Loaded load(const fs::path& path, std::function<void(Base::Job&, float)> onProgress = {},
            const LoadingLimits& limits = {}) {
    auto loadingJob = LoadingJob::Create(path, limits);
    Loaded out{Base::JobStatus::NotStarted, {}, {}, {}};
    Base::Job* self = nullptr;
    Base::Job job([&](Base::JobHandle handle) { return loadingJob->Run(handle); }, {},
                  [&](float p) {
                      out.progress.push_back(p);
                      if (onProgress) {
                          onProgress(*self, p);
                      }
                  },
                  {}, Base::JobType{});
    self = &job;
    job.Run();
    out.status = job.GetStatus();
    out.message = job.GetMessage();
    out.result = loadingJob->TakeResult();
    return out;
}

LoadedModel* modelOf(LoadedNode& node) {
    auto* model = std::get_if<std::unique_ptr<LoadedModel>>(&node);
    return model ? model->get() : nullptr;
}

LoadedAssembly* assemblyOf(LoadedNode& node) {
    auto* assembly = std::get_if<std::unique_ptr<LoadedAssembly>>(&node);
    return assembly ? assembly->get() : nullptr;
}

class TempDir {
public:
    TempDir() {
        path = fs::temp_directory_path() /
               ("geometry-loading-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }

    fs::path Write(const std::string& name, const std::string& content) const {
        std::ofstream(path / name, std::ios::binary) << content;
        return path / name;
    }

    fs::path path;
};

// An axis-aligned box from lo to hi as OBJ text, with vertex numbers starting at `first`.
std::string objBox(const Vector3f& lo, const Vector3f& hi, int first) {
    std::string text;
    for (int corner = 0; corner < 8; ++corner) {
        text += "v " + std::to_string((corner & 1) ? hi.x() : lo.x()) + " " +
                std::to_string((corner & 2) ? hi.y() : lo.y()) + " " +
                std::to_string((corner & 4) ? hi.z() : lo.z()) + "\n";
    }
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& face : faces) {
        text += "f";
        for (int v : face) {
            text += " " + std::to_string(first + v);
        }
        text += "\n";
    }
    return text;
}

std::string binaryStl(const std::vector<std::array<Vector3f, 3>>& triangles) {
    std::string data(80, '\0');
    const auto count = static_cast<uint32_t>(triangles.size());
    data.append(reinterpret_cast<const char*>(&count), 4);
    for (const auto& t : triangles) {
        const Vector3f n = (t[1] - t[0]).cross(t[2] - t[0]).normalized();
        data.append(reinterpret_cast<const char*>(n.data()), 12);
        for (const auto& p : t) {
            data.append(reinterpret_cast<const char*>(p.data()), 12);
        }
        data.append(2, '\0');
    }
    return data;
}

Base::BoundingBox<float, 3> boxOfModel(const LoadedModel& model) {
    Base::BoundingBox<float, 3> box;
    for (const auto& mesh : model.meshes) {
        box.Extend(mesh->mesh.boundingBox);
    }
    return box;
}

void expectNear(const Vector3f& actual, const Vector3f& expected, float tolerance = 1e-4f) {
    EXPECT_TRUE((actual - expected).cwiseAbs().maxCoeff() <= tolerance)
        << "actual " << actual.transpose() << ", expected " << expected.transpose();
}

TEST(LoadingJobTests, BinaryStlBecomesOneCentredModelNamedAfterTheFile) {
    TempDir dir;
    const Vector3f a(10, 20, 30), b(14, 20, 30), c(10, 26, 30), d(10, 20, 38);
    const fs::path file =
        dir.Write("left bracket.stl", binaryStl({{a, c, b}, {a, b, d}, {a, d, c}, {b, c, d}}));
    Loaded loaded = load(file);
    ASSERT_EQ(loaded.status, Base::JobStatus::Completed) << loaded.message;
    LoadedModel* model = modelOf(loaded.result);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->name, "left bracket");
    EXPECT_EQ(model->sourcePath, file);
    ASSERT_EQ(model->meshes.size(), 1u);
    const Mesh& mesh = model->meshes[0]->mesh;
    EXPECT_EQ(mesh.triangles.size(), 12u);
    // Corners are joined only where the file's facet normals agree too: none here.
    EXPECT_EQ(mesh.positions.size(), 12u);
    EXPECT_EQ(mesh.normals.size(), 12u);
    EXPECT_TRUE(model->meshes[0]->texturePath.empty());
    // Centred on the origin; the transform moves it back to where the file put it.
    expectNear(mesh.boundingBox.min, Vector3f(-2, -3, -4));
    expectNear(mesh.boundingBox.max, Vector3f(2, 3, 4));
    expectNear(model->transform.topRightCorner<3, 1>(), Vector3f(12, 23, 34));
    // The result is handed out once.
    EXPECT_EQ(modelOf(loaded.result), model);

    // An upper-case extension is the same format: the same steps and the same name.
    const fs::path upper =
        dir.Write("RIGHT BRACKET.STL", binaryStl({{a, c, b}, {a, b, d}, {a, d, c}, {b, c, d}}));
    Loaded shouted = load(upper);
    ASSERT_EQ(shouted.status, Base::JobStatus::Completed) << shouted.message;
    ASSERT_NE(modelOf(shouted.result), nullptr);
    EXPECT_EQ(modelOf(shouted.result)->name, "RIGHT BRACKET");
    EXPECT_EQ(modelOf(shouted.result)->meshes[0]->mesh.positions.size(), 12u);
}

TEST(LoadingJobTests, ObjectsOfAnObjBecomeModelsOfACentredAssembly) {
    TempDir dir;
    const fs::path two = dir.Write("pair.obj", "o Left\n" + objBox({0, 0, 0}, {2, 2, 2}, 1) +
                                                   "o Right\n" + objBox({10, 0, 0}, {14, 2, 2}, 9));
    Loaded loaded = load(two);
    ASSERT_EQ(loaded.status, Base::JobStatus::Completed) << loaded.message;
    LoadedAssembly* assembly = assemblyOf(loaded.result);
    ASSERT_NE(assembly, nullptr);
    ASSERT_EQ(assembly->children.size(), 2u);
    EXPECT_EQ(Vector3f(assembly->transform.topRightCorner<3, 1>()), Vector3f::Zero());
    LoadedModel* left = modelOf(assembly->children[0]);
    LoadedModel* right = modelOf(assembly->children[1]);
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->name, "Left");
    EXPECT_EQ(right->name, "Right");
    // The pair spans x 0..14: centre 7. Each model is centred on its own box.
    expectNear(left->transform.topRightCorner<3, 1>(), Vector3f(1 - 7, 0, 0));
    expectNear(right->transform.topRightCorner<3, 1>(), Vector3f(12 - 7, 0, 0));
    expectNear(boxOfModel(*right).max, Vector3f(2, 1, 1));

    // One object: the root wrapper is passed over and a model results.
    const fs::path one = dir.Write("single.obj", "o Only\n" + objBox({0, 0, 0}, {2, 4, 6}, 1));
    loaded = load(one);
    ASSERT_EQ(loaded.status, Base::JobStatus::Completed) << loaded.message;
    ASSERT_NE(modelOf(loaded.result), nullptr);
    EXPECT_EQ(modelOf(loaded.result)->name, "Only");
}

TEST(LoadingJobTests, BrokenInputFailsWithTheCollectedTexts) {
    TempDir dir;
    const std::string square = "v 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n";
    struct Case {
        std::string name;
        std::string content;
        std::vector<std::string> expected;  // pieces of the message, in order
    };
    const std::vector<Case> cases = {
        {"flat.obj",
         square + "f 1 2 3 4\n",
         {"Failed to process file flat.obj. ",
          "The model does not have any volume (Bounding Box is invalid)."}},
        {"lines.obj",
         square + "o Wire\nl 1 2 3\n",
         {"Failed to process file ", "MeshNode \"", " can not be converted to triangle mesh. "}},
        // A file without any usable node fails instead of loading nothing.
        {"nothing.obj",
         "# no geometry at all\n",
         {"Failed to process file nothing.obj. Ignoring Node nothing.obj which contains 0 meshes "
          "and 0 children."}},
        {"tiny.obj", "#\n", {"Parsing failed: OBJ-file is too small."}},
        {"garbage.stl", std::string("solid x\nfacet normal oops\n"), {"Parsing failed: "}},
    };
    for (const Case& c : cases) {
        const Loaded loaded = load(dir.Write(c.name, c.content));
        EXPECT_EQ(loaded.status, Base::JobStatus::Failed) << c.name;
        size_t position = 0;
        for (const std::string& piece : c.expected) {
            const size_t found = loaded.message.find(piece, position);
            EXPECT_NE(found, std::string::npos) << c.name << ": " << loaded.message;
            position = found == std::string::npos ? position : found + piece.size();
        }
        EXPECT_EQ(modelOf(const_cast<LoadedNode&>(loaded.result)), nullptr) << c.name;
    }
    const Loaded missing = load(dir.path / "absent.obj");
    EXPECT_EQ(missing.status, Base::JobStatus::Failed);
    EXPECT_EQ(missing.message.rfind("Parsing failed: ", 0), 0u) << missing.message;
}

}  // namespace

namespace {

const fs::path TESTDATA = LUMETRA_TESTDATA_DIR;
const fs::path MODELS = LUMETRA_ASSIMP_MODELS_DIR;

size_t triangleCount(LoadedNode& node) {
    size_t count = 0;
    if (LoadedModel* model = modelOf(node)) {
        for (const auto& mesh : model->meshes) {
            count += mesh->mesh.triangles.size() / 3;
        }
    } else if (LoadedAssembly* assembly = assemblyOf(node)) {
        for (auto& child : assembly->children) {
            count += triangleCount(child);
        }
    }
    return count;
}

TEST(LoadingJobTests, TexturedObjKeepsUvsAndFindsItsTexture) {
    Loaded loaded = load(TESTDATA / "spot" / "spot.obj");
    ASSERT_EQ(loaded.status, Base::JobStatus::Completed) << loaded.message;
    LoadedModel* model = modelOf(loaded.result);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->name, "spot.obj");
    ASSERT_EQ(model->meshes.size(), 1u);
    const LoadedMesh& spot = *model->meshes[0];
    EXPECT_EQ(spot.mesh.triangles.size(), 3u * 5856);
    ASSERT_EQ(spot.mesh.texCoords.size(), spot.mesh.positions.size());
    EXPECT_EQ(spot.mesh.normals.size(), spot.mesh.positions.size());
    // UVs are kept with v flipped (images are stored row 0 first): the file's first texture
    // coordinate appears among the mesh's.
    std::ifstream obj(TESTDATA / "spot" / "spot.obj");
    std::string line;
    while (std::getline(obj, line) && line.rfind("vt ", 0) != 0) {
    }
    float u = 0, v = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "vt %f %f", &u, &v), 2);
    const Eigen::Vector2f flipped(u, 1.0f - v);
    EXPECT_TRUE(
        std::any_of(spot.mesh.texCoords.begin(), spot.mesh.texCoords.end(),
                    [&](const Eigen::Vector2f& uv) { return (uv - flipped).norm() < 1e-6f; }));
    EXPECT_EQ(spot.texturePath, TESTDATA / "spot" / "spot_texture.png");
    // The path is one the bitmap reader opens, as the controller will to attach the texture.
    const auto texture = Core::BitmapIO::LoadFromFile<unsigned char>(spot.texturePath);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->Width(), 1024u);
}

TEST(LoadingJobTests, TexturePathsResolveBesideTheModelFile) {
    TempDir dir;
    fs::create_directories(dir.path / "maps");
    dir.Write("maps/wood.png", "not decoded by the loader");
    dir.Write("parts.mtl",
              "newmtl wood\nKd 1 1 1\nmap_Kd maps\\wood.png\n"
              "newmtl lost\nKd 1 1 1\nmap_Kd missing.png\n");
    const fs::path file =
        dir.Write("parts.obj", "mtllib parts.mtl\no Textured\nusemtl wood\n" +
                                   objBox({0, 0, 0}, {1, 1, 1}, 1) + "o Bare\nusemtl lost\n" +
                                   objBox({2, 0, 0}, {3, 1, 1}, 9));
    Loaded loaded = load(file);
    ASSERT_EQ(loaded.status, Base::JobStatus::Completed) << loaded.message;
    LoadedAssembly* assembly = assemblyOf(loaded.result);
    ASSERT_NE(assembly, nullptr);
    ASSERT_EQ(assembly->children.size(), 2u);
    // A path written with backslashes is found; a missing image leaves the mesh untextured.
    EXPECT_EQ(modelOf(assembly->children[0])->meshes[0]->texturePath,
              dir.path / "maps" / "wood.png");
    EXPECT_TRUE(modelOf(assembly->children[1])->meshes[0]->texturePath.empty());
}

TEST(LoadingJobTests, RealMeshFilesLoad) {
    struct Case {
        fs::path file;
        size_t triangles;
        const char* name;  // of the top node
        bool assembly;
    };
    const Case cases[] = {
        {TESTDATA / "bunny" / "bunny.obj", 69451, nullptr, false},
        {MODELS / "STL" / "Spider_binary.stl", 0, "Spider_binary", false},
        {MODELS / "STL" / "Spider_ascii.stl", 0, nullptr, false},
        {MODELS / "OBJ" / "spider.obj", 0, nullptr, true},
        {MODELS / "3MF" / "box.3mf", 12, nullptr, false},
        // Names a material that does not exist and has an empty face line; its five sound
        // faces load.
        {MODELS / "invalid" / "malformed2.obj", 10, "-1", false},
    };
    for (const Case& c : cases) {
        Loaded loaded = load(c.file);
        ASSERT_EQ(loaded.status, Base::JobStatus::Completed) << c.file << ": " << loaded.message;
        const size_t triangles = triangleCount(loaded.result);
        if (c.triangles) {
            EXPECT_EQ(triangles, c.triangles) << c.file;
        }
        EXPECT_EQ(assemblyOf(loaded.result) != nullptr, c.assembly) << c.file;
        if (c.name) {
            ASSERT_NE(modelOf(loaded.result), nullptr);
            EXPECT_EQ(modelOf(loaded.result)->name, c.name);
        }
    }
}

TEST(LoadingJobTests, InvalidFilesFailWithoutCrashing) {
    for (const auto& entry : fs::directory_iterator(MODELS / "invalid")) {
        // A cube that only names a missing material is a sound mesh and loads.
        if (entry.path().filename() == "readme.txt" ||
            entry.path().filename() == "malformed2.obj") {
            continue;
        }
        const Loaded loaded = load(entry.path());
        EXPECT_EQ(loaded.status, Base::JobStatus::Failed) << entry.path();
        const bool knownText = loaded.message.rfind("Parsing failed: ", 0) == 0 ||
                               loaded.message.rfind("Failed to process file ", 0) == 0;
        EXPECT_TRUE(knownText) << entry.path() << ": " << loaded.message;
    }
    // The texts in full: the importer's own reason, or ours for formats the program does not
    // hand to the importer.
    const std::pair<const char*, const char*> exact[] = {
        {"empty.obj", "Parsing failed: OBJ-file is too small."},
        {"malformed.obj", "Parsing failed: OBJ: Invalid face index."},
        {"OutOfMemory.off", "Parsing failed: Unsupported file type \".off\"."},
    };
    for (const auto& [file, text] : exact) {
        EXPECT_EQ(load(MODELS / "invalid" / file).message, text) << file;
    }
}

}  // namespace

namespace {

// A 3MF package with the given model part, written with libzip.
void write3mf(const fs::path& file, const std::string& model) {
    static const std::string contentTypes =
        R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
        R"(<Default Extension="model" ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/></Types>)";
    static const std::string rels =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Target="/3D/3dmodel.model" Id="rel0" Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/></Relationships>)";
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    const std::pair<const char*, const std::string*> entries[] = {
        {"[Content_Types].xml", &contentTypes},
        {"_rels/.rels", &rels},
        {"3D/3dmodel.model", &model}};
    for (const auto& [name, text] : entries) {
        zip_source_t* source = zip_source_buffer(archive, text->data(), text->size(), 0);
        ASSERT_GE(zip_file_add(archive, name, source, ZIP_FL_OVERWRITE), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

std::string object3mf(int id, const Vector3f& lo, const Vector3f& hi) {
    std::string text = "<object id=\"" + std::to_string(id) + "\" type=\"model\"><mesh><vertices>";
    for (int corner = 0; corner < 8; ++corner) {
        text += "<vertex x=\"" + std::to_string((corner & 1) ? hi.x() : lo.x()) + "\" y=\"" +
                std::to_string((corner & 2) ? hi.y() : lo.y()) + "\" z=\"" +
                std::to_string((corner & 4) ? hi.z() : lo.z()) + "\"/>";
    }
    text += "</vertices><triangles>";
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        for (const auto& t : {std::array<int, 3>{q[0], q[1], q[2]}, {q[0], q[2], q[3]}}) {
            text += "<triangle v1=\"" + std::to_string(t[0]) + "\" v2=\"" + std::to_string(t[1]) +
                    "\" v3=\"" + std::to_string(t[2]) + "\"/>";
        }
    }
    return text + "</triangles></mesh></object>";
}

// World boxes of every model's meshes, in tree order, and the top node's transform.
void collectWorldBoxes(LoadedNode& node, const Eigen::Matrix4f& parent,
                       std::vector<Base::BoundingBox<float, 3>>& boxes) {
    if (LoadedModel* model = modelOf(node)) {
        const Eigen::Affine3f world(parent * model->transform);
        Base::BoundingBox<float, 3> box;
        for (const auto& mesh : model->meshes) {
            for (const auto& p : mesh->mesh.positions) {
                box.Extend(Eigen::Vector3f(world * p));
            }
        }
        boxes.push_back(box);
    } else if (LoadedAssembly* assembly = assemblyOf(node)) {
        for (auto& child : assembly->children) {
            collectWorldBoxes(child, parent * assembly->transform, boxes);
        }
    }
}

TEST(LoadingJobTests, NestedAssembliesAreCentredAndKeepTheirPartsInPlace) {
    TempDir dir;
    // "Pair" holds a block turned 90 degrees about z and a bar; a second bar stands alone.
    const std::string model =
        R"(<?xml version="1.0" encoding="UTF-8"?><model unit="millimeter" xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02"><resources>)" +
        object3mf(1, {0, 0, 0}, {2, 4, 6}) + object3mf(2, {1, 1, 1}, {5, 2, 3}) +
        R"(<object id="3" type="model"><components>)"
        R"(<component objectid="1" transform="0 1 0 -1 0 0 0 0 1 10 0 0"/>)"
        R"(<component objectid="2" transform="1 0 0 0 1 0 0 0 1 0 20 0"/></components></object>)"
        R"(</resources><build><item objectid="3" transform="1 0 0 0 1 0 0 0 1 5 5 5"/><item objectid="2"/></build></model>)";
    const fs::path file = dir.path / "nested.3mf";
    write3mf(file, model);

    Loaded loaded = load(file);
    ASSERT_EQ(loaded.status, Base::JobStatus::Completed) << loaded.message;
    LoadedAssembly* top = assemblyOf(loaded.result);
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(top->children.size(), 2u);
    ASSERT_NE(assemblyOf(top->children[0]), nullptr);
    EXPECT_EQ(Vector3f(top->transform.topRightCorner<3, 1>()), Vector3f::Zero());

    std::vector<Base::BoundingBox<float, 3>> boxes;
    collectWorldBoxes(loaded.result, Eigen::Matrix4f::Identity(), boxes);
    ASSERT_EQ(boxes.size(), 3u);
    // In the file the parts span x 1..15, y 1..27, z 1..11 (centre 8, 14, 6); loading moves
    // them all by minus that centre and nothing else.
    const Vector3f centre(8, 14, 6);
    const std::pair<Vector3f, Vector3f> expected[] = {
        {{11, 5, 5}, {15, 7, 11}}, {{6, 26, 6}, {10, 27, 8}}, {{1, 1, 1}, {5, 2, 3}}};
    for (size_t i = 0; i < 3; ++i) {
        expectNear(boxes[i].min, expected[i].first - centre);
        expectNear(boxes[i].max, expected[i].second - centre);
    }
    // Every model is centred on its own origin.
    for (auto* model :
         {modelOf(assemblyOf(top->children[0])->children[0]),
          modelOf(assemblyOf(top->children[0])->children[1]), modelOf(top->children[1])}) {
        ASSERT_NE(model, nullptr);
        expectNear(boxOfModel(*model).Center(), Vector3f::Zero());
    }
}

TEST(LoadingJobTests, ThreeMfStepsAreChosenByTheExtensionInAnyCase) {
    TempDir dir;
    // A box stored as a soup: every triangle has corners of its own.
    std::string soup = "<object id=\"1\" type=\"model\"><mesh><vertices>";
    std::string triangles;
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    int next = 0;
    for (const auto& q : quads) {
        for (const auto& t : {std::array<int, 3>{q[0], q[1], q[2]}, {q[0], q[2], q[3]}}) {
            for (int corner : t) {
                soup += "<vertex x=\"" + std::to_string(corner & 1) + "\" y=\"" +
                        std::to_string((corner >> 1) & 1) + "\" z=\"" +
                        std::to_string((corner >> 2) & 1) + "\"/>";
            }
            triangles += "<triangle v1=\"" + std::to_string(next) + "\" v2=\"" +
                         std::to_string(next + 1) + "\" v3=\"" + std::to_string(next + 2) + "\"/>";
            next += 3;
        }
    }
    soup += "</vertices><triangles>" + triangles + "</triangles></mesh></object>";
    const std::string model =
        R"(<?xml version="1.0" encoding="UTF-8"?><model unit="millimeter" xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02"><resources>)" +
        soup + R"(</resources><build><item objectid="1"/></build></model>)";

    const auto vertexCount = [&](const std::string& name) {
        write3mf(dir.path / name, model);
        Loaded loaded = load(dir.path / name);
        EXPECT_EQ(loaded.status, Base::JobStatus::Completed) << loaded.message;
        const LoadedModel* loadedModel = modelOf(loaded.result);
        return loadedModel ? loadedModel->meshes[0]->mesh.positions.size() : size_t{0};
    };
    // 3MF files keep the corners apart, whatever the case of their extension.
    EXPECT_EQ(vertexCount("soup.3mf"), 36u);
    EXPECT_EQ(vertexCount("soup.3MF"), 36u);
}

// 3MF files that take the importer's own 3MF reader down are refused before it sees them, with
// the file and the reason, whatever the case of their extension.
TEST(LoadingJobTests, HostileThreeMfFilesAreRefusedWithTheirReason) {
    TempDir dir;
    for (const std::string extension : {".3mf", ".3MF"}) {
        for (const ThreeMFTest::HostilePackage& package :
             ThreeMFTest::WriteHostilePackages(dir.path, extension)) {
            SCOPED_TRACE(package.file.filename().string());
            Loaded loaded = load(package.file);
            EXPECT_EQ(loaded.status, Base::JobStatus::Failed);
            EXPECT_EQ(loaded.message.rfind("Parsing failed: The 3MF file \"" +
                                               package.file.string() + "\" was refused: ",
                                           0),
                      0u)
                << loaded.message;
            EXPECT_NE(loaded.message.find(package.reason), std::string::npos) << loaded.message;
            EXPECT_EQ(modelOf(loaded.result), nullptr);
        }
    }
}

// 3MF files are read by our own package reader: what took the importer's 3MF reader down loads
// (the properties, thumbnails and textures a loaded model does not keep are passed over) or is
// refused with its reason, and no property index is ever followed.
TEST(LoadingJobTests, ThreeMfFilesThatTookTheImporterDownLoadOrAreRefused) {
    using namespace ThreeMFTest::hostile;
    TempDir dir;
    const std::string png = [&] {
        const std::vector<unsigned char> pixels(64 * 64 * 4, 200);
        EXPECT_TRUE(Core::BitmapIO::saveToPngImpl(dir.path / "thumbnail.png", 64, 64, 4,
                                                  pixels.data(), 8, -1));
        std::ifstream in(dir.path / "thumbnail.png", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const std::string materialNs =
        R"( xmlns:m="http://schemas.microsoft.com/3dmanufacturing/material/2015/02")";
    const auto withMaterials = [&](const std::string& resources, const std::string& build) {
        std::string text = model(resources, build);
        text.insert(text.find("><resources>"), materialNs);
        return text;
    };
    const std::string bases = R"(<basematerials id="7"><base name="Red" displaycolor="#FF0000"/>)"
                              R"(<base name="Blue" displaycolor="#0000FF"/></basematerials>)";
    const std::string textures =
        R"(<m:texture2d id="3" path="/3D/Textures/t.png" contenttype="image/png"/>)";
    const auto tetrahedronWith = [](const std::string& objectAttributes,
                                    const std::string& triangleAttributes) {
        std::string text = tetrahedron(1, soundTriangles());
        text.insert(text.find(" type="), objectAttributes);
        text.insert(text.find("/>", text.find("<triangle ")), triangleAttributes);
        return text;
    };
    const std::string item = R"(<item objectid="1"/>)";
    std::string trianglesFirst = tetrahedron(1, soundTriangles());
    {
        const size_t vertices = trianglesFirst.find("<vertices>");
        const size_t verticesEnd = trianglesFirst.find("</vertices>") + 11;
        const std::string block = trianglesFirst.substr(vertices, verticesEnd - vertices);
        trianglesFirst.erase(vertices, block.size());
        trianglesFirst.insert(trianglesFirst.find("</mesh>"), block);
    }
    // 19 levels of two components: 524,288 placements of one tetrahedron in a tiny file.
    std::string doubling = tetrahedron(1, soundTriangles());
    for (int id = 2; id <= 20; ++id) doubling += components(id, {id - 1, id - 1});

    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> parts;
        std::string refusal;  // empty: the tetrahedron loads
    };
    const auto package = [&](const std::string& modelXml) {
        return std::vector<std::pair<std::string, std::string>>{
            {"_rels/.rels", relationships("/3D/3dmodel.model")}, {"3D/3dmodel.model", modelXml}};
    };
    std::vector<Case> cases = {
        {"thumbnail", package(model(tetrahedron(1, soundTriangles()), item)), ""},
        {"pindex-huge",
         package(model(bases + tetrahedronWith(R"( pid="7" pindex="100000000")", ""), item)), ""},
        {"pindex-negative",
         package(model(bases + tetrahedronWith(R"( pid="7" pindex="-100000000")", ""), item)), ""},
        {"pindex-just-past",
         package(model(bases + tetrahedronWith(R"( pid="7" pindex="2")", ""), item)), ""},
        {"p1-past", package(model(bases + tetrahedronWith("", R"( pid="7" p1="2")"), item)), ""},
        {"texture-indices-past",
         package(withMaterials(
             textures +
                 R"(<m:texture2dgroup id="4" texid="3"><m:tex2coord u="0" v="0"/></m:texture2dgroup>)" +
                 tetrahedronWith("", R"( pid="4" p1="5" p2="99999999" p3="0")"),
             item)),
         ""},
        {"texture-without-coordinates",
         package(withMaterials(textures + R"(<m:texture2dgroup id="4" texid="3"/>)" +
                                   tetrahedronWith(R"( pid="4" pindex="0")", R"( pid="4" p1="0")"),
                               item)),
         ""},
        {"triangles-before-vertices", package(model(trianglesFirst, item)), ""},
        {"escaped-target",
         {{"_rels/.rels", relationships("/3D/a%20b.model")},
          {"3D/a b.model", model(tetrahedron(1, soundTriangles()), item)}},
         ""},
        {"target-in-other-case",
         {{"_rels/.rels", relationships("/3d/3DMODEL.model")},
          {"3D/3dmodel.model", model(tetrahedron(1, soundTriangles()), item)}},
         ""},
        {"size-understated",
         package(model(tetrahedron(1, soundTriangles()), item) + std::string(4 << 20, ' ')),
         "is damaged: it unpacks to more than the 10 bytes"},
        {"doubling-components", package(model(doubling, R"(<item objectid="20"/>)")),
         "places more than 10000 objects"},
    };
    cases[0].parts.emplace_back("Metadata/thumbnail.png", png);
    cases[5].parts.emplace_back("3D/Textures/t.png", png);
    cases[6].parts.emplace_back("3D/Textures/t.png", png);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path / (c.name + ".3mf");
        writePackage(file, c.parts);
        if (c.name == "size-understated") announceSize(file, "3D/3dmodel.model", 10);
        Loaded loaded = load(file);
        if (!c.refusal.empty()) {
            EXPECT_EQ(loaded.status, Base::JobStatus::Failed);
            EXPECT_EQ(
                loaded.message.rfind(
                    "Parsing failed: The 3MF file \"" + file.string() + "\" was refused: ", 0),
                0u)
                << loaded.message;
            EXPECT_NE(loaded.message.find(c.refusal), std::string::npos) << loaded.message;
            continue;
        }
        ASSERT_EQ(loaded.status, Base::JobStatus::Completed) << loaded.message;
        const LoadedModel* tetra = modelOf(loaded.result);
        ASSERT_NE(tetra, nullptr);
        EXPECT_EQ(tetra->name, "Object_1");
        ASSERT_EQ(tetra->meshes.size(), 1u);
        EXPECT_EQ(tetra->meshes[0]->mesh.positions.size(), 4u);
        EXPECT_EQ(tetra->meshes[0]->mesh.triangles.size(), 12u);
        EXPECT_TRUE(tetra->meshes[0]->mesh.texCoords.empty());
        EXPECT_TRUE(tetra->meshes[0]->texturePath.empty());
    }
}

// A 3MF model comes out as the importer gave it: a root "3MF" with one node per build item named
// after the object's id, the items' transforms, shared meshes copied per placement and named by
// the id, every vertex with the normal of the last face through it.
TEST(LoadingJobTests, ThreeMfBuildItemsKeepTheirNamesTransformsAndNormals) {
    TempDir dir;
    const std::string model =
        R"(<?xml version="1.0" encoding="UTF-8"?><model unit="millimeter" xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02"><resources>)" +
        object3mf(1, {0, 0, 0}, {2, 4, 6}) + object3mf(2, {5, 0, 0}, {7, 1, 1}) +
        object3mf(3, {0, 0, 0}, {1, 1, 1}) +
        R"(</resources><build><item objectid="1" transform="0 1 0 -1 0 0 0 0 1 10 0 0"/><item objectid="2"/>)"
        R"(<item objectid="1" transform="2 0 0 0 2 0 0 0 2 0 20 0"/></build></model>)";
    write3mf(dir.path / "items.3mf", model);
    Loaded loaded = load(dir.path / "items.3mf");
    ASSERT_EQ(loaded.status, Base::JobStatus::Completed) << loaded.message;
    LoadedAssembly* top = assemblyOf(loaded.result);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->name, "3MF");
    ASSERT_EQ(top->children.size(), 3u);
    // Object 3 is placed by no item and left out. The transforms after centring, as the
    // importer's own 3MF reader gave them.
    const struct {
        const char* name;
        const char* mesh;
        Eigen::Matrix<float, 3, 4> transform;
    } expected[] = {
        {"Object_1", "1",
         (Eigen::Matrix<float, 3, 4>() << 0, -1, 0, 3, 1, 0, 0, -13, 0, 0, 1, -3).finished()},
        {"Object_2", "2",
         (Eigen::Matrix<float, 3, 4>() << 1, 0, 0, 1, 0, 1, 0, -13.5, 0, 0, 1, -5.5).finished()},
        {"Object_1", "1",
         (Eigen::Matrix<float, 3, 4>() << 2, 0, 0, -3, 0, 2, 0, 10, 0, 0, 2, 0).finished()},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const LoadedModel* child = modelOf(top->children[i]);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->name, expected[i].name);
        EXPECT_TRUE(child->transform.topRows<3>().isApprox(expected[i].transform, 1e-5f))
            << child->transform;
        ASSERT_EQ(child->meshes.size(), 1u);
        const Mesh& mesh = child->meshes[0]->mesh;
        EXPECT_EQ(mesh.name, expected[i].mesh);
        ASSERT_EQ(mesh.positions.size(), 8u);
        ASSERT_EQ(mesh.normals.size(), 8u);
        for (size_t f = 0; f < mesh.triangles.size(); f += 3) {
            const Vector3f* corner[3] = {&mesh.positions[mesh.triangles[f]],
                                         &mesh.positions[mesh.triangles[f + 1]],
                                         &mesh.positions[mesh.triangles[f + 2]]};
            const Vector3f normal =
                (*corner[1] - *corner[0]).cross(*corner[2] - *corner[0]).normalized();
            // Later faces overwrite earlier ones: the check holds for a vertex's last face.
            for (int k = 0; k < 3; ++k) {
                const unsigned vertex = mesh.triangles[f + k];
                const bool last = std::find(mesh.triangles.begin() + f + 3, mesh.triangles.end(),
                                            vertex) == mesh.triangles.end();
                if (last) expectNear(mesh.normals[vertex], normal);
            }
        }
    }
}

// What the importer passes over is not lost without a word: its warnings reach our log.
TEST(LoadingJobTests, ImporterWarningsReachTheLog) {
    TempDir dir;
    std::string stl = "solid quad\n";
    const char* facets[] = {"0 0 0|10 0 0|0 10 0|0 0 10", "0 0 0|0 10 0|0 0 10",
                            "0 0 0|0 0 10|10 0 0", "10 0 0|0 0 10|0 10 0"};
    for (const char* facet : facets) {
        stl += "facet normal 0 0 0\nouter loop\n";
        std::istringstream corners(facet);
        for (std::string corner; std::getline(corners, corner, '|');) {
            stl += "vertex " + corner + "\n";
        }
        stl += "endloop\nendfacet\n";
    }
    stl += "endsolid quad\n";
    TestSupport::LogCapture log;
    const Loaded loaded = load(dir.Write("four-corners.stl", stl));
    EXPECT_EQ(loaded.status, Base::JobStatus::Completed) << loaded.message;
    const std::vector<std::string> lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Model import: ") != std::string::npos &&
               line.find("facet with more than 3 vertices") != std::string::npos;
    })) << ::testing::PrintToString(lines);
}

// An ASCII STL cut off inside a facet, or after its last facet without the closing "endsolid",
// fails with the file's name instead of loading the facets before the cut; whole files load, a
// binary one too when its header reads like text.
TEST(LoadingJobTests, StlCutShortFailsNamingTheFile) {
    TempDir dir;
    const std::string facets[] = {
        "facet normal 0 0 -1\nouter loop\nvertex 0 0 0\nvertex 0 10 0\nvertex 10 0 0\n"
        "endloop\nendfacet\n",
        "facet normal 0 -1 0\nouter loop\nvertex 0 0 0\nvertex 10 0 0\nvertex 0 0 10\n"
        "endloop\nendfacet\n",
        "FACET NORMAL -1 0 0\nOUTER LOOP\nVERTEX 0 0 0\nVERTEX 0 0 10\nVERTEX 0 10 0\n"
        "ENDLOOP\nENDFACET\n",
        "facet normal 1 1 1\nouter loop\nvertex 10 0 0\nvertex 0 10 0\nvertex 0 0 10\n"
        "endloop\nendfacet\n",
    };
    const std::string whole =
        "solid tetra\n" + facets[0] + facets[1] + facets[2] + facets[3] + "endsolid tetra\n";
    const std::string fourth = whole.substr(0, whole.find("facet normal 1 1 1"));
    const std::string insideFacet = "\" ends inside a facet; it is incomplete.";
    const std::string noEndsolid = "\" ends without its \"endsolid\"; it is incomplete.";
    struct Case {
        const char* name;
        std::string content;
        std::string refusal;  // the end of the message; empty: the file loads
    };
    const Case cases[] = {
        {"whole.stl", whole, ""},
        {"inside-vertex.stl", fourth + "facet normal 1 1 1\nouter loop\nvertex 10 0", insideFacet},
        {"before-endfacet.stl", whole.substr(0, whole.rfind("endfacet")), insideFacet},
        {"inside-endfacet.stl", whole.substr(0, whole.rfind("endfacet") + 5), insideFacet},
        {"before-endsolid.stl", whole.substr(0, whole.rfind("endsolid")), noEndsolid},
        {"inside-endsolid.stl", whole.substr(0, whole.rfind("endsolid") + 6), noEndsolid},
        {"cut-at-a-facet.stl", fourth, noEndsolid},
        {"inside-endsolid-name.stl", whole.substr(0, whole.rfind("endsolid") + 11), ""},
        {"second-solid-open.stl", whole + "solid more\n" + facets[0], noEndsolid},
        {"binary-header-like-text.stl",
         [] {
             std::string data =
                 binaryStl({{Vector3f(0, 0, 0), Vector3f(0, 10, 0), Vector3f(10, 0, 0)},
                            {Vector3f(0, 0, 0), Vector3f(10, 0, 0), Vector3f(0, 0, 10)},
                            {Vector3f(0, 0, 0), Vector3f(0, 0, 10), Vector3f(0, 10, 0)},
                            {Vector3f(10, 0, 0), Vector3f(0, 10, 0), Vector3f(0, 0, 10)}});
             const std::string header = "solid x facet normal";
             data.replace(0, header.size(), header);
             return data;
         }(),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.Write(c.name, c.content);
        Loaded loaded = load(file);
        if (c.refusal.empty()) {
            EXPECT_EQ(loaded.status, Base::JobStatus::Completed) << loaded.message;
            continue;
        }
        EXPECT_EQ(loaded.status, Base::JobStatus::Failed);
        EXPECT_EQ(loaded.message, "Parsing failed: The STL file \"" + file.string() + c.refusal);
        EXPECT_EQ(modelOf(loaded.result), nullptr);
    }
}

// A vertex coordinate that is not a finite number fails the load naming the file, the reason
// and where it is; a mesh holding one is never dropped while the others load.
TEST(LoadingJobTests, NonFiniteCoordinatesFailNamingFileAndPlace) {
    TempDir dir;
    const std::string tetra =
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";
    const auto stlFacet = [](const std::string& corner) {
        return "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex " + corner +
               "\nendloop\nendfacet\n";
    };
    std::string binary = binaryStl({{Vector3f(0, 0, 0), Vector3f(0, 10, 0), Vector3f(10, 0, 0)},
                                    {Vector3f(0, 0, 0), Vector3f(10, 0, 0), Vector3f(0, 0, 10)},
                                    {Vector3f(0, 0, 0), Vector3f(0, 0, 10), Vector3f(0, 10, 0)},
                                    {Vector3f(10, 0, 0), Vector3f(0, 10, 0), Vector3f(0, 0, 10)}});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(&binary[84 + 2 * 50 + 12 + 4], &nan, sizeof nan);  // facet 3, corner 1, y
    struct Case {
        const char* name;
        std::string content;
        std::string format;
        std::string place;
    };
    const Case cases[] = {
        {"nan.obj", "v nan 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n",
         "OBJ", "line 1"},
        {"inf.obj", "# infinite\nv 0 0 0\nv 1 0 0\nv 0 -inf 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\n", "OBJ",
         "line 4"},
        {"beyond-float.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1e39\nf 1 3 2\nf 1 2 4\n", "OBJ",
         "line 4"},
        // Two objects: the sound one must not load alone.
        {"one-of-two.obj", "o Sound\n" + tetra + "o Broken\nv 5 5 NaN\nv 6 5 0\nv 5 6 0\nf 5 6 7\n",
         "OBJ", "line 11"},
        {"ascii.stl", "solid s\n" + stlFacet("0 1 0") + stlFacet("0 NaN 0") + "endsolid s\n", "STL",
         "line 13"},
        {"binary.stl", binary, "STL", "facet 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.Write(c.name, c.content);
        Loaded loaded = load(file);
        EXPECT_EQ(loaded.status, Base::JobStatus::Failed);
        EXPECT_EQ(loaded.message, "Parsing failed: The " + c.format + " file \"" + file.string() +
                                      "\" holds a vertex coordinate that is not a finite number (" +
                                      c.place + ").");
        EXPECT_EQ(modelOf(loaded.result), nullptr);
        EXPECT_EQ(assemblyOf(loaded.result), nullptr);
    }
}

// Material libraries that would take a model past its bound on materials are refused before
// the importer reads them, naming the library and the count; at the bound the model loads.
TEST(LoadingJobTests, MaterialLibrariesBeyondTheBoundAreRefused) {
    TempDir dir;
    const auto library = [&](const std::string& name, int count) {
        std::string text = "# materials\n";
        for (int i = 0; i < count; ++i)
            text += "newmtl " + name + std::to_string(i) + "\nKd 1 0 0\n";
        dir.Write(name + ".mtl", text);
    };
    library("at", 4096);
    library("past", 4097);
    library("half", 3000);
    const std::string box = objBox({0, 0, 0}, {1, 1, 1}, 1);
    struct Case {
        const char* name;
        std::string libraries;
        std::string refused;  // the library named in the refusal; empty: the model loads
        int total;
    };
    const Case cases[] = {
        {"at-the-bound.obj", "at.mtl", "", 4096},
        {"past-the-bound.obj", "past.mtl", "past.mtl", 4097},
        {"two-libraries.obj", "half.mtl\nmtllib half.mtl", "half.mtl", 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.Write(c.name, "mtllib " + c.libraries + "\n" + box);
        const Loaded loaded = load(file);
        if (c.refused.empty()) {
            EXPECT_EQ(loaded.status, Base::JobStatus::Completed) << loaded.message;
            continue;
        }
        EXPECT_EQ(loaded.status, Base::JobStatus::Failed);
        EXPECT_EQ(loaded.message, "Parsing failed: The material library \"" + c.refused +
                                      "\" of \"" + file.string() + "\" takes the model to " +
                                      std::to_string(c.total) +
                                      " materials, more than the 4096 a model may have.");
    }
}

// Materials are counted as the importer makes them: at every line end it accepts (a carriage
// return, a form feed or a zero byte as well as a line feed), and with a material of its own for
// each name "usemtl" uses that no library defines. Objects and groups are bounded by a scan
// too, since the importer's time grows with the square of their number. Bounds lowered to 8.
TEST(LoadingJobTests, ModelFilesBeyondTheirBoundsAreRefusedBeforeTheImporterReadsThem) {
    TempDir dir;
    const auto joined = [](const std::string& head, int from, int to, const std::string& tail,
                           const std::string& end) {
        std::string text;
        for (int i = from; i < to; ++i) text += head + std::to_string(i) + tail + end;
        return text;
    };
    const auto boxes = [](int count, const std::string& head, const std::string& end) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            std::string box = head + std::to_string(i) + "\n" +
                              objBox({float(2 * i), 0, 0}, {float(2 * i + 1), 1, 1}, 8 * i + 1);
            std::replace(box.begin(), box.end(), '\n', end[0]);
            text += box;
        }
        return text;
    };
    dir.Write("cr.mtl", joined("newmtl m", 0, 9, "\rKd 1 0 0", "\r"));
    dir.Write("crlf.mtl", joined("newmtl m", 0, 9, "\r\nKd 1 0 0", "\r\n"));
    dir.Write("others.mtl", joined("newmtl m", 0, 9, "\fKd 1 0 0", std::string(1, '\0')));
    dir.Write("five.mtl", joined("newmtl d", 0, 5, "\nKd 1 0 0", "\n"));
    const std::string box = objBox({0, 0, 0}, {1, 1, 1}, 1);
    std::string namesUsedAgain;
    for (int i = 0; i < 20; ++i) namesUsedAgain += "usemtl a\nusemtl b\n";
    struct Case {
        const char* name;
        std::string content;
        std::string refusal;  // the text before the model's path; empty: the model loads
        std::string reason;   // the text after it
    };
    const std::string library = "The material library ";
    const std::string materials =
        " takes the model to 9 materials, more than the 8 a model may have.";
    const std::string model = "The model file ";
    const std::string used = " uses 9 materials, more than the 8 a model may have.";
    const std::string objects = " holds 9 objects and groups, more than the 8 a model may have.";
    const Case cases[] = {
        {"cr-library.obj", "mtllib cr.mtl\nusemtl m0\n" + box, library + "\"cr.mtl\" of ",
         materials},
        {"crlf-library.obj", "mtllib crlf.mtl\nusemtl m0\n" + box, library + "\"crlf.mtl\" of ",
         materials},
        {"other-line-ends.obj", "mtllib others.mtl\nusemtl m0\n" + box,
         library + "\"others.mtl\" of ", materials},
        {"undefined.obj", joined("usemtl u", 0, 9, "\n" + box, ""), model, used},
        {"undefined-cr.obj", joined("usemtl u", 0, 9, "\r", "") + box, model, used},
        {"defined-and-undefined.obj",
         "mtllib five.mtl\nusemtl d0\n" + joined("usemtl u", 0, 4, "\n", "") + box,
         library + "\"five.mtl\" of ", materials},
        {"at-the-material-bound.obj",
         "mtllib five.mtl\nusemtl d0\n" + joined("usemtl u", 0, 3, "\n", "") + box, "", ""},
        {"names-used-again.obj", namesUsedAgain + box, "", ""},
        {"objects.obj", boxes(9, "o part", "\n"), model, objects},
        {"objects-and-groups.obj", boxes(5, "o part", "\n") + joined("g group", 0, 4, "\n", ""),
         model, objects},
        {"objects-cr.obj", boxes(9, "o part", "\r"), model, objects},
        {"at-the-object-bound.obj", boxes(8, "o part", "\n"), "", ""},
    };
    LoadingLimits limits;
    limits.materials = 8;
    limits.objectsAndGroups = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.Write(c.name, c.content);
        const Loaded loaded = load(file, {}, limits);
        if (c.refusal.empty()) {
            EXPECT_EQ(loaded.status, Base::JobStatus::Completed) << loaded.message;
            continue;
        }
        EXPECT_EQ(loaded.status, Base::JobStatus::Failed);
        EXPECT_EQ(loaded.message,
                  "Parsing failed: " + c.refusal + "\"" + file.string() + "\"" + c.reason);
    }
}

// A run of digits or a line longer than its bound is refused before the importer reads the file
// (it reads a long run of digits again from each of them, in time growing with the square of its
// length), naming the file, the line as editors number it and the length; at the bounds a file
// loads. Bounds lowered to 64 digits and 4096 bytes, but for one case at the real ones.
TEST(LoadingJobTests, TextFilesBeyondTheirLineAndNumberBoundsAreRefused) {
    TempDir dir;
    const std::string box = objBox({0, 0, 0}, {1, 1, 1}, 1);  // 14 lines
    const auto digits = [](std::size_t count) { return std::string(count, '7'); };
    const auto fill = [](std::size_t bytes) { return "# " + std::string(bytes - 2, 'x'); };
    // The box with its first coordinate written with a run of `count` zeros after the point.
    const auto boxWithZeros = [&](std::size_t count) {
        std::string text = box;
        text.replace(text.find("0.000000"), 8, "0." + std::string(count, '0'));
        return text;
    };
    // A tetrahedron, its first coordinate written as given, with a line of `blanks` blanks after
    // its first line when there are any.
    const auto stl = [](const std::string& firstCoordinate, std::size_t blanks = 0) {
        const char* corners[4][3] = {{"0 0 0", "0 10 0", "10 0 0"},
                                     {"0 0 0", "10 0 0", "0 0 10"},
                                     {"0 0 0", "0 0 10", "0 10 0"},
                                     {"10 0 0", "0 10 0", "0 0 10"}};
        std::string text = "solid tetra\n";
        for (const auto& facet : corners) {
            text += "facet normal 0 0 0\nouter loop\n";
            for (const char* corner : facet) text += std::string("vertex ") + corner + "\n";
            text += "endloop\nendfacet\n";
        }
        text += "endsolid tetra\n";
        text.replace(text.find("vertex 0") + 7, 1, firstCoordinate);
        if (blanks > 0) text.insert(text.find('\n') + 1, std::string(blanks, ' ') + "\n");
        return text;
    };
    std::string binary = binaryStl({{Vector3f(0, 0, 0), Vector3f(0, 10, 0), Vector3f(10, 0, 0)},
                                    {Vector3f(0, 0, 0), Vector3f(10, 0, 0), Vector3f(0, 0, 10)},
                                    {Vector3f(0, 0, 0), Vector3f(0, 0, 10), Vector3f(0, 10, 0)},
                                    {Vector3f(10, 0, 0), Vector3f(0, 10, 0), Vector3f(0, 0, 10)}});
    binary.replace(0, 80, digits(80));
    dir.Write("long-number.mtl", "newmtl red\nKd 0." + digits(65) + " 0 0\n");
    dir.Write("long-line.mtl", "newmtl red\n" + fill(4097) + "\nKd 1 0 0\n");
    dir.Write("at-the-bounds.mtl", "newmtl red\n" + fill(4096) + "\nKd 0." + digits(64) + " 0 0\n");
    const auto number = [](std::size_t length, int line, std::size_t bound) {
        return "a number of " + std::to_string(length) + " digits (line " + std::to_string(line) +
               "), more than the " + std::to_string(bound) + " a number may have";
    };
    const auto line = [](std::size_t length, int line) {
        return "a line of " + std::to_string(length) + " bytes (line " + std::to_string(line) +
               "), more than the 4096 a line may have";
    };
    const std::string model = "The model file ";
    const auto library = [](const std::string& name) {
        return "The material library \"" + name + "\" of ";
    };
    struct Case {
        const char* name;
        std::string content;
        std::string refusal;  // the text before the model's path; empty: the model loads
        std::string holds;    // what the refusal says the file holds
        bool realBounds = false;
    };
    const Case cases[] = {
        {"face-index.obj", box + "f 1 2 " + digits(65) + "\n", model, number(65, 15, 64)},
        {"coordinate.obj", boxWithZeros(65), model, number(65, 1, 64)},
        {"long-line.obj", box + fill(4097) + "\n", model, line(4097, 15)},
        {"unended-last-line.obj", box + fill(4097), model, line(4097, 15)},
        {"crlf.obj", "# a\r\n# b\r\nf 1 2 " + digits(65) + "\r\n", model, number(65, 3, 64)},
        {"cr.obj", "# a\r# b\rf 1 2 " + digits(65) + "\r", model, number(65, 3, 64)},
        // A form feed ends the importer's line, not the editor's.
        {"form-feed.obj", "# a\f# b\nf 1 2 " + digits(65) + "\n", model, number(65, 2, 64)},
        {"library-number.obj", "mtllib long-number.mtl\nusemtl red\n" + box,
         library("long-number.mtl"), number(65, 2, 64)},
        {"library-line.obj", "mtllib long-line.mtl\nusemtl red\n" + box, library("long-line.mtl"),
         line(4097, 2)},
        {"coordinate.stl", stl("0." + digits(65)), model, number(65, 4, 64)},
        {"long-line.stl", stl("0", 4097), model, line(4097, 2)},
        {"real-bounds.obj", box + "f 1 2 " + digits(1101) + "\n", model, number(1101, 15, 1100),
         true},
        {"at-the-bounds.obj", fill(4096) + "\nmtllib at-the-bounds.mtl\n" + boxWithZeros(64), "",
         ""},
        {"at-the-bounds.stl", stl("0." + digits(64), 4096), "", ""},
        // A binary file is no text: its header may be all digits and its records any bytes.
        {"binary.stl", binary, "", ""},
    };
    LoadingLimits lowered;
    lowered.numberDigits = 64;
    lowered.lineBytes = 4096;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.Write(c.name, c.content);
        const Loaded loaded = load(file, {}, c.realBounds ? LoadingLimits{} : lowered);
        if (c.refusal.empty()) {
            EXPECT_EQ(loaded.status, Base::JobStatus::Completed) << loaded.message;
            continue;
        }
        EXPECT_EQ(loaded.status, Base::JobStatus::Failed);
        EXPECT_EQ(loaded.message, "Parsing failed: " + c.refusal + "\"" + file.string() +
                                      "\" holds " + c.holds + ".");
    }
}

// Within the bounds on numbers and lines, an OBJ face can still make the importer's time grow
// faster than the file: it triangulates a face in time that grows faster than the square of its
// corners, reads an index again from each of its padding zeros and each vertical tab before it,
// and joins a line ending in a backslash with the next, digits included. Such faces are refused
// before the importer reads them, naming the line where the importer's line starts; at the
// bounds a file loads. A material library and an ASCII STL file are not joined by the importer,
// nor by the scan.
TEST(LoadingJobTests, FacesThatWouldStallTheImporterAreRefused) {
    TempDir dir;
    // A box (14 lines) whose first four vertices, its bottom's corners, the faces below use.
    const std::string square = objBox({0, 0, 0}, {1, 1, 1}, 1);
    // A face of `corners` corners going round the box's bottom.
    const auto roundTheSquare = [](std::size_t corners) {
        std::string face = "f";
        for (std::size_t k = 0; k < corners; ++k) face += " " + std::to_string(k % 4 + 1);
        return face + "\n";
    };
    // A convex polygon of `corners` corners beside the box, its face written with relative
    // indices and normals.
    const auto polygon = [&](std::size_t corners) {
        std::string text = square + "vn 0 0 1\n";
        std::string face = "f";
        for (std::size_t k = 0; k < corners; ++k) {
            const double angle = 2.0 * 3.141592653589793 * double(k) / double(corners);
            text += "v " + std::to_string(std::cos(angle)) + " " + std::to_string(std::sin(angle)) +
                    " 0\n";
            face += " -" + std::to_string(corners - k) + "//1";
        }
        return text + face + "\n";
    };
    const auto digits = [](std::size_t count) { return std::string(count, '7'); };
    // Runs of 400 digits, each line but the last ending in a backslash.
    const auto joinedDigits = [&](int runs, const std::string& lineEnd) {
        std::string text = digits(400);
        for (int k = 1; k < runs; ++k) text += "\\" + lineEnd + digits(400);
        return text;
    };
    // A tetrahedron whose solid is named by `name`.
    const auto stl = [](const std::string& name) {
        const char* corners[4][3] = {{"0 0 0", "0 10 0", "10 0 0"},
                                     {"0 0 0", "10 0 0", "0 0 10"},
                                     {"0 0 0", "0 0 10", "0 10 0"},
                                     {"10 0 0", "0 10 0", "0 0 10"}};
        std::string text = "solid " + name + "\n";
        for (const auto& facet : corners) {
            text += "facet normal 0 0 0\nouter loop\n";
            for (const char* corner : facet) text += std::string("vertex ") + corner + "\n";
            text += "endloop\nendfacet\n";
        }
        return text + "endsolid\n";
    };
    dir.Write("joined.mtl", "newmtl red\nKd 1 0 0\n# " + joinedDigits(3, "\n") + "\n");
    const auto corners = [](std::size_t count) {
        return "a face of " + std::to_string(count) +
               " corners (line 15), more than the 2048 a face may have";
    };
    const auto blanks = [](std::size_t count) {
        return "a run of " + std::to_string(count) +
               " blanks between indices (line 15), more than the 64 such a run may have";
    };
    const std::string joinedNumber =
        "a number of 1200 digits (line 15), more than the 1100 a number may have";
    struct Case {
        const char* name;
        std::string content;
        std::string holds;  // what the refusal says the file holds; empty: the model loads
    };
    const Case cases[] = {
        {"corners.obj", square + roundTheSquare(2049), corners(2049)},
        {"corners-at-the-bound.obj", square + roundTheSquare(2048), ""},
        {"polygon-at-the-bound.obj", polygon(2048), ""},
        // Each vertical tab makes a corner of the index after the run.
        {"vertical-tabs.obj", square + "f 1 3 " + std::string(63, '\v') + " 4\n", blanks(65)},
        {"spaces-at-the-bound.obj", square + "f 1 2" + std::string(63, ' ') + "\t3\n", ""},
        {"vertical-tab-corners.obj",
         square + "f 1 2" +
             [] {
                 std::string runs;
                 for (int k = 0; k < 40; ++k) runs += " " + std::string(60, '\v') + "3";
                 return runs;
             }() +
             "\n",
         corners(2 + 40 * 61)},
        {"padded-index.obj", square + "f 1 2 " + std::string(32, '0') + "3\n",
         "an index of 33 digits (line 15), more than the 32 an index may have"},
        {"padded-at-the-bound.obj", square + "f 1 2 " + std::string(31, '0') + "3 4\n", ""},
        {"padded-corners.obj",
         square + "f 1 2" +
             [] {
                 std::string indices;
                 for (int k = 0; k < 70; ++k) indices += " " + std::string(31, '0') + "3";
                 return indices;
             }() +
             "\n",
         corners(2 + 70 * 32)},
        {"joined-digits.obj", square + "f 1 2 " + joinedDigits(3, "\n") + "\n", joinedNumber},
        {"joined-crlf.obj", square + "f 1 2 " + joinedDigits(3, "\r\n") + "\r\n", joinedNumber},
        // Joined, the lines make one face of 2049 corners.
        {"joined-corners.obj",
         square + roundTheSquare(1000).substr(0, roundTheSquare(1000).size() - 1) + "\\\n" +
             roundTheSquare(1049).substr(1),
         corners(2049)},
        {"unjoined-library.obj", "mtllib joined.mtl\nusemtl red\n" + square + "f 1 2 3\n", ""},
        {"unjoined.stl", stl(joinedDigits(2, "\n")), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.Write(c.name, c.content);
        const Loaded loaded = load(file);
        if (c.holds.empty()) {
            EXPECT_EQ(loaded.status, Base::JobStatus::Completed) << loaded.message;
            continue;
        }
        EXPECT_EQ(loaded.status, Base::JobStatus::Failed);
        EXPECT_EQ(loaded.message, "Parsing failed: The model file \"" + file.string() +
                                      "\" holds " + c.holds + ".");
    }
}

// A 3MF model's unit that is none of the format's six is read as millimetres, and the completed
// load says so naming the unit, quoted as texts from files are (control bytes shown as '?', cut
// short); a known unit or none says nothing.
TEST(LoadingJobTests, ThreeMfUnitsTheFormatDoesNotKnowAreReadAsMillimetresWithAWarning) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string attribute;  // the unit attribute of the model element
        std::string quoted;     // the unit as the warning quotes it; empty: no warning
        Base::LengthUnitType unit;
    };
    const std::string longUnit(200, 'u');
    const Case cases[] = {
        {"cm", R"( unit="cm")", "cm", Base::LengthUnitType::MM},
        {"inches", R"( unit="inches")", "inches", Base::LengthUnitType::MM},
        {"tab", R"( unit="centimeter&#9;")", "centimeter?", Base::LengthUnitType::MM},
        {"long", " unit=\"" + longUnit + "\"", std::string(80, 'u') + "... (200 bytes, cut)",
         Base::LengthUnitType::MM},
        {"centimeter", R"( unit="centimeter")", "", Base::LengthUnitType::CM},
        {"none", "", "", Base::LengthUnitType::MM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path / (std::string(c.name) + ".3mf");
        write3mf(
            file,
            R"(<?xml version="1.0" encoding="UTF-8"?><model)" + c.attribute +
                R"( xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02"><resources>)" +
                object3mf(1, {0, 0, 0}, {2, 2, 2}) +
                R"(</resources><build><item objectid="1"/></build></model>)");
        Loaded loaded = load(file);
        ASSERT_EQ(loaded.status, Base::JobStatus::Completed) << loaded.message;
        EXPECT_EQ(loaded.message, c.quoted.empty()
                                      ? std::string()
                                      : "The 3MF file \"" + file.string() +
                                            "\" gives its numbers in the unknown unit \"" +
                                            c.quoted + "\"; they are read as millimetres.");
        const LoadedModel* model = modelOf(loaded.result);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->unit, c.unit);
        expectNear(boxOfModel(*model).max - boxOfModel(*model).min, Vector3f(2, 2, 2));
    }
}

// A PNG file of the given size as far as its header goes: a one-bit grey image, as a file of a
// few kilobytes can be, whose pixels are never read here.
std::string pngHeader(std::uint32_t width, std::uint32_t height) {
    const auto bigEndian = [](std::uint32_t value) {
        return std::string{char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    };
    std::string png = "\x89PNG\r\n\x1a\n";
    png += bigEndian(13) + "IHDR" + bigEndian(width) + bigEndian(height);
    png += std::string{1, 0, 0, 0, 0};  // bit depth 1, grey, no interlace
    png += bigEndian(0);                // CRC, not checked by the reader
    png += bigEndian(0) + "IDAT" + bigEndian(0);
    return png;
}

// The textures a model names are measured by their headers before anything decodes them: each
// file once (a file named twice, or reached through a link, is one), four bytes a pixel, and one
// too large to be decoded at all counts for nothing.
TEST(LoadingJobTests, TexturesThatWouldNotFitDecodedAreRefused) {
    TempDir dir;
    for (const char* name : {"t0.png", "t1.png", "t2.png"}) dir.Write(name, pngHeader(8192, 8192));
    dir.Write("huge.png", pngHeader(16384, 16384));
    fs::create_symlink("t1.png", dir.path / "link.png");
    const char* const maps[] = {"t0.png", "t1.png", "t2.png", "t0.png", "link.png", "huge.png"};
    std::string library;
    std::string model = "mtllib maps.mtl\n";
    for (int i = 0; i < 6; ++i) {
        library += "newmtl m" + std::to_string(i) + "\nKd 1 1 1\nmap_Kd " + maps[i] + "\n";
        model += "o part" + std::to_string(i) + "\nusemtl m" + std::to_string(i) + "\n" +
                 objBox({float(2 * i), 0, 0}, {float(2 * i + 1), 1, 1}, 8 * i + 1);
    }
    dir.Write("maps.mtl", library);
    const fs::path file = dir.Write("textured.obj", model);
    struct Case {
        const char* name;
        std::uint64_t textureBytes;
        bool refused;
    };
    const Case cases[] = {{"enough", std::uint64_t{768} << 20, false},
                          {"too little", std::uint64_t{700} << 20, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadingLimits limits;
        limits.textureBytes = c.textureBytes;
        Loaded loaded = load(file, {}, limits);
        if (!c.refused) {
            EXPECT_EQ(loaded.status, Base::JobStatus::Completed) << loaded.message;
            continue;
        }
        EXPECT_EQ(loaded.status, Base::JobStatus::Failed);
        EXPECT_EQ(loaded.message, "Parsing failed: The model \"" + file.string() +
                                      "\" names 3 textures that take 768 MB when decoded, more "
                                      "than the 700 MB of memory at hand.");
        EXPECT_EQ(modelOf(loaded.result), nullptr);
        EXPECT_EQ(assemblyOf(loaded.result), nullptr);
    }
}

// What the reading quotes from the file (names, the importer's reasons and warnings) is cut
// short, however long the file's text is.
TEST(LoadingJobTests, MessagesQuoteOnlyAShortPieceOfTheFile) {
    TempDir dir;
    const std::string longName(1000, 'n');  // names hold at most 1023 bytes
    std::string emptyObjects;
    for (int i = 0; i < 2000; ++i) emptyObjects += "o empty" + std::to_string(i) + "\n";
    struct Case {
        const char* name;
        std::string content;
        std::string piece;  // expected in the message
    };
    const Case cases[] = {
        {"long-name.obj", "o " + longName + "\nusemtl none\nv 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2 3\n",
         "MeshNode \"" + longName.substr(0, 80) + "... (1000 bytes, cut)\" can not be converted"},
        {"many-nodes.obj", emptyObjects + "o flat\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
         "Ignoring Node empty0 which contains 0 meshes and 0 children."},
        {"long-face.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 " + std::string(10000, '9') + "\n",
         "Parsing failed: "},
    };
    // The bound on digits raised: the importer itself reads the long face and quotes it.
    LoadingLimits limits;
    limits.numberDigits = 20000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::LogCapture log;
        const Loaded loaded = load(dir.Write(c.name, c.content), {}, limits);
        EXPECT_EQ(loaded.status, Base::JobStatus::Failed);
        EXPECT_NE(loaded.message.find(c.piece), std::string::npos) << loaded.message.substr(0, 400);
        EXPECT_LT(loaded.message.size(), 1000u + dir.path.string().size());
        for (const std::string& line : log.Lines())
            EXPECT_LT(line.size(), 1000u) << line.substr(0, 400);
    }
}

// Named pipes, as the model file or as the material library it names, are never opened: opening
// one waits for a writer for good.
TEST(LoadingJobTests, NamedPipesAreRefusedUnopened) {
    TempDir dir;
    for (const std::string name : {"pipe.obj", "pipe.stl", "pipe.3mf"}) {
        SCOPED_TRACE(name);
        const TestSupport::NamedPipe pipe(dir.path / name);
        const Loaded loaded = load(pipe.path);
        EXPECT_EQ(loaded.status, Base::JobStatus::Failed);
        EXPECT_EQ(loaded.message,
                  "Parsing failed: \"" + pipe.path.string() + "\" is not a regular file.");
        EXPECT_FALSE(pipe.OpenedForReading());
    }
    const TestSupport::NamedPipe library(dir.path / "box.mtl");
    const fs::path model =
        dir.Write("box.obj", "mtllib box.mtl\nusemtl red\n" + objBox({0, 0, 0}, {1, 1, 1}, 1));
    const Loaded loaded = load(model);
    EXPECT_EQ(loaded.status, Base::JobStatus::Completed) << loaded.message;
    EXPECT_FALSE(library.OpenedForReading());
}

TEST(LoadingJobTests, ProgressCoversImportThenEachMesh) {
    TempDir dir;
    const fs::path file = dir.Write("pair.obj", "o A\n" + objBox({0, 0, 0}, {1, 1, 1}, 1) +
                                                    "o B\n" + objBox({3, 0, 0}, {4, 1, 1}, 9));
    const Loaded loaded = load(file);
    ASSERT_EQ(loaded.status, Base::JobStatus::Completed) << loaded.message;
    const std::vector<float>& p = loaded.progress;
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(p.back(), 1.0f);
    // The import reports up to 0.8, then each of the two meshes adds 0.1.
    const auto firstMesh = std::find_if(p.begin(), p.end(), [](float v) { return v > 0.8001f; });
    ASSERT_NE(firstMesh, p.end());
    EXPECT_NEAR(*firstMesh, 0.9f, 1e-5f);
    EXPECT_NEAR(*(firstMesh + 1), 1.0f, 1e-5f);
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    EXPECT_NEAR(*(firstMesh - 1), 0.8f, 1e-5f);
}

TEST(LoadingJobTests, CancelDiscardsThePartialResult) {
    TempDir dir;
    const fs::path file = dir.Write("pair.obj", "o A\n" + objBox({0, 0, 0}, {1, 1, 1}, 1) +
                                                    "o B\n" + objBox({3, 0, 0}, {4, 1, 1}, 9));
    // During the conversion: after the first mesh.
    Loaded loaded = load(file, [](Base::Job& job, float progress) {
        if (progress > 0.8001f) {
            job.Cancel();
        }
    });
    EXPECT_EQ(loaded.status, Base::JobStatus::Canceled);
    EXPECT_EQ(modelOf(loaded.result), nullptr);
    EXPECT_EQ(assemblyOf(loaded.result), nullptr);

    // During the import: the importer is asked to stop; a scene it still returns is dropped.
    loaded = load(file, [](Base::Job& job, float) { job.Cancel(); });
    const bool stopped = loaded.status == Base::JobStatus::Canceled ||
                         (loaded.status == Base::JobStatus::Failed &&
                          loaded.message.rfind("Parsing failed: ", 0) == 0);
    EXPECT_TRUE(stopped) << static_cast<int>(loaded.status) << " " << loaded.message;
    EXPECT_EQ(modelOf(loaded.result), nullptr);
    EXPECT_EQ(assemblyOf(loaded.result), nullptr);
}

}  // namespace
