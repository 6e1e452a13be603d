// ThreeMFScene: a 3MF model, read and checked by our own package reader, in the shape of the
// imported scene that the model importer gives for OBJ and STL files, so that one conversion
// serves every format.
//
// The root node "3MF" holds one node per build item ("Object_<id>", the item's transform); a
// mesh object's node carries its mesh (named after the object's id), a components object's node
// one child per component (with the component's transform). Objects that no build item places
// are left out. Every vertex gets the normal of the last face through it, as face normals are
// generated for imported 3MF files (the file's winding is kept as it is). Materials, colours and
// textures are not read: a loaded model keeps none of them.
#pragma once

#include <memory>

struct aiScene;

namespace ThreeMF {
class Model;
}

namespace Geometry {

// The model must have passed ThreeMF::CheckModelForImport: its expansion into one node per
// placement is bounded there.
std::unique_ptr<aiScene> BuildThreeMFScene(const ThreeMF::Model& model);

}  // namespace Geometry
