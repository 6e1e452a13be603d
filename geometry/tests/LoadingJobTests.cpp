#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "geometry/LoadingJob.h"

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

Loaded load(const fs::path& path, std::function<void(Base::Job&, float)> onProgress = {}) {
    auto loadingJob = LoadingJob::Create(path);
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
