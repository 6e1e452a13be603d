/*
 * Converts the scene's ratio vectors and matrices to and from the text and transform forms stored
 * in projects, and relays the package layer's progress to a job. RatiosToString writes the form
 * that ParseRatioText reads. ToThreeMFTransform and FromThreeMFTransform undo each other on affine
 * matrices.
 */
#include "project/ProjectFormat.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <system_error>

#include "base/StringUtils.h"

namespace Project {

std::string RatiosToString(const Eigen::VectorXd& ratios) {
    std::string text;
    for (Eigen::Index i = 0; i < ratios.size(); ++i) {
        if (i > 0) text += "; ";
        // Fifteen significant digits: 1/3 is written as 0.333333333333333.
        text += Base::Format("%.15g", ratios[i]);
    }
    return text;
}

std::string MatrixToString(const Eigen::Matrix4f& matrix) {
    std::string text;
    for (int row = 0; row < 4; ++row) {
        if (row > 0) text += "; ";
        for (int column = 0; column < 4; ++column) {
            if (column > 0) text += ", ";
            // With %.6g, 0.1 is written as 0.1 and 1234567 as 1.23457e+06.
            text += Base::Format("%.6g", static_cast<double>(matrix(row, column)));
        }
    }
    return text;
}

bool ParseRatioText(std::string_view text, Eigen::VectorXd& ratios) {
    // Rows are counted by semicolons before reading, which fixes the vector's size. "1;;2" gives
    // three entries, and the middle one stays 0 because the two semicolons advance the row twice.
    const auto rowCount = static_cast<Eigen::Index>(std::count(text.begin(), text.end(), ';')) + 1;
    ratios.setZero(rowCount);
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    Eigen::Index row = 0;
    int commas = 0;
    while (true) {
        double value = 0.0;
        auto result =
            fast_float::from_chars(position, end, value, fast_float::chars_format::general);
        // An out-of-range number was still read; its value (infinite or zero) is the caller's
        // concern.
        if (result.ptr == position ||
            (result.ec != std::errc() && result.ec != std::errc::result_out_of_range))
            return false;
        ratios[row] = value;
        position = result.ptr;
        // For "0.5, 9; 0.25", the comma after 0.5 sends control into the branch below that skips
        // "9" up to the semicolon, so the ratios become (0.5, 0.25).
        while (position != end && *position == ',') {
            ++position;
            ++commas;
        }
        if (position != end && *position == ';') {
            commas = 0;
            while (position != end && *position == ';') {
                ++position;
                ++row;
            }
        } else if (commas >= 1) {
            // The rest of the row holds further numbers that do not count.
            commas = 0;
            ++row;
            position = std::find(position, end, ';');
            if (position != end) ++position;
        }
        while (position != end && *position == ' ') ++position;
        // A trailing ';' ends the text with its last row still 0. Reaching the row count stops the
        // parse even if text remains.
        if (row >= rowCount || position == end) return true;
    }
}

ThreeMF::Transform ToThreeMFTransform(const Eigen::Affine3f& matrix) {
    ThreeMF::Transform transform;
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 3; ++j) transform.rows[k][j] = matrix.matrix()(j, k);
    return transform;
}

Eigen::Affine3f FromThreeMFTransform(const ThreeMF::Transform& transform) {
    Eigen::Affine3f matrix = Eigen::Affine3f::Identity();
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 3; ++j) matrix.matrix()(j, k) = transform.rows[k][j];
    // Restores the affine bottom row, which 3MF does not store.
    matrix.matrix().row(3) << 0.0f, 0.0f, 0.0f, 1.0f;
    return matrix;
}

void Lib3MFProgressCallback(bool* abort, double progress, ThreeMF::ProgressIdentifier,
                            void* userData) {
    auto* data = static_cast<Lib3MFProgressData*>(userData);
    *abort = data->job.IsCanceled();
    if (progress > 0.0) {
        const float share = static_cast<float>(progress);
        // A linear blend: with start 0 and end 0.8, progress 0.5 gives 0.4.
        data->job.Progress((1.0f - share) * data->start + share * data->end);
    }
}

}  // namespace Project
