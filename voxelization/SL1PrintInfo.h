// The three text files of an SL1 slice folder: "config.ini" (the job description the printer
// reads), "config.json" (the same description as JSON with an exposure profile) and
// "prusaslicer.ini" (printer, print and material settings). The slice writer calls them after
// the last layer image. The files state the layer height, layer count and display of the layer
// images the folder holds; the print mode gives the exposure and support settings. Lines end
// with CR LF; numbers are written as a default text stream writes them ("." as decimal point,
// six significant digits).
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "printer/PrusaPrintModes.h"

namespace Voxelization {

struct SL1PrintInfo {
    std::filesystem::path outputPath;
    std::string creationTimestamp;  // "%Y-%m-%d at %H:%M:%S UTC"
    std::uint64_t layerCount = 0;
    double usedMaterial = 0.0;  // millilitres of resin
    // The layer images: width (along the tray's y axis) and height (along its x axis) in pixels,
    // and the voxel size they were sliced at (x, y pixel pitch, z layer height; millimetres).
    // The defaults are the SL1's own display at 0.05 mm layers.
    std::uint64_t imageWidth = 1440;
    std::uint64_t imageHeight = 2560;
    Eigen::Vector3f voxelSize{0.04725f, 0.04725f, 0.05f};

    // The job name: SL1JobName of outputPath.
    std::string JobName() const;

    // Millilitres of resin for the exposed pixels of the images. Images of the SL1's own
    // display are measured with the print mode's nominal pixel pitch, as the printer's own
    // slice sets are; other images with the pitch they were sliced at.
    double ResinVolume(std::uint64_t exposedPixels,
                       const Printer::Prusa::PrintModeConfig& mode) const;

    // Each writer replaces its file in outputPath ("config.ini", "config.json",
    // "prusaslicer.ini") and returns true only when the whole file was written; a partial file
    // is removed, and errno holds the system's reason. The print profile is named after the
    // images' layer height and the mode ("0.05 Normal").
    bool WriteConfigIni(const Printer::Prusa::PrintModeConfig& mode) const;
    bool WriteConfigJson(const Printer::Prusa::PrintModeConfig& mode) const;
    bool WritePrusaSlicerIni(const Printer::Prusa::PrintModeConfig& mode) const;
};

// The job name of a slice folder, which also starts the name of every layer image: the folder's
// last non-empty name (trailing separators and "." resolved) without its last extension, or
// "slices" when there is none. In "config.ini" line breaks in it become spaces; in "config.json"
// bytes that are not UTF-8 become U+FFFD.
std::string SL1JobName(const std::filesystem::path& folder);

// The name of a layer image: the job name and the layer index, padded with "0" to at least five
// digits, then ".png" (part00000.png).
std::string SL1LayerFileName(const std::string& jobName, std::uint64_t layer);

// What a "config.ini" that WriteConfigIni wrote says about its slice set.
struct SL1ConfigSummary {
    std::string jobName;  // as written: line breaks of the folder's name became spaces
    std::uint64_t layerCount = 0;
};

// Recognises `file` as a "config.ini" that WriteConfigIni wrote: at most 64 KiB, the writer's
// nineteen keys in its order, one "key = value" line each ending in CR LF, "action = print",
// "printerModel = SL1", a job name and a decimal layer count. Nothing for any other file.
std::optional<SL1ConfigSummary> ReadSL1ConfigIni(const std::filesystem::path& file);

}  // namespace Voxelization
