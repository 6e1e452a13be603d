// The SL1 road of the controller tests: the shipped SL1 template as the active profile, slicing
// and exporting a snapshot through the controller's jobs, and the layer images read back.
#pragma once

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "controller/Controller.h"
#include "controller/tests/ControllerTestSupport.h"
#include "printer/Profile.h"
#include "scenegraph/MasterSceneGraph.h"
#include "voxelization/SL1PrintInfo.h"

namespace ControllerTest {

// The id of the profile template that SelectSL1 copies.
inline constexpr const char* SL1TemplateUuid = "173a6a37-462f-445f-a07c-5d5184fda108";

// Copies the template into a new profile under its own id, adds it, and makes it active. A failed
// ASSERT returns only from this helper, so callers carry on unless they check for fatal failures.
inline void SelectSL1(Controller::Controller& controller) {
    const Printer::ProfileTemplate* source =
        controller.GetPrinterProfileTemplateByUUID(SL1TemplateUuid);
    ASSERT_NE(source, nullptr);
    Printer::Profile profile(*source);
    profile.SetUUID("sl1 road");
    controller.AddPrinterProfile(std::move(profile));
    ASSERT_TRUE(controller.SelectActivePrinterProfile("sl1 road"));
}

inline std::shared_ptr<SceneGraph::ImmutableSceneGraph> Snapshot(
    Controller::Controller& controller) {
    // Jobs take the document as a shared snapshot; this wraps the current committed graph.
    return std::make_shared<SceneGraph::ImmutableSceneGraph>(controller.SceneGraph().Read());
}

// Slices what needs slicing and exports the tray into the folder; false with a test failure when
// a job does not complete.
inline bool SliceAndExport(Controller::Controller& controller, const fs::path& output) {
    const Printer::Profile& profile = controller.ActivePrinterProfile();
    Controller::SliceSettings slice;
    // The distance-field voxel size is fixed at 25.4 / 300 on every axis, while the voxelizer and
    // halftoning sizes come from the active profile.
    slice.slicing.voxelizer.sdfVoxelSize = Eigen::Vector3f::Constant(25.4f / 300.0f);
    slice.slicing.voxelizer.voxelSize = profile.VoxelSize();
    slice.slicing.volumeFilling.extrusionDepthMM = 0.5f;
    slice.slicing.halftoning.voxelSize = profile.VoxelSize();
    slice.slicing.halftoning.materialConfig = profile.MaterialConfig();
    // The export below takes a fresh snapshot instead of reusing this one, so it reads the
    // document as it stands after the slice job.
    slice.scene = Snapshot(controller);
    Base::Job slicing = controller.Slice(std::move(slice), nullptr, nullptr, nullptr);
    slicing.Run();
    EXPECT_EQ(slicing.GetStatus(), Base::JobStatus::Completed) << slicing.GetMessage();
    if (slicing.GetStatus() != Base::JobStatus::Completed) return false;

    Controller::ExportSlicesSettings exporting;
    exporting.exporter.outputPath = output;
    // Points into the controller's active profile; the job runs synchronously here, before
    // anything could change that profile.
    exporting.exporter.profile = &controller.ActivePrinterProfile();
    exporting.scene = Snapshot(controller);
    Base::Job job = controller.ExportSlices(std::move(exporting), nullptr, nullptr, nullptr);
    job.Run();
    EXPECT_EQ(job.GetStatus(), Base::JobStatus::Completed) << job.GetMessage();
    return job.GetStatus() == Base::JobStatus::Completed;
}

// One layer image: 255 where material is, 0 elsewhere.
struct Layer {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<unsigned char> pixels;

    // Counts nonzero pixels, matching the material test used by the comparisons.
    std::size_t Area() const {
        std::size_t area = 0;
        for (unsigned char value : pixels) area += value != 0;
        return area;
    }
};

// Reads the whole file into memory. A missing, unreadable or non-PNG file yields an empty layer,
// with zero size and no pixels, rather than a failure.
inline Layer ReadLayer(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Layer layer;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return layer;
    // Requesting gray makes libpng convert the image to one byte per pixel, so pixels index as y *
    // width + x.
    image.format = PNG_FORMAT_GRAY;
    layer.width = image.width;
    layer.height = image.height;
    // A row stride of 0 in the read below means tightly packed rows, the layout PNG_IMAGE_SIZE
    // allocates for.
    layer.pixels.resize(PNG_IMAGE_SIZE(image));
    // A failure part way through resets the layer to empty.
    if (!png_image_finish_read(&image, nullptr, layer.pixels.data(), 0, nullptr)) layer = {};
    return layer;
}

// Every layer image of an SL1 folder, in order.
inline std::vector<Layer> ReadLayers(const fs::path& folder) {
    // Layer files are the job name followed by a zero-padded five-digit index counted from 00000,
    // so the third layer ends in 00002.png. Reading stops at the first missing index, so a gap
    // ends the list.
    const std::string stem = Voxelization::SL1JobName(folder);
    std::vector<Layer> layers;
    while (true) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%05zu.png", layers.size());
        const fs::path file = folder / (stem + digits);
        if (!fs::exists(file)) return layers;
        layers.push_back(ReadLayer(file));
    }
}

}  // namespace ControllerTest
