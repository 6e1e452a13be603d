// The three text files of an SL1 slice folder: "config.ini" (the job description the printer
// reads), "config.json" (the same description as JSON with an exposure profile) and
// "prusaslicer.ini" (printer, print and material settings). The slice writer calls them after
// the last layer image. Lines end with CR LF; numbers are written as a default text stream
// writes them ("." as decimal point, six significant digits).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "printer/PrusaPrintModes.h"

namespace Voxelization {

struct SL1PrintInfo {
    std::filesystem::path outputPath;
    std::string creationTimestamp;  // "%Y-%m-%d at %H:%M:%S UTC"
    std::uint64_t layerCount = 0;
    double usedMaterial = 0.0;  // millilitres of resin

    // The job name: SL1JobName of outputPath.
    std::string JobName() const;

    // Each writer replaces the file in outputPath and returns true only when the whole file
    // was written; a partial file is removed.
    bool WriteConfigIni(const Printer::Prusa::PrintModeConfig& mode) const;
    bool WriteConfigJson(const Printer::Prusa::PrintModeConfig& mode) const;
};

// The job name of a slice folder, which also starts the name of every layer image: the folder's
// last non-empty name (trailing separators and "." resolved) without its last extension, or
// "slices" when there is none. In "config.ini" line breaks in it become spaces; in "config.json"
// bytes that are not UTF-8 become U+FFFD.
std::string SL1JobName(const std::filesystem::path& folder);

bool WritePrusaSlicerIni(const std::filesystem::path& folder,
                         const Printer::Prusa::PrintModeConfig& mode);

}  // namespace Voxelization
