/*
 * Checks the project format's text and transform conversions. Ratio vectors are written as numbers
 * separated by semicolons, with up to 15 significant digits. Matrices are written row by row.
 * Eigen affine transforms are mapped to and from ThreeMF::Transform. The tests also cover which
 * ratio texts are accepted and what they read as. Each table of cases runs through one loop, and
 * the last step writes ratios and parses them back to check that the round trip stays within
 * 15-digit precision.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "project/ProjectFormat.h"

using namespace Project;

namespace {

// The Map only views the local vector's buffer, while the returned VectorXd owns its own copy, so
// the argument may go away once this returns.
Eigen::VectorXd Vec(std::vector<double> values) {
    return Eigen::Map<Eigen::VectorXd>(values.data(), static_cast<Eigen::Index>(values.size()));
}

}  // namespace

TEST(ProjectFormat, RatioAndMatrixTexts) {
    struct Case {
        Eigen::VectorXd ratios;
        const char* text;
    };
    // The texts show the writer's rules: "; " between entries, 15 significant digits (1/3 gives
    // 0.333333333333333), an exponent only where it is shorter (1e-20), no trailing zeros
    // (1234567.0 gives 1234567), and an empty vector gives an empty text.
    const std::vector<Case> cases = {
        {Vec({0.5, 0.25, 0.25}), "0.5; 0.25; 0.25"},
        {Vec({0.25, 0.25, 0.25, 0.25}), "0.25; 0.25; 0.25; 0.25"},
        {Vec({1.0 / 3}), "0.333333333333333"},
        {Vec({1e-20, 0.1, 1234567.0}), "1e-20; 0.1; 1234567"},
        {Eigen::VectorXd(), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, RatiosToString(c.ratios));

    EXPECT_EQ("1, 0, 0, 0; 0, 1, 0, 0; 0, 0, 1, 0; 0, 0, 0, 1",
              MatrixToString(Eigen::Matrix4f::Identity()));
    // Float matrices print with six significant digits, so -1/3 becomes -0.333333. Scaling x by 2
    // puts 2 in the first diagonal entry, and the translation fills the last column.
    Eigen::Affine3f placed =
        Eigen::Translation3f(10, 20.5f, -1.0f / 3) * Eigen::Scaling(2.0f, 1.0f, 1.0f);
    EXPECT_EQ("2, 0, 0, 10; 0, 1, 0, 20.5; 0, 0, 1, -0.333333; 0, 0, 0, 1",
              MatrixToString(placed.matrix()));
}

TEST(ProjectFormat, TransformsMapRowsToColumnsBothWays) {
    Eigen::Affine3f placed = Eigen::Translation3f(10, 20, 0) * Eigen::Affine3f::Identity();
    // The translation lands in rows[3] of the written transform, so each ThreeMF row holds one of
    // Eigen's columns and the fixed bottom row is not stored.
    ThreeMF::Transform written = ToThreeMFTransform(placed);
    ThreeMF::Transform expected = ThreeMF::Transform::Identity();
    expected.rows[3] = {10, 20, 0};
    EXPECT_EQ(expected, written);

    Eigen::Affine3f turned = Eigen::Translation3f(1, 2, 3) *
                             Eigen::AngleAxisf(0.7f, Eigen::Vector3f(1, 2, 3).normalized()) *
                             Eigen::Scaling(1.5f, 0.25f, 3.0f);
    written = ToThreeMFTransform(turned);
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(turned.matrix()(j, k), written.rows[k][j]);
    // The floats read back exactly equal, and the bottom row 0, 0, 0, 1, which the written form
    // has no room for, is supplied again.
    Eigen::Affine3f back = FromThreeMFTransform(written);
    EXPECT_EQ(turned.matrix(), back.matrix());
    EXPECT_EQ(Eigen::RowVector4f(0, 0, 0, 1), back.matrix().row(3));
}

TEST(ProjectFormat, RatioTextRule) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        bool ok;
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {"0.5; 0.25; 0.25", true, {0.5, 0.25, 0.25}},
        {"0.5;0.25;0.25", true, {0.5, 0.25, 0.25}},
        {"0.333333333333333", true, {0.333333333333333}},
        {"1e-20;2E3", true, {1e-20, 2000}},
        // Commas separate numbers within a row; only the first of a row counts.
        {"0.2, 0.3, 0.5", true, {0.2}},
        {"1,2;3,4", true, {1, 3}},
        // A second number after a blank is read into the same entry.
        {"0.5 0.25", true, {0.25}},
        // Rows without a number keep 0.
        {"1;;2", true, {1, 0, 2}},
        {"1;", true, {1, 0}},
        {"-0.5; 7", true, {-0.5, 7}},
        // Nothing is skipped before a number.
        {" 0.5", false, {}},
        {"", false, {}},
        {"0.5; x", false, {}},
        {"+1", false, {}},
        {"1; ;2", false, {}},
        // Read, but not finite: the caller rejects them.
        {"1e999; 1", true, {inf, 1}},
        {"inf", true, {inf}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Eigen::VectorXd ratios;
        // ASSERT ends the whole test at the first case whose acceptance is wrong. The vector is
        // compared only for accepted texts, so all rows, including the zero-filled ones, must
        // match in count and value.
        ASSERT_EQ(c.ok, ParseRatioText(c.text, ratios));
        if (c.ok) {
            EXPECT_EQ(Vec(c.expected), ratios);
        }
    }
    Eigen::VectorXd ratios;
    // NaN is checked apart from the table because NaN never compares equal, so a vector comparison
    // would always fail.
    ASSERT_TRUE(ParseRatioText("nan; 1", ratios));
    EXPECT_TRUE(std::isnan(ratios[0]));

    // Written texts read back as the 15-digit values.
    const Eigen::VectorXd written = Vec({1.0 / 3, 0.1, 1e-20, 2.0 / 3});
    ASSERT_TRUE(ParseRatioText(RatiosToString(written), ratios));
    ASSERT_EQ(written.size(), ratios.size());
    for (Eigen::Index i = 0; i < written.size(); ++i)
        EXPECT_NEAR(written[i], ratios[i], 1e-15 * std::abs(written[i]));
}
