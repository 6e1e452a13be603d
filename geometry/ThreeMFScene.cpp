/*
 * Turns a parsed 3MF model into an importer-style scene: a root node holds one child per build
 * item, each carrying its item's transform. A mesh object's node points at one mesh, and a
 * components object's node gets one child per component, built recursively. A builder walks the
 * build items and converts each mesh object on its first placement. It caches the scene-mesh index
 * by resource id, so later placements point at the same mesh. Meshes are owned by unique pointers
 * while building and are released into the scene's raw array at the end.
 */
#include "geometry/ThreeMFScene.h"

#include <assimp/mesh.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "threemf/ThreeMFModel.h"

namespace Geometry {

namespace {

aiMatrix4x4 toMatrix(const ThreeMF::Transform& transform) {
    // 3MF multiplies row vectors (p' = p M, translation in the last row); the scene's matrices
    // multiply column vectors.
    const auto& m = transform.rows;
    // The scene matrix is the transpose of the four rows with a fixed last row; the translation
    // row becomes the fourth column, so "1 0 0 0 1 0 0 0 1 5 5 5" moves by (5, 5, 5).
    return aiMatrix4x4(m[0][0], m[1][0], m[2][0], m[3][0],  //
                       m[0][1], m[1][1], m[2][1], m[3][1],  //
                       m[0][2], m[1][2], m[2][2], m[3][2],  //
                       0.0f, 0.0f, 0.0f, 1.0f);
}

// Each vertex takes the normal of the last face through it; degenerate faces have none to give.
void generateFaceNormals(aiMesh& mesh) {
    // Value-initialised, so a vertex on no usable face keeps a zero normal.
    mesh.mNormals = new aiVector3D[mesh.mNumVertices]();
    for (unsigned int f = 0; f < mesh.mNumFaces; ++f) {
        const unsigned int* corner = mesh.mFaces[f].mIndices;
        const aiVector3D& a = mesh.mVertices[corner[0]];
        aiVector3D normal = (mesh.mVertices[corner[1]] - a) ^ (mesh.mVertices[corner[2]] - a);
        const ai_real length = normal.Length();
        // Written as !(length > 0), so a NaN length is skipped as well as the zero of collinear
        // corners.
        if (!(length > 0) || !std::isfinite(length)) continue;
        normal /= length;
        for (int k = 0; k < 3; ++k) mesh.mNormals[corner[k]] = normal;
    }
}

std::unique_ptr<aiMesh> makeMesh(const ThreeMF::MeshObject& object) {
    auto mesh = std::make_unique<aiMesh>();
    mesh->mName = aiString(std::to_string(object.ResourceId()));
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    const std::vector<ThreeMF::Vertex>& vertices = object.Vertices();
    const std::vector<ThreeMF::Triangle>& triangles = object.Triangles();
    // An object without vertices or triangles yields a named mesh with zero counts and no arrays.
    if (vertices.empty() || triangles.empty()) return mesh;

    mesh->mNumVertices = static_cast<unsigned int>(vertices.size());
    mesh->mVertices = new aiVector3D[vertices.size()];
    for (std::size_t v = 0; v < vertices.size(); ++v) {
        mesh->mVertices[v] = aiVector3D(vertices[v].x, vertices[v].y, vertices[v].z);
    }
    mesh->mNumFaces = static_cast<unsigned int>(triangles.size());
    mesh->mFaces = new aiFace[triangles.size()];
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        aiFace& face = mesh->mFaces[t];
        face.mNumIndices = 3;
        face.mIndices = new unsigned int[3];
        std::copy(triangles[t].indices.begin(), triangles[t].indices.end(), face.mIndices);
    }
    generateFaceNormals(*mesh);
    return mesh;
}

class SceneBuilder {
public:
    explicit SceneBuilder(const ThreeMF::Model& model) : model_(model) {}

    std::unique_ptr<aiScene> Build() {
        auto scene = std::make_unique<aiScene>();
        scene->mRootNode = new aiNode("3MF");
        for (const ThreeMF::BuildItem& item : model_.BuildItems()) {
            if (const auto object = model_.FindObject(item.objectId)) {
                addObject(*scene->mRootNode, *object, item.transform);
            }
        }
        // With no meshes, mMeshes stays null and mNumMeshes zero.
        if (!meshes_.empty()) {
            scene->mMeshes = new aiMesh*[meshes_.size()];
            for (std::size_t i = 0; i < meshes_.size(); ++i)
                scene->mMeshes[i] = meshes_[i].release();
            scene->mNumMeshes = static_cast<unsigned int>(meshes_.size());
        }
        return scene;
    }

private:
    // Placements of one object share its mesh. Nesting is bounded by the import check.
    void addObject(aiNode& parent, const ThreeMF::Object& object,
                   const ThreeMF::Transform& transform) {
        auto* node = new aiNode("Object_" + std::to_string(object.ResourceId()));
        parent.addChildren(1, &node);
        node->mTransformation = toMatrix(transform);
        // Any object that is not a mesh is read as a components object.
        if (object.Kind() == ThreeMF::ObjectKind::Mesh) {
            node->mNumMeshes = 1;
            node->mMeshes =
                new unsigned int[1]{meshIndex(static_cast<const ThreeMF::MeshObject&>(object))};
            return;
        }
        for (const ThreeMF::Component& component :
             static_cast<const ThreeMF::ComponentsObject&>(object).Components()) {
            if (const auto member = model_.FindObject(component.objectId)) {
                addObject(*node, *member, component.transform);
            }
        }
    }

    unsigned int meshIndex(const ThreeMF::MeshObject& object) {
        // try_emplace stores the next index only for a new id: ids 1, 2, 1 get 0, 1, 0, and the
        // mesh is built only the first time.
        const auto [entry, added] =
            indexById_.try_emplace(object.ResourceId(), static_cast<unsigned int>(meshes_.size()));
        if (added) meshes_.push_back(makeMesh(object));
        return entry->second;
    }

    // Held by reference, so the builder must not outlive the model.
    const ThreeMF::Model& model_;
    std::vector<std::unique_ptr<aiMesh>> meshes_;
    std::unordered_map<std::uint32_t, unsigned int> indexById_;
};

}  // namespace

std::unique_ptr<aiScene> BuildThreeMFScene(const ThreeMF::Model& model) {
    return SceneBuilder(model).Build();
}

}  // namespace Geometry
