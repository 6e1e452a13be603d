// The 3MF check in front of the model importer: every package the check lets through is handed
// to the importer's own 3MF reader with the steps model loading uses, which must not crash on it.
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <assimp/DefaultLogger.hpp>
#include <assimp/Importer.hpp>
#include <cstddef>
#include <cstdint>

#include "threemf/ImportCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        ThreeMF::CheckPackageForImport(data, size);
    } catch (const ThreeMF::Error&) {
        return 0;
    }
    Assimp::Importer importer;
    importer.SetPropertyInteger(AI_CONFIG_PP_RVC_FLAGS, aiComponent_COLORS);
    constexpr unsigned int steps = aiProcess_Triangulate | aiProcess_RemoveComponent |
                                   aiProcess_GenNormals | aiProcess_FixInfacingNormals |
                                   aiProcess_SortByPType | aiProcess_FindInvalidData |
                                   aiProcess_GenUVCoords | aiProcess_FlipUVs;
    try {
        importer.ReadFileFromMemory(data, size, steps, "3mf");
    } catch (...) {
    }
    return 0;
}
