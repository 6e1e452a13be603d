// What a Lumetra project stores in a 3MF model beyond the 3MF core, shared by the project save
// and open jobs: the namespace of the program's own metadata and the metadata names, the text
// forms of material ratios and gradient-stop transforms, the conversion between the scene's
// column-vector matrices and 3MF's row-vector transforms, and the progress callback through
// which the package layer reports to a job and learns that the job was canceled.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <string>
#include <string_view>

#include "base/Job.h"
#include "threemf/ThreeMFModel.h"

namespace Project {

// Namespace URI of the program's own metadata; the writer and the reader use only this one.
inline constexpr std::string_view LumetraNamespace = "http://schemas.korvane.com/lumetra/3mf/2024";
// The prefix the writer declares for it. Readers look metadata up by URI, never by prefix.
inline constexpr std::string_view LumetraNamespacePrefix = "lumetra";

inline constexpr std::string_view ApplicationName = "Korvane Lumetra";
inline constexpr std::string_view ApplicationVersion = "1.5.0";

// Model metadata.
inline constexpr std::string_view ApplicationKey = "Application";                // core name
inline constexpr std::string_view ApplicationVersionKey = "ApplicationVersion";  // ours
inline constexpr std::string_view CreationDateKey = "CreationDate";              // core name
inline constexpr std::string_view MaterialConfigKey = "MaterialConfig";          // ours
// Object metadata, all ours. Gradient stops use their name, "_" and one of the two suffixes.
inline constexpr std::string_view MaterialRatiosKey = "MaterialRatios";
inline constexpr std::string_view MaterialRatiosGradientKey = "MaterialRatiosGradient";
inline constexpr std::string_view TransformationKey = "Transformation";

// "0.5; 0.25; 0.25": every entry with 15 significant digits ("%.15g"), separated by "; ".
std::string RatiosToString(const Eigen::VectorXd& ratios);
// Row by row, rows separated by "; ", entries by ", ", each entry "%.6g".
std::string MatrixToString(const Eigen::Matrix4f& matrix);

// Reads a ratio text: rows separated by ';', of which only the first number counts (commas
// separate further numbers of a row, which are skipped). Entries of empty rows stay 0. Returns
// false when a row does not start with a number. Numbers may come out infinite or NaN ("inf",
// "nan", or too large for a double): callers decide what to do with those.
bool ParseRatioText(std::string_view text, Eigen::VectorXd& ratios);

// 3MF transforms map row vectors (p' = p * M, translation in row 3); the scene's matrices map
// column vectors. M's row k is the scene matrix's column k.
ThreeMF::Transform ToThreeMFTransform(const Eigen::Affine3f& matrix);
Eigen::Affine3f FromThreeMFTransform(const ThreeMF::Transform& transform);

// User data of Lib3MFProgressCallback: the package layer's progress 0..1 is mapped onto
// [start, end] of the job's progress.
struct Lib3MFProgressData {
    Base::JobHandle job;
    float start = 0.0f;
    float end = 1.0f;
};

// Raises the abort flag while the job is canceled and forwards positive progress to the job.
void Lib3MFProgressCallback(bool* abort, double progress, ThreeMF::ProgressIdentifier identifier,
                            void* userData);

}  // namespace Project
