/*
 * Runs the save job on small scenes built with the ProjectTestScene helpers and checks the
 * results. The packages are read with lib3mf and Assimp to check their build items, mesh objects,
 * components and placements. A save canceled at several progress points, or stopped by a file-size
 * limit, must leave the previous file byte for byte. An open surface is written with a logged
 * warning and reopens unchanged. Progress must climb through the nodes and then through the
 * package writing. Each save runs synchronously through RunSave, whose progress callback can
 * cancel the job.
 */
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cmath>

#include "Model/COM/NMR_DLLInterfaces.h"
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include "base/tests/TestSupport.h"
#include "project/tests/ProjectTestScene.h"
#include "threemf/tests/ThreeMFTestFiles.h"

using namespace ProjectTest;
using ThreeMFTest::ReadBytes;
using ThreeMFTest::ScratchFolder;

namespace {

// Root: model "A" at (10, 20, 0) with a gradient, then the assembly "B" with the models "B1" and
// "B2".
struct ThreeCubes {
    // The scene the save reads. Tests take Read() only after the constructor has committed the
    // edit.
    SceneGraph::MasterSceneGraph master;
    ThreeCubes() {
        // All nodes go into one edit that is committed at the end, so every snapshot holds the
        // whole tree.
        auto edit = master.Edit();
        NodeId a = AddModel(edit, edit.RootId(), "A", CubeMesh(2), Placement({10, 20, 0}));
        // The stops are nodes below A that are neither models nor assemblies, so they add no
        // objects to the package. The object ids checked below count only the four models and
        // assemblies.
        AddStop(edit, a, "Plane 1", 0, Ratios({1, 0}));
        AddStop(edit, a, "Plane 2", 2, Ratios({0, 1}));
        NodeId b = AddAssembly(edit, edit.RootId(), "B", Placement({40, 0, 0}));
        // B1's cube is a soup with no shared corners.
        AddModel(edit, b, "B1", CubeMesh(3, true), Placement({0, 0, 0}));
        // B sits at x 40, so B2's world x is 45. The angle turns B2 about z without moving its
        // origin, because the translation is applied last.
        AddModel(edit, b, "B2", CubeMesh(4), Placement({5, 0, 0}, 1.0f));
        master.Commit(edit);
    }
};

// A model of many small separate triangles: a package well beyond a few kilobytes.
std::shared_ptr<Geometry::Mesh> ManyTriangles(std::size_t count) {
    // Every triangle gets its own three vertices, so nothing is shared between them and the mesh
    // is an open surface, not a closed solid.
    auto mesh = std::make_shared<Geometry::Mesh>();
    for (std::size_t i = 0; i < count; ++i) {
        // Triangles sit 1000 to a row, spaced 0.37 apart in x and 0.53 apart in y. That spacing is
        // wider than each triangle's 0.3 by 0.4 extent, so neighbours do not overlap.
        const float x = static_cast<float>(i % 1000) * 0.37f;
        const float y = static_cast<float>(i / 1000) * 0.53f;
        // The index of the first of the three vertices about to be appended.
        const auto base = static_cast<std::uint32_t>(mesh->positions.size());
        mesh->positions.insert(
            mesh->positions.end(),
            {{x, y, 0}, {x + 0.3f, y, 0.01f * float(i % 7)}, {x, y + 0.4f, 0.2f}});
        mesh->triangles.insert(mesh->triangles.end(), {base, base + 1, base + 2});
    }
    // The box is refreshed after the last vertex so that it covers the whole mesh.
    mesh->UpdateBoundingBox();
    return mesh;
}

}  // namespace

TEST(ProjectSave, IndependentReadersFindOurMeshesAndBuildItems) {
    ThreeCubes scene;
    ScratchFolder folder;
    const auto path = folder / "cubes.3mf";
    ASSERT_EQ(Base::JobStatus::Completed,
              RunSave(scene.master.Read(), ThreeMaterials(), path).status);

    {
#if defined(__SANITIZE_ADDRESS__)
        // lib3mf 1.8.1 leaves a zip entry of the package open; that is not ours to report.
        __lsan::ScopedDisabler lib3mfLeaksAreNotOurs;
#endif
        NMR::PLib3MFModel* model = nullptr;
        // lib3mf's C interface returns 0 on success. Every object taken from it is released at the
        // end of the block.
        ASSERT_EQ(0, NMR::lib3mf_createmodel(&model));
        NMR::PLib3MFModelReader* reader = nullptr;
        ASSERT_EQ(0, NMR::lib3mf_model_queryreader(model, "3mf", &reader));
        ASSERT_EQ(0, NMR::lib3mf_reader_readfromfileutf8(reader, path.c_str()));
        NMR::PLib3MFModelBuildItemIterator* items = nullptr;
        ASSERT_EQ(0, NMR::lib3mf_model_getbuilditems(model, &items));
        std::vector<DWORD> objects;
        std::vector<float> translationsX;
        BOOL hasNext = false;
        // The loop ends either when hasNext turns false or when movenext returns an error code, so
        // a failing iterator cannot spin forever.
        while (NMR::lib3mf_builditemiterator_movenext(items, &hasNext) == 0 && hasNext) {
            NMR::PLib3MFModelBuildItem* item = nullptr;
            ASSERT_EQ(0, NMR::lib3mf_builditemiterator_getcurrent(items, &item));
            DWORD id = 0;
            NMR::lib3mf_builditem_getobjectresourceid(item, &id);
            NMR::MODELTRANSFORM transform;
            NMR::lib3mf_builditem_getobjecttransform(item, &transform);
            objects.push_back(id);
            // MODELTRANSFORM holds the rows of a 3x4 matrix, so m_fFields[0][3] is the x
            // translation.
            translationsX.push_back(transform.m_fFields[0][3]);
            NMR::lib3mf_release(item);
        }
        // Objects: B1 (1), B2 (2), A (3), B (4); items for A and B in scene order.
        EXPECT_EQ((std::vector<DWORD>{3, 4}), objects);
        EXPECT_EQ((std::vector<float>{10, 40}), translationsX);
        // All three models are cubes of 8 corners and 12 triangles. B1's soup of 36 corners also
        // shows 8 here, because the save joins identical vertices.
        for (DWORD id : {1u, 2u, 3u}) {
            NMR::PLib3MFModelMeshObject* mesh = nullptr;
            ASSERT_EQ(0, NMR::lib3mf_model_getmeshobjectbyid(model, id, &mesh));
            DWORD vertexCount = 0, triangleCount = 0;
            NMR::lib3mf_meshobject_getvertexcount(mesh, &vertexCount);
            NMR::lib3mf_meshobject_gettrianglecount(mesh, &triangleCount);
            EXPECT_EQ(8u, vertexCount);
            EXPECT_EQ(12u, triangleCount);
            NMR::lib3mf_release(mesh);
        }
        NMR::PLib3MFModelComponentsObject* assembly = nullptr;
        // Object 4 is B. It is a components object rather than a mesh, with one component for each
        // child model.
        ASSERT_EQ(0, NMR::lib3mf_model_getcomponentsobjectbyid(model, 4, &assembly));
        DWORD componentCount = 0;
        NMR::lib3mf_componentsobject_getcomponentcount(assembly, &componentCount);
        EXPECT_EQ(2u, componentCount);
        NMR::lib3mf_release(assembly);
        NMR::lib3mf_release(items);
        NMR::lib3mf_release(reader);
        NMR::lib3mf_release(model);
    }

    // Assimp builds a node per build item and component: one cube under each, placed by the
    // product of the transforms on the way.
    Assimp::Importer importer;
    // Flags 0 request no post-processing steps, so the faces are counted as stored in the package.
    const aiScene* imported = importer.ReadFile(path.string(), 0);
    ASSERT_NE(imported, nullptr) << importer.GetErrorString();
    ASSERT_EQ(3u, imported->mNumMeshes);
    std::vector<float> placedX;
    // A depth-first walk in which each node is paired with its parent's world matrix. aiMatrix4x4
    // default-constructs as the identity, so the root starts unplaced.
    std::vector<std::pair<const aiNode*, aiMatrix4x4>> stack{{imported->mRootNode, {}}};
    while (!stack.empty()) {
        auto [node, parent] = stack.back();
        stack.pop_back();
        // Parent times child is the order for Assimp's column-vector matrices, and a4 is then the
        // world x translation.
        const aiMatrix4x4 world = parent * node->mTransformation;
        for (unsigned m = 0; m < node->mNumMeshes; ++m) {
            EXPECT_EQ(12u, imported->mMeshes[node->mMeshes[m]]->mNumFaces);
            placedX.push_back(world.a4);
        }
        for (unsigned c = 0; c < node->mNumChildren; ++c)
            stack.emplace_back(node->mChildren[c], world);
    }
    std::sort(placedX.begin(), placedX.end());
    // The list is sorted so that Assimp's node order does not matter: A is at 10, B1 at B's 40,
    // and B2 at 40 plus 5.
    EXPECT_EQ((std::vector<float>{10, 40, 45}), placedX);
}

TEST(ProjectSave, InterruptedSaveLeavesThePreviousFileUntouched) {
    ScratchFolder folder;
    const auto path = folder / "project.3mf";
    ThreeCubes previous;
    ASSERT_EQ(Base::JobStatus::Completed,
              RunSave(previous.master.Read(), ThreeMaterials(), path).status);
    // The bytes of the first save, compared after every failed or canceled attempt.
    const std::string before = ReadBytes(path);

    SceneGraph::MasterSceneGraph big;
    {
        auto edit = big.Edit();
        // 20000 triangles make processing and writing long enough that each of the cancel points
        // below falls inside the save.
        AddModel(edit, edit.RootId(), "First", ManyTriangles(20000), Placement({0, 0, 0}));
        AddModel(edit, edit.RootId(), "Second", CubeMesh(1), Placement({0, 0, 0}));
        big.Commit(edit);
    }
    // Cancel at the first report, while the models are processed, and while the package is
    // written.
    for (float cancelAt : {0.0f, 0.02f, 0.5f}) {
        SCOPED_TRACE(cancelAt);
        float lastProgress = 0;
        // Canceling from the progress callback acts on the job being run, and lastProgress records
        // the last fraction reported.
        Outcome outcome = RunSave(big.Read(), ThreeMaterials(), path, [&](Base::Job& job, float p) {
            lastProgress = p;
            if (p >= cancelAt) job.Cancel();
        });
        EXPECT_EQ(Base::JobStatus::Canceled, outcome.status) << outcome.message;
        // The last report stays below 0.99, the value at which package writing ends, so none of
        // these saves reached their end.
        EXPECT_LT(lastProgress, 0.99f);
        EXPECT_EQ(before, ReadBytes(path));
        // Only the previous file remains, so nothing written beside the target is left behind.
        EXPECT_EQ(1u, folder.FileCount());
    }
    // With no previous file at the target, a canceled save creates none.
    Outcome early = RunSave(big.Read(), ThreeMaterials(), folder / "new.3mf",
                            [](Base::Job& job, float) { job.Cancel(); });
    EXPECT_EQ(Base::JobStatus::Canceled, early.status);
    EXPECT_FALSE(std::filesystem::exists(folder / "new.3mf"));

    // A write that fails half way (the file-size limit stops it) leaves the previous file too.
    struct rlimit original {};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &original));
    auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = original;
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
    Outcome failed = RunSave(big.Read(), ThreeMaterials(), path);
    // The limit and the signal handler are restored before any further check, so later tests run
    // without the limit.
    setrlimit(RLIMIT_FSIZE, &original);
    signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(Base::JobStatus::Failed, failed.status);
    // A write that fails is a way a save can end: said in the writer's words.
    EXPECT_EQ(0u, failed.message.rfind("Cannot write", 0)) << failed.message;
    EXPECT_EQ(before, ReadBytes(path));
    EXPECT_EQ(1u, folder.FileCount());

    // And a completed save replaces it.
    ASSERT_EQ(Base::JobStatus::Completed, RunSave(big.Read(), ThreeMaterials(), path).status);
    // The big scene has now replaced the cubes, so the bytes differ, and the count shows that no
    // second file remains.
    EXPECT_NE(before, ReadBytes(path));
    EXPECT_EQ(1u, folder.FileCount());

    // Opening ends canceled too, while reading and between build items, and the progress of a
    // completed open ends at 1 without going back.
    for (float cancelAt : {0.3f, 0.85f}) {
        SCOPED_TRACE(cancelAt);
        Opened opened = RunOpen(path, [&](Base::Job& job, float p) {
            if (p >= cancelAt) job.Cancel();
        });
        EXPECT_EQ(Base::JobStatus::Canceled, opened.outcome.status) << opened.outcome.message;
        // RunOpen never commits a canceled load, so the fresh scene's root still has no children.
        EXPECT_EQ(0u, opened.Read().NodeById(opened.Read().RootId())->Children().size());
    }
    std::vector<float> reported;
    Opened opened = RunOpen(path, [&](Base::Job&, float p) { reported.push_back(p); });
    ASSERT_EQ(Base::JobStatus::Completed, opened.outcome.status);
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_FLOAT_EQ(1.0f, reported.back());
}

TEST(ProjectSave, OpenSurfacesAreWrittenWithAWarning) {
    SceneGraph::MasterSceneGraph master;
    {
        auto edit = master.Edit();
        // Two separate triangles make an open sheet.
        AddModel(edit, edit.RootId(), "Sheet", ManyTriangles(2), Placement({0, 0, 0}));
        master.Commit(edit);
    }
    ScratchFolder folder;
    // The capture starts before the save so that the warning logged during the job is among its
    // lines.
    TestSupport::LogCapture log;
    Outcome outcome = RunSave(master.Read(), Materials::MaterialConfig(), folder / "sheet.3mf");
    auto lines = log.Lines();
    EXPECT_EQ(Base::JobStatus::Completed, outcome.status);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Warning: Mesh Sheet is not manifold and oriented which violates the 3MF "
                        "standard."),
              lines.end());
    Opened opened = RunOpen(folder / "sheet.3mf");
    ASSERT_EQ(Base::JobStatus::Completed, opened.outcome.status);
    // The reopened sheet keeps all six corners. The two triangles share none, so joining identical
    // vertices removes nothing.
    EXPECT_EQ(6u, MeshOf(opened.Read(), *FindByName(opened.Read(), "Sheet"))->positions.size());
}

TEST(ProjectSave, ProgressRunsThroughTheNodesThenTheWriting) {
    SceneGraph::MasterSceneGraph master;
    {
        auto edit = master.Edit();
        AddModel(edit, edit.RootId(), "Big", ManyTriangles(20000), Placement({0, 0, 0}));
        AddModel(edit, edit.RootId(), "Small", CubeMesh(1), Placement({0, 0, 0}));
        master.Commit(edit);
    }
    ScratchFolder folder;
    std::vector<float> reported;
    Outcome outcome = RunSave(master.Read(), ThreeMaterials(), folder / "p.3mf",
                              [&](Base::Job&, float p) { reported.push_back(p); });
    ASSERT_EQ(Base::JobStatus::Completed, outcome.status);
    // The reports need at least the start, the metadata step, one per node, and the end.
    ASSERT_GE(reported.size(), 4u) << ::testing::PrintToString(reported);
    // The job starts at 0; the save reports 0.01 once the metadata are written.
    EXPECT_FLOAT_EQ(0.01f,
                    *std::find_if(reported.begin(), reported.end(), [](float p) { return p > 0; }))
        << ::testing::PrintToString(reported);
    EXPECT_FLOAT_EQ(1.0f, reported.back());
    // Two nodes share 0 to 0.2 (each ending at its share); the package writing fills 0.2 to 0.99.
    const auto firstWriting =
        std::find_if(reported.begin(), reported.end(), [](float p) { return p > 0.2f + 1e-6f; });
    ASSERT_NE(reported.end(), firstWriting);
    // These are exact float matches because each node's end is reported as its share. The big and
    // the small model get equal shares of 0.1 despite their sizes.
    EXPECT_NE(reported.end(), std::find(reported.begin(), firstWriting, 0.1f));
    EXPECT_NE(reported.end(), std::find(reported.begin(), firstWriting, 0.2f));
    // Writing progress never goes back. The last report, 1, is left out because it comes after the
    // 0.99 cap.
    EXPECT_TRUE(std::is_sorted(firstWriting, reported.end() - 1));
    EXPECT_LE(*(reported.end() - 2), 0.99f);
    // More than two writing reports below 0.99 show that writing reports progress as it goes, not
    // only when it finishes.
    EXPECT_GT(std::count_if(firstWriting, reported.end(), [](float p) { return p < 0.99f; }), 2);
}
