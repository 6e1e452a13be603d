#include <gtest/gtest.h>

#include <string>

#include "threemf/ImportCheck.h"
#include "threemf/ThreeMFReader.h"
#include "threemf/tests/HostilePackages.h"
#include "threemf/tests/ThreeMFTestFiles.h"

using namespace ThreeMF;
using namespace ThreeMFTest;

namespace {

// The road of model import: the package read, then its model checked.
std::string refusal(const std::filesystem::path& file) {
    try {
        Model model;
        Reader().ReadFromFile(model, file);
        CheckModelForImport(model);
    } catch (const Error& error) {
        return error.what();
    }
    return "accepted";
}

// Shared objects multiply: a few levels of ten components each place more meshes than any model
// file needs, and the check counts them without expanding anything.
TEST(ImportCheckTests, ExpansionOfSharedObjectsIsBounded) {
    ScratchFolder folder;
    const auto fanOut = [](int levels) {
        std::string resources = hostile::tetrahedron(1, hostile::soundTriangles());
        for (int id = 2; id <= levels + 1; ++id)
            resources += hostile::components(id, std::vector<int>(10, id - 1));
        return hostile::model(resources, "<item objectid=\"" + std::to_string(levels + 1) + "\"/>");
    };
    hostile::writeModel(folder / "thousand.3mf", fanOut(3));
    EXPECT_EQ(refusal(folder / "thousand.3mf"), "accepted");
    hostile::writeModel(folder / "ten-million.3mf", fanOut(7));
    EXPECT_EQ(refusal(folder / "ten-million.3mf"), "Object 5 places more than 10000 objects");

    // Each placement on its own is fine; together the build is too much.
    std::string items;
    for (int i = 0; i < 11; ++i) items += "<item objectid=\"4\"/>";
    std::string resources = hostile::tetrahedron(1, hostile::soundTriangles());
    for (int id = 2; id <= 4; ++id)
        resources += hostile::components(id, std::vector<int>(10, id - 1));
    hostile::writeModel(folder / "many-items.3mf", hostile::model(resources, items));
    EXPECT_EQ(refusal(folder / "many-items.3mf"), "The build places more than 10000 objects");
}

// A package in memory reads as the same file on disk does, refusals included.
TEST(ImportCheckTests, BufferAndFileAgree) {
    ScratchFolder folder;
    for (const HostilePackage& package : WriteHostilePackages(folder.Path())) {
        SCOPED_TRACE(package.file.filename().string());
        const std::string bytes = ReadBytes(package.file);
        std::string fromBuffer = "accepted";
        try {
            Model model;
            Reader().ReadFromBuffer(model, bytes.data(), bytes.size());
            CheckModelForImport(model);
        } catch (const Error& error) {
            fromBuffer = error.what();
        }
        EXPECT_NE(fromBuffer.find(package.reason), std::string::npos) << fromBuffer;
        EXPECT_NE(refusal(package.file).find(package.reason), std::string::npos);
    }
    WriteModelPackage(folder / "cube.3mf", hostile::model("<object id=\"1\" type=\"model\">" +
                                                              CubeMeshXml() + "</object>",
                                                          "<item objectid=\"1\"/>"));
    const std::string bytes = ReadBytes(folder / "cube.3mf");
    Model fromFile, fromBuffer;
    Reader().ReadFromFile(fromFile, folder / "cube.3mf");
    Reader().ReadFromBuffer(fromBuffer, bytes.data(), bytes.size());
    ASSERT_NE(fromBuffer.FindMeshObject(1), nullptr);
    EXPECT_EQ(fromBuffer.FindMeshObject(1)->Triangles(), fromFile.FindMeshObject(1)->Triangles());
    EXPECT_EQ(fromBuffer.FindMeshObject(1)->Vertices(), fromFile.FindMeshObject(1)->Vertices());
}

}  // namespace
