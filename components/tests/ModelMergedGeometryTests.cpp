/*
 * Tests for ModelMergedGeometry, which gathers a model's mesh children into one set of vertex,
 * normal and index arrays, with one part per mesh. Export keeps vertices as stored, while slicing
 * and preview place them through transforms. Each merge runs as the worker of a Base::Job, so
 * results are read from the job's status and message. A refused merge leaves the arrays empty.
 * MergedScene builds the scene that every test uses, and ModelMergedGeometryTestAccess lowers the
 * vertex limit so a tiny scene can reach the refusal.
 */
#include <gtest/gtest.h>

#include <cfloat>

#include "components/MeshComponent.h"
#include "components/NodeQueries.h"
#include "components/TextureComponent.h"
#include "components/TransformComponent.h"
#include "geometry/Mesh.h"
#include "components/ModelMergedGeometry.h"
#include "scenegraph/MasterSceneGraph.h"

namespace Geometry {

struct ModelMergedGeometryTestAccess {
    // Writes vertexLimit directly, so a 7-vertex scene can exceed it.
    static void SetVertexLimit(ModelMergedGeometry& merged, uint64_t limit) {
        merged.vertexLimit = limit;
    }
};

}  // namespace Geometry

namespace {

using Eigen::Vector3f;
using Geometry::ModelMergedGeometry;
using SceneGraph::Node;
using SceneGraph::NodeId;
using Image = Core::BitmapImplementation<unsigned char, 4>;

// Every vertex gets the normal (1, 1, 0) and the texture coordinate (0.25, 0.75), so merged values
// can be recognised after transforms.
std::shared_ptr<Geometry::Mesh> mesh(const std::string& name, std::vector<Vector3f> positions,
                                     std::vector<uint32_t> triangles) {
    auto result = std::make_shared<Geometry::Mesh>();
    result->name = name;
    result->positions = std::move(positions);
    result->normals.assign(result->positions.size(), Vector3f(1, 1, 0));
    result->texCoords.assign(result->positions.size(), Eigen::Vector2f(0.25f, 0.75f));
    result->triangles = std::move(triangles);
    result->UpdateBoundingBox();
    return result;
}

// Keeps translation and scale consistent with matrix, which is built as translate times scale, so
// scaling comes first. For example, (1, 1, 1) with translation (5, 0, 0) and scale (2, 1, 1)
// becomes (7, 1, 1).
void place(Node& node, const Vector3f& translation, const Vector3f& scale) {
    auto& transform = node.EditComponent<Component::TransformComponent>();
    transform.translation = translation;
    transform.scale = scale;
    transform.matrix = Eigen::Translation3f(translation) * Eigen::Scaling(scale);
}

// An assembly moved by (0, 10, 0) holding a model translated by (5, 0, 0) and stretched
// along x by 2, with a 3-vertex mesh, a textured 4-vertex mesh, a mesh component without a
// mesh and a grandchild mesh that is not part of the model.
struct MergedScene {
    MergedScene() {
        SceneGraph::MutableSceneGraph edit = master.Edit();
        Node assembly;
        place(assembly, {0, 10, 0}, {1, 1, 1});
        const NodeId assemblyId = edit.AddNode(std::move(assembly)).Id();

        Node model;
        Component::SetName(model, "Widget");
        place(model, {5, 0, 0}, {2, 1, 1});
        modelId = edit.AddNode(std::move(model), assemblyId).Id();

        Node first;
        first.EditComponent<Component::MeshComponent>().mesh =
            mesh("first", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
        const NodeId firstId = edit.AddNode(std::move(first), modelId).Id();

        Node empty;
        // A mesh component with no mesh. The export test expects only two parts, so merges add no
        // part for it.
        empty.EditComponent<Component::MeshComponent>();
        edit.AddNode(std::move(empty), modelId);

        Node second;
        second.EditComponent<Component::MeshComponent>().mesh =
            mesh("second", {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, {0, 1, 2, 0, 2, 3});
        // texture is the adjusted image, and the merged part is expected to carry this one and not
        // source.
        texture = std::make_shared<Image>(2, 2, false);
        auto& textureComponent = second.EditComponent<Component::TextureComponent>();
        textureComponent.source = std::make_shared<Image>(2, 2, false);
        textureComponent.adjusted = texture;
        edit.AddNode(std::move(second), modelId);

        Node grandchild;
        // This node is a child of the first mesh node, not of the model, and merges leave it out.
        // Its lone vertex (9, 9, 9) would otherwise show in counts and boxes.
        grandchild.EditComponent<Component::MeshComponent>().mesh = mesh("hidden", {{9, 9, 9}}, {});
        edit.AddNode(std::move(grandchild), firstId);

        Node bare;
        // A root node with no children, used for the empty merge.
        bareId = edit.AddNode(std::move(bare)).Id();
        master.Commit(edit);
        snapshot = std::make_unique<SceneGraph::ImmutableSceneGraph>(master.Read());
    }

    SceneGraph::MasterSceneGraph master;
    std::unique_ptr<SceneGraph::ImmutableSceneGraph> snapshot;
    NodeId modelId = 0;
    NodeId bareId = 0;
    std::shared_ptr<Image> texture;
};

struct Result {
    Base::JobStatus status;
    std::string message;
};

// Wraps the worker in a MergeGeometry job, runs it, and returns the job's final status and
// message.
Result run(const std::function<Base::JobEndIndicator(Base::JobHandle)>& worker) {
    Base::Job job(worker, {}, {}, {}, Base::JobType::MergeGeometry);
    job.Run();
    return {job.GetStatus(), job.GetMessage()};
}

TEST(ModelMergedGeometryTests, ExportAppendsMeshesAsStoredWithOnePartEach) {
    MergedScene scene;
    ModelMergedGeometry merged;
    const Result result = run([&](Base::JobHandle handle) {
        return merged.MergeForExport(handle, scene.modelId, *scene.snapshot);
    });
    ASSERT_EQ(result.status, Base::JobStatus::Completed) << result.message;

    // Neither the empty mesh component nor the grandchild adds a part.
    ASSERT_EQ(merged.parts.size(), 2u);
    const auto& first = merged.parts[0];
    const auto& second = merged.parts[1];
    EXPECT_EQ(first.name, "first");
    EXPECT_EQ((std::array<uint64_t, 4>{first.vertexBegin, first.vertexEnd, first.indexBegin,
                                       first.indexEnd}),
              (std::array<uint64_t, 4>{0, 3, 0, 3}));
    // The second part starts where the first ends: vertices 3..7 and indices 3..9, half-open
    // ranges that match its 4 vertices and 6 indices.
    EXPECT_EQ((std::array<uint64_t, 4>{second.vertexBegin, second.vertexEnd, second.indexBegin,
                                       second.indexEnd}),
              (std::array<uint64_t, 4>{3, 7, 3, 9}));
    // The second mesh's indices (0, 1, 2, 0, 2, 3) are offset by the first part's 3 vertices.
    EXPECT_EQ(merged.indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 3, 5, 6}));
    // Export applies no transform: vertex 4 is the second mesh's (1, 0, 1) as stored, and the box
    // max is the untransformed (1, 1, 1).
    EXPECT_EQ(merged.positions[4], Vector3f(1, 0, 1));
    EXPECT_EQ(merged.normals[4], Vector3f(1, 1, 0));
    EXPECT_EQ(merged.boundingBox.max, Vector3f(1, 1, 1));

    // Only the textured mesh node carries its texture (shared) and a copy of its coordinates.
    EXPECT_EQ(first.texture, nullptr);
    EXPECT_TRUE(first.texCoords.empty());
    EXPECT_EQ(second.texture, scene.texture);
    EXPECT_EQ(second.texCoords.size(), 4u);
    // The merged name stays empty even though the model is named Widget.
    EXPECT_TRUE(merged.name.empty());
}

TEST(ModelMergedGeometryTests, SlicingAndPreviewPlaceVerticesAndNormals) {
    MergedScene scene;
    struct Case {
        const char* what;
        std::function<Base::JobEndIndicator(ModelMergedGeometry&, Base::JobHandle)> merge;
        Vector3f corner;  // where (1, 1, 1) of the second mesh lands
    };
    Eigen::Matrix4f previewMatrix = Eigen::Matrix4f::Identity();
    previewMatrix(2, 3) = 7;
    // The model's world transform moves by (0, 10, 0), then by (5, 0, 0) with x stretched by 2, so
    // (1, 1, 1) lands at (7, 11, 1) in place. The placed box runs from (5, 10, 0) to (7, 11, 1),
    // and slicing at (1, 2, 3) moves its min corner there, giving (3, 3, 4). Preview gives (2, 1,
    // 8), which matches the x stretch plus the preview matrix's z shift of 7 without the two
    // translations.
    const Case cases[] = {
        {"slicing at a position",
         [&](ModelMergedGeometry& m, Base::JobHandle h) {
             return m.MergeForSlicing(h, scene.modelId, *scene.snapshot, Vector3f(1, 2, 3));
         },
         {3, 3, 4}},
        {"slicing in place",
         [&](ModelMergedGeometry& m, Base::JobHandle h) {
             return m.MergeForSlicing(h, scene.modelId, *scene.snapshot, std::nullopt);
         },
         {7, 11, 1}},
        {"preview",
         [&](ModelMergedGeometry& m, Base::JobHandle h) {
             return m.MergeForPreview(h, scene.modelId, *scene.snapshot, previewMatrix);
         },
         {2, 1, 8}},
    };
    for (const Case& c : cases) {
        ModelMergedGeometry merged;
        const Result result = run([&](Base::JobHandle handle) { return c.merge(merged, handle); });
        ASSERT_EQ(result.status, Base::JobStatus::Completed) << c.what << ": " << result.message;
        // Seven vertices: three from the first mesh and four from the second.
        ASSERT_EQ(merged.positions.size(), 7u);
        // Index 5 is the second mesh's (1, 1, 1), which follows the first mesh's 3 vertices.
        EXPECT_EQ(merged.positions[5], c.corner) << c.what;
        EXPECT_EQ(merged.boundingBox.max, c.corner) << c.what;
        // Stretching x by 2 tilts normals towards y: the inverse transpose, then normalised.
        EXPECT_NEAR(merged.normals[0].x(), 0.4472136f, 1e-6f) << c.what;
        EXPECT_NEAR(merged.normals[0].y(), 0.8944272f, 1e-6f) << c.what;
    }
}

TEST(ModelMergedGeometryTests, EmptyModelsRefusalsAndCancel) {
    MergedScene scene;
    ModelMergedGeometry empty;
    Result result = run([&](Base::JobHandle handle) {
        return empty.MergeForSlicing(handle, scene.bareId, *scene.snapshot, Vector3f::Zero());
    });
    // A node with no mesh children still completes, with empty arrays and the empty box.
    EXPECT_EQ(result.status, Base::JobStatus::Completed);
    EXPECT_TRUE(empty.positions.empty() && empty.parts.empty() && empty.indices.empty());
    EXPECT_EQ(empty.boundingBox.min, Vector3f::Constant(FLT_MAX));

    ModelMergedGeometry missing;
    result = run([&](Base::JobHandle handle) {
        return missing.MergeForExport(handle, 999999, *scene.snapshot);
    });
    // A missing node fails the job with a message naming the id.
    EXPECT_EQ(result.status, Base::JobStatus::Failed);
    EXPECT_EQ(result.message, "Node 999999 is not in the scene.");

    // Indices are 32-bit: a model with more vertices than they can address is refused.
    ModelMergedGeometry tooLarge;
    // The scene's 7 vertices exceed a limit of 6, so the merge fails and positions is left empty.
    Geometry::ModelMergedGeometryTestAccess::SetVertexLimit(tooLarge, 6);
    result = run([&](Base::JobHandle handle) {
        return tooLarge.MergeForExport(handle, scene.modelId, *scene.snapshot);
    });
    EXPECT_EQ(result.status, Base::JobStatus::Failed);
    EXPECT_EQ(result.message, "Too many vertices");
    EXPECT_TRUE(tooLarge.positions.empty());

    // A cancel is seen after the current child: the first mesh is merged, then the job stops.
    ModelMergedGeometry canceled;
    // parent is set after the job is built; the worker reads it only once job.Run starts.
    Base::Job* parent = nullptr;
    Base::JobStatus mergeStatus = Base::JobStatus::NotStarted;
    Base::Job job(
        [&](Base::JobHandle handle) {
            // Cancels the outer job before the merge sub-job starts, so the cancel is already
            // pending during the merge.
            parent->Cancel();
            auto merge = handle.AddSubJob(
                [&](Base::JobHandle subHandle) {
                    return canceled.MergeForExport(subHandle, scene.modelId, *scene.snapshot);
                },
                {0.0f, 1.0f}, Base::JobType::MergeGeometry, true);
            merge->Run();
            mergeStatus = merge->GetStatus();
            return handle.Canceled();
        },
        {}, {}, {}, Base::JobType::Slicing);
    parent = &job;
    job.Run();
    EXPECT_EQ(mergeStatus, Base::JobStatus::Canceled);
    // The canceled merge keeps one part and the first mesh's 3 vertices.
    EXPECT_EQ(canceled.parts.size(), 1u);
    EXPECT_EQ(canceled.positions.size(), 3u);
}

}  // namespace
