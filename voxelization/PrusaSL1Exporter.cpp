/*
 * Exports the voxelized, printable children of a scene's root as an SL1 slice folder.
 * CollectExportItems picks the nodes and runs a writer sub-job on them; WriteSlices, the writer
 * used by Export, first asks PrepareVolumeRange for one common index volume and checks that every
 * object has halftoned grids, equal materials and equal voxel size. It then paints one image per
 * layer, writes the three configuration files and the thumbnails into a staging folder, and
 * commits that folder to the target only when everything was written. Any failure before the
 * commit leaves the target untouched.
 */
#include "voxelization/PrusaSL1Exporter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "base/Logger.h"
#include "base/StringUtils.h"
#include "base/Timer.h"
#include "components/NodeQueries.h"
#include "components/TransformComponent.h"
#include "components/VoxelGridStatus.h"
#include "core/BitmapIO.h"
#include "printer/Profile.h"
#include "printer/PrusaPrintModes.h"
#include "voxelization/FormatVector.h"
#include "voxelization/LayerImageWriter.h"
#include "voxelization/SL1PrintInfo.h"
#include "voxelization/StagedExportFolder.h"
#include "voxelization/SubJobEnd.h"
#include "voxelization/VoxelGrids.h"

namespace Voxelization {
namespace {

// Voxel sizes of objects exported together may differ by rounding only.
constexpr double VoxelSizeTolerance = 1e-4;

// Materials are compared pairwise in order, so the same materials in a different order count as
// different.
bool sameMaterials(const Materials::MaterialList& a, const Materials::MaterialList& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), Materials::SameMaterial);
}

// A node without a transform component is taken to sit at the origin.
Eigen::Vector3f translationOf(const SceneGraph::Node& node) {
    const auto* transform = node.GetComponent<Component::TransformComponent>();
    return transform != nullptr ? transform->translation : Eigen::Vector3f::Zero();
}

// The object's grids of the chosen iteration, or a message when it has none to export.
std::string collectObject(const SceneGraph::Node& node, const SlicesExporterSettings& settings,
                          ExportObject& object) {
    // The name is set first so a failure message can quote it even when the node has no grids.
    object.name = Component::Name(node);
    const auto* component = node.GetComponent<VoxelGridsComponent>();
    const VoxelGrids* grids = component != nullptr ? component->voxelGrids.get() : nullptr;
    const std::int32_t latest = grids != nullptr ? grids->GetVersionedGridsLatestIteration() : -1;
    // Example: latest iteration 5 and a requested iteration 7 give 5; a request of 3 gives 3.
    // Without grids, latest is -1 and the check below fails.
    const std::int32_t iteration =
        settings.useLatestIteration ? latest : std::min(latest, settings.iteration);
    // Both a halftoned label grid and a wrap-support grid are required; lacking either, the object
    // is reported by name and nothing else is filled in.
    if (grids == nullptr || !grids->IsIterationHalftoned(iteration) ||
        !grids->GetWrapSupportGrid()) {
        return Base::Excerpt(object.name) + " has no slices to export";
    }
    object.labelGrid = grids->GetVersionedGrids(iteration).labelGrid;
    object.wrapGrid = grids->GetWrapSupportGrid();
    // The offset moves the object's grid indices into the common index space shared by all
    // exported objects.
    object.offset = grids->IndexSpaceOffset(translationOf(node), *object.labelGrid);
    // The box covers the active voxels of both the label grid and the wrap grid, so support beyond
    // the model still gets exposed.
    object.localBBox = MetaActiveVoxelBoundingBox(*object.labelGrid);
    object.localBBox.expand(MetaActiveVoxelBoundingBox(*object.wrapGrid));
    object.bbox = object.localBBox;
    // An empty box is left untranslated so it stays empty.
    if (!object.bbox.empty()) {
        object.bbox.translate(object.offset);
    }
    return {};
}

// Adds a line to problems for every way the object differs from the first.
void compareWithFirst(const ExportObject& object, const ExportObject& first,
                      std::vector<std::string>& problems) {
    const std::string name = Base::Excerpt(object.name);
    const std::string firstName = Base::Excerpt(first.name);
    // Objects are only compared with the first one, so two later objects that differ in the same
    // way are each reported once.
    if (!sameMaterials(object.labelGrid->materials, first.labelGrid->materials)) {
        problems.push_back(Base::Format("%s does not have the same materials assigned as %s",
                                        name.c_str(), firstName.c_str()));
    }
    const openvdb::Vec3d size = object.labelGrid->voxelSize();
    const openvdb::Vec3d firstSize = first.labelGrid->voxelSize();
    // At most one voxel-size line per object, whichever axes differ.
    for (int axis = 0; axis < 3; ++axis) {
        if (std::abs(size[axis] - firstSize[axis]) > VoxelSizeTolerance) {
            problems.push_back(Base::Format("%s (%s) does not have the same voxel size as %s (%s)",
                                            name.c_str(), FormatVector(size, 3).c_str(),
                                            firstName.c_str(), FormatVector(firstSize, 3).c_str()));
            break;
        }
    }
}

// One line a problem; a tray of thousands of objects gives the first few and a count.
ExportVolumeRange failedRange(const std::vector<std::string>& problems) {
    ExportVolumeRange range;
    // Problems are joined by newlines, up to Base::kExcerptListItems of them.
    for (std::size_t i = 0; i < problems.size() && i < Base::kExcerptListItems; ++i) {
        range.error += (i > 0 ? "\n" : "") + problems[i];
    }
    // Were the limit 10, twelve problems would show ten lines and then "and 2 more".
    if (problems.size() > Base::kExcerptListItems) {
        range.error += Base::Format("\nand %zu more", problems.size() - Base::kExcerptListItems);
    }
    return range;
}

// Only a Prusa profile with a "mode" key chooses its mode; every other profile gets the Normal
// mode.
const Printer::Prusa::PrintModeConfig& choosePrintMode(const Printer::ProfileData& profile) {
    if (profile.Manufacturer() == "Prusa") {
        const auto [found, mode] = profile.GetKeyValue<std::string>("mode");
        if (found) {
            return Printer::Prusa::ModeConfig(Printer::Prusa::ModeFromDisplayName(mode));
        }
    }
    return Printer::Prusa::ModeConfig(Printer::Prusa::PrintMode::Normal);
}

// Paints one dense slice into a layer image: every material voxel inside the image becomes an
// exposed (255) pixel at column y, row height - 1 - x; the rest of the image is 0.
std::uint64_t paintLayer(const std::uint8_t* slice, const openvdb::CoordBBox& volume,
                         std::size_t width, std::size_t height, unsigned char* pixels) {
    // The image is cleared first, so pixels outside the volume and air voxels stay unexposed.
    std::fill(pixels, pixels + width * height, 0);
    // An empty volume has no dims to index with, and the cleared image is returned as is.
    if (volume.empty()) {
        return 0;
    }
    const std::int64_t dx = volume.dim().x();
    const std::int64_t mx = volume.min().x();
    const std::int64_t my = volume.min().y();
    // Dense columns j (x = mx + j) and rows r (y = my + r) that fall inside the image.
    const std::int64_t jBegin = std::max<std::int64_t>(0, -mx);
    // Clamps x so that row height - 1 - x stays in the image. Example: mx = -2, dx = 10, height 5
    // gives j from 2 to 7, which is x from 0 to 4.
    const std::int64_t jEnd = std::min<std::int64_t>(dx, std::int64_t(height) - mx);
    const std::int64_t rBegin = std::max<std::int64_t>(0, -my);
    // Likewise clamps y to the columns 0 to width - 1.
    const std::int64_t rEnd = std::min<std::int64_t>(volume.dim().y(), std::int64_t(width) - my);
    std::uint64_t exposed = 0;
    for (std::int64_t r = rBegin; r < rEnd; ++r) {
        // The dense slice is row-major with dx entries per y row.
        const std::uint8_t* denseRow = slice + r * dx;
        const std::size_t column = std::size_t(my + r);
        for (std::int64_t j = jBegin; j < jEnd; ++j) {
            if (denseRow[j] != AirLabel) {
                const std::size_t row = height - 1 - std::size_t(mx + j);
                pixels[column + row * width] = 255;
                ++exposed;
            }
        }
    }
    return exposed;
}

// A file of the slice set that could not be written fails the export: a folder with missing
// pieces must not look like a finished slice set. The failure names the file that was being
// written and the system's reason.
std::string systemReason(int code) {
    // A code of 0 means no system reason is known, and nothing is appended.
    return code != 0 ? ": " + std::generic_category().message(code) : std::string();
}

std::string writeConfigFiles(const SL1PrintInfo& info,
                             const Printer::Prusa::PrintModeConfig& mode) {
    const auto failure = [&](const char* name) {
        // errno is read at once, before building the message could change it.
        const int code = errno;
        return "Could not write the configuration file \"" + (info.outputPath / name).string() +
               "\"" + systemReason(code) + ".";
    };
    // The files are written in this order and the first failure stops the rest.
    if (!info.WriteConfigIni(mode)) return failure("config.ini");
    if (!info.WriteConfigJson(mode)) return failure("config.json");
    if (!info.WritePrusaSlicerIni(mode)) return failure("prusaslicer.ini");
    return {};
}

std::string writeThumbnails(const std::filesystem::path& folder,
                            const std::vector<SlicesExporterSettings::Thumbnail>& thumbnails) {
    for (const auto& thumbnail : thumbnails) {
        const std::filesystem::path path = folder / ("thumbnail" + thumbnail.name + ".png");
        const auto& image = thumbnail.image;
        // Cleared so a reason reported below comes from this save and not from an earlier call.
        errno = 0;
        if (!image || !Core::BitmapIO::saveToPngImpl(
                          path, int(image->Width()), int(image->Height()), 4,
                          reinterpret_cast<const unsigned char*>(image->DataPixels()), 8, -1)) {
            return "Could not write the thumbnail \"" + path.string() + "\"" +
                   systemReason(image ? errno : 0) + ".";
        }
    }
    return {};
}

}  // namespace

Base::JobEndIndicator PrusaSL1Exporter::Export(Base::JobHandle job,
                                               const SceneGraph::ImmutableSceneGraph& snapshot,
                                               const SlicesExporterSettings& settings) {
    // The writer wraps WriteSlices, which receives its own copies of the items and settings.
    return CollectExportItems(
        job, snapshot, settings,
        [](Base::JobHandle writerJob, const std::vector<const SceneGraph::Node*>& items,
           const SceneGraph::ImmutableSceneGraph& graph, const SlicesExporterSettings& values) {
            return WriteSlices(writerJob, items, graph, values);
        });
}

Base::JobEndIndicator PrusaSL1Exporter::CollectExportItems(
    Base::JobHandle job, const SceneGraph::ImmutableSceneGraph& snapshot,
    const SlicesExporterSettings& settings, const Writer& writer) {
    std::vector<const SceneGraph::Node*> items;
    // A snapshot without a root yields no items and so fails below.
    const SceneGraph::Node* root = snapshot.NodeById(snapshot.RootId());
    for (const SceneGraph::NodeId childId :
         root != nullptr ? root->Children() : std::vector<SceneGraph::NodeId>{}) {
        const SceneGraph::Node* child = snapshot.NodeById(childId);
        if (child == nullptr || !Component::IsPrintable(*child)) {
            continue;
        }
        // Unvoxelized printable children are skipped with a warning rather than failing the whole
        // export.
        if (!Component::IsVoxelized(*child)) {
            BaseLogger.Log(Base::Logger::Severity::Warning,
                           Base::Format("Item \"%s\" is not voxelized and will not be exported.",
                                        Base::Excerpt(Component::Name(*child)).c_str()),
                           std::string(), 0);
            continue;
        }
        items.push_back(child);
    }
    if (items.empty()) {
        return job.Failed("Scene does not contain exportable objects.");
    }

    // The writer captures items by reference; this is safe because the sub-job runs to its end in
    // Run below, before items goes out of scope.
    auto writing = job.AddSubJob(
        FailOnOutOfMemory(
            [&](Base::JobHandle writerJob) { return writer(writerJob, items, snapshot, settings); },
            ExportOutOfMemoryText),
        {0.0f, 1.0f}, Base::JobType::WriteSliceFiles, true);
    const Base::MemoryWatch watch;
    writing->Run();
    // Checked before the status, as a writer that ran out of memory may report itself as failed or
    // canceled.
    if (RanOutOfMemory(*writing, watch)) return job.Failed(ExportOutOfMemoryText);
    switch (writing->GetStatus()) {
        case Base::JobStatus::Canceled:
            return job.Canceled();
        case Base::JobStatus::Failed:
            return job.Failed(writing->GetMessage());
        default:
            // A completed writer's message is its warning for the user.
            return writing->GetMessage().empty() ? job.Completed()
                                                 : job.Completed(writing->GetMessage());
    }
}

ExportVolumeRange PrusaSL1Exporter::PrepareVolumeRange(
    Base::JobHandle job, const std::vector<const SceneGraph::Node*>& items,
    const SlicesExporterSettings& settings) {
    // Every item is examined before returning, so one failure lists all objects with problems
    // instead of just the first.
    std::vector<ExportObject> objects;
    std::vector<std::string> problems;
    for (const SceneGraph::Node* node : items) {
        ExportObject object;
        std::string missing = collectObject(*node, settings, object);
        if (!missing.empty()) {
            problems.push_back(std::move(missing));
            continue;
        }
        // The first object that has grids is the reference for materials and voxel size.
        if (!objects.empty()) {
            compareWithFirst(object, objects.front(), problems);
        }
        objects.push_back(std::move(object));
    }
    // Reached past this only when every item produced an object.
    if (!problems.empty()) {
        return failedRange(problems);
    }

    ExportVolumeRange range;
    // All objects share this voxel size within VoxelSizeTolerance, as checked above.
    range.voxelSize = objects.front().labelGrid->voxelSize();
    for (const ExportObject& object : objects) {
        if (!object.bbox.empty()) {
            // Objects with empty boxes add nothing to the volume or the layer count.
            range.bbox.expand(object.bbox);
            range.sliceCount =
                std::max<std::uint64_t>(range.sliceCount, std::uint64_t(object.bbox.dim().z()));
        }
    }
    const openvdb::math::Transform& transform = objects.front().labelGrid->transform();
    const openvdb::Vec3d low = transform.indexToWorld(range.bbox.min());
    // The box's max is an inclusive index, so its far corner in world space is one voxel past it.
    const openvdb::Vec3d high = transform.indexToWorld(range.bbox.max().offsetBy(1));
    BaseLogger.Log(
        Base::Logger::Severity::Debug,
        Base::Format("Exporting objects from volume in range: %s -> %s, VoxelSize %s",
                     low.str().c_str(), high.str().c_str(), range.voxelSize.str().c_str()),
        std::string(), 0);
    // An empty volume stays empty: widening it would invent a box out of nothing.
    if (!range.bbox.empty()) {
        // The margin widens x and y only; the layers themselves are not padded.
        const openvdb::Coord margin(settings.marginVoxels, settings.marginVoxels, 0);
        range.bbox = openvdb::CoordBBox(range.bbox.min() - margin, range.bbox.max() + margin);
    }
    range.objects = std::move(objects);
    // Preparation is the first tenth of the writer's progress; the layers take the remaining nine
    // tenths.
    job.Progress(0.1f);
    return range;
}

Base::JobEndIndicator PrusaSL1Exporter::WriteSlices(Base::JobHandle job,
                                                    std::vector<const SceneGraph::Node*> items,
                                                    const SceneGraph::ImmutableSceneGraph&,
                                                    SlicesExporterSettings settings) {
    // Every object's grids are read through the volume; the snapshot itself is not consulted
    // again.
    const ExportVolumeRange volume = PrepareVolumeRange(job, items, settings);
    if (!volume.error.empty()) {
        return job.Failed(volume.error);
    }
    if (settings.profile == nullptr) {
        return job.Failed("No printer profile to export for.");
    }
    // A slice set without layers prints nothing: it must not look like a finished export.
    if (volume.sliceCount == 0) {
        std::vector<std::string> names;
        for (const ExportObject& object : volume.objects) names.push_back(object.name);
        return job.Failed("There is no layer to export: " + Base::ExcerptList(names) +
                          (volume.objects.size() == 1 ? " holds" : " hold") +
                          " no voxel of any material.");
    }
    const Printer::ProfileData& profile = *settings.profile;
    // The mode feeds the configuration files and the resin volume estimate.
    const Printer::Prusa::PrintModeConfig& mode = choosePrintMode(profile);

    // Written beside the target and moved into place when complete: a failure, a cancel or a
    // kill never leaves a partial slice set, nor a mix with an older one, under the name.
    StagedExportFolder output(settings.outputPath);
    if (!output.Open()) {
        return job.Failed(output.Error());
    }
    const std::filesystem::path& folder = output.WritePath();
    // The file named is the one the system refused, in the staging folder that the failure
    // removes; the target itself was never touched.
    const auto failedAt = [&](const std::string& message) {
        return job.Failed(message + " \"" + output.Target().string() + "\" is left as it was.");
    };

    const Eigen::Vector3f traySize = profile.Tray().Size();
    const Eigen::Vector3f& voxelSize = profile.VoxelSize();
    // The tray's y extent sets the image width and its x extent the height, giving the portrait
    // layout. Example: a y extent of 120 at a 0.05 voxel size gives 2400 pixels.
    const auto width = static_cast<std::size_t>(std::round(traySize.y() / voxelSize.y()));
    const auto height = static_cast<std::size_t>(std::round(traySize.x() / voxelSize.x()));
    // One dense slice holds x by y voxels of the common volume, or nothing when it is empty.
    const std::size_t denseSize = volume.bbox.empty() ? 0
                                                      : std::size_t(volume.bbox.dim().x()) *
                                                            std::size_t(volume.bbox.dim().y());

    const LayerImageWriter writer(width, height);
    // One dense slice per layer in flight, reused for every layer that takes its slot.
    std::vector<std::vector<std::uint8_t>> slices(writer.SlotCount());
    const std::string stem = SL1JobName(folder);
    const float layerCount = float(volume.sliceCount);
    const LayerImageWriter::Result written = writer.Write(
        volume.sliceCount,
        [&](std::uint64_t layer, std::size_t slot, unsigned char* pixels) {
            std::vector<std::uint8_t>& slice = slices[slot];
            // Resizing a reused buffer to the same size keeps its memory.
            slice.resize(denseSize);
            CopyToDenseSlice(volume.objects, volume.bbox, slice.data(), std::int32_t(layer));
            // Returns the layer's exposed pixel count, which Write sums into exposedPixels.
            return paintLayer(slice.data(), volume.bbox, width, height, pixels);
        },
        [&](std::uint64_t layer) { return folder / SL1LayerFileName(stem, layer); },
        [&](std::uint64_t layer) {
            // Example: layer 0 of 100 reports 0.1 + 0.9 * 1 / 100 = 0.109; the last layer reports
            // 1.0. Returning false asks the writer to stop.
            job.Progress(0.1f + 0.9f * float(layer + 1) / layerCount);
            return !job.IsCanceled();
        });
    if (written.status == LayerImageWriter::Status::Failed) {
        return failedAt(written.message);
    }
    // Stopped is the writer's answer to the progress callback returning false, which happens only
    // on a canceled job.
    if (written.status == LayerImageWriter::Status::Stopped) {
        return job.Canceled();
    }

    SL1PrintInfo info;
    info.outputPath = folder;
    info.creationTimestamp = Base::CurrentUtcTimeString("%Y-%m-%d at %H:%M:%S UTC");
    info.layerCount = volume.sliceCount;
    info.imageWidth = width;
    info.imageHeight = height;
    info.voxelSize = voxelSize;
    // The estimate is based on the total exposed pixels across all layers.
    info.usedMaterial = info.ResinVolume(written.exposedPixels, mode);
    if (const std::string failed = writeConfigFiles(info, mode); !failed.empty()) {
        return failedAt(failed);
    }

    // The thumbnails go into a subfolder of the staging folder, so they are committed together
    // with the layers.
    const std::filesystem::path thumbnailFolder = folder / "thumbnail";
    std::error_code folderError;
    std::filesystem::create_directories(thumbnailFolder, folderError);
    if (folderError) {
        return failedAt("Could not create the folder \"" + thumbnailFolder.string() +
                        "\": " + folderError.message() + ".");
    }
    if (const std::string failed = writeThumbnails(thumbnailFolder, settings.thumbnails);
        !failed.empty()) {
        return failedAt(failed);
    }
    // Only here does the target change; an earlier return discards the staging folder.
    if (!output.Commit()) {
        return job.Failed(output.Error());
    }
    // The caller's optional record learns the committed target and its layer count.
    if (settings.written) {
        *settings.written = ExportedSlices{output.Target(), volume.sliceCount};
    }
    // A warning from the staging folder still completes the export but is passed on to the user.
    return output.Warning().empty() ? job.Completed() : job.Completed(output.Warning());
}

}  // namespace Voxelization
