// Fixed names of a 3MF package: its part names, content types and the relationship type that
// points at the root model. Shared by ThreeMFWriter and ThreeMFReader.
#pragma once

#include <string_view>

namespace ThreeMF {

inline constexpr std::string_view ContentTypesPartName = "[Content_Types].xml";
inline constexpr std::string_view RootRelationshipsPartName = "_rels/.rels";
inline constexpr std::string_view ModelPartName = "3D/3dmodel.model";
inline constexpr std::string_view ModelRelationshipType =
    "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel";
inline constexpr std::string_view RelationshipsContentType =
    "application/vnd.openxmlformats-package.relationships+xml";
inline constexpr std::string_view ModelContentType =
    "application/vnd.ms-package.3dmanufacturing-3dmodel+xml";

}  // namespace ThreeMF
