/*
 * Checks the optical-property table lookup and the mixing of entries by material ratios. Each case
 * runs its material list through the lenient lookup, which must return one pointer per material
 * with a null for each missing one. Found lists are mixed and compared channel by channel; lists
 * with a missing material go through the strict lookup, which must throw a runtime_error with an
 * exact message. A second test pins the generic cyan entry's exact values and its stable address.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "rendering/OpticalProperties.h"

namespace {

using Eigen::Vector3f;
using Rendering::HomogeneousMixtureOpticalProperties;
using Rendering::MaterialOpticalProperties;

// The friendly name is built from the name, which is why the expected error messages quote
// "Friendly Cyan" and "Friendly clear".
Materials::Material material(std::string manufacturer, std::string name) {
    Materials::Material result;
    result.friendlyName = "Friendly " + name;
    result.manufacturer = std::move(manufacturer);
    result.name = std::move(name);
    return result;
}

// The tolerance is relative for magnitudes above 1 and absolute below: about 7.1e-6 for an
// expected 3.5382, and 2e-6 for 0.1876.
void expectNear(const Vector3f& actual, const Vector3f& expected, const char* what) {
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(actual[c], expected[c], 2e-6f * std::max(1.0f, std::abs(expected[c])))
            << what << " channel " << c;
    }
}

// The cyan table entry, checked exactly by EntryOfGenericCyan and used as the expected mixture in
// the single-material cases.
const Vector3f CyanAlbedo(0.1876f, 0.2591f, 0.5663f);
const Vector3f CyanExtinction(3.5382f, 0.8228f, 0.3798f);

// Every case looks its materials up (throwing when one is missing) and, when all are found,
// mixes them by the ratios.
TEST(OpticalProperties, LookupsAndMixtures) {
    const auto cyan = material("Generic", "Cyan");
    const auto clear = material("Generic", "Clear");
    const auto magenta = material("Generic", "Magenta");
    // In the expected mixtures, equal halves of cyan and clear keep cyan's albedo and halve its
    // extinction (3.5382 × 0.5 = 1.7691), and a ratio of 2 doubles it. Ratios missing for trailing
    // materials count as zero, and surplus ratios are ignored.
    struct Case {
        const char* name;
        std::vector<Materials::Material> materials;
        std::string illuminant;
        std::vector<double> ratios;
        std::optional<std::string> error;
        Vector3f albedo;
        Vector3f extinction;
    };
    // Shared prefix of the lookup error. The cases expect matching to be exact in letter case and
    // in illuminant.
    const std::string missing = "Optical properties for material: ";
    // clang-format off
    const std::vector<Case> cases = {
        {"one material reproduces its entry", {cyan}, "D65", {1.0}, {},
         CyanAlbedo, CyanExtinction},
        {"clear dilutes cyan", {cyan, clear}, "D65", {0.5, 0.5}, {},
         CyanAlbedo, Vector3f(1.7691f, 0.4114f, 0.1899f)},
        {"all ratios zero", {cyan, magenta}, "D65", {0.0, 0.0}, {},
         Vector3f::Zero(), Vector3f::Zero()},
        {"ratio two doubles the extinction", {cyan, magenta}, "D65", {2.0, 0.0}, {},
         CyanAlbedo, 2.0f * CyanExtinction},
        {"no materials", {}, "D65", {}, {},
         Vector3f::Zero(), Vector3f::Zero()},
        {"ratios shorter than the list", {cyan, magenta, clear}, "D65", {1.0}, {},
         CyanAlbedo, CyanExtinction},
        {"no ratios at all", {cyan, magenta}, "D65", {}, {},
         Vector3f::Zero(), Vector3f::Zero()},
        {"extra ratios ignored", {cyan}, "D65", {1.0, 5.0}, {},
         CyanAlbedo, CyanExtinction},
        {"letter case of the manufacturer", {material("generic", "Cyan")}, "D65", {1.0},
         missing + "\"Friendly Cyan\" [generic: Cyan] under illuminant: \"D65\" not found!", {}, {}},
        {"letter case of the name", {cyan, material("Generic", "clear")}, "D65", {1.0, 0.0},
         missing + "\"Friendly clear\" [Generic: clear] under illuminant: \"D65\" not found!", {}, {}},
        {"another illuminant", {cyan}, "D50", {1.0},
         missing + "\"Friendly Cyan\" [Generic: Cyan] under illuminant: \"D50\" not found!", {}, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without throwing, a missing material leaves a null at its position.
        const auto lenient = MaterialOpticalProperties::Lookup(c.materials, c.illuminant, false);
        ASSERT_EQ(lenient.size(), c.materials.size());
        // A case expects an error exactly when the lenient lookup left a null.
        const bool anyMissing = std::find(lenient.begin(), lenient.end(), nullptr) != lenient.end();
        EXPECT_EQ(anyMissing, c.error.has_value());
        if (c.error) {
            try {
                // The strict lookup must throw; ADD_FAILURE records a case where it returned
                // instead.
                MaterialOpticalProperties::Lookup(c.materials, c.illuminant, true);
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(error.what(), *c.error);
            }
            continue;
        }
        const auto properties = MaterialOpticalProperties::Lookup(c.materials, c.illuminant, true);
        const Eigen::VectorXd ratios = Eigen::Map<const Eigen::VectorXd>(
            c.ratios.data(), static_cast<Eigen::Index>(c.ratios.size()));
        const MaterialOpticalProperties mixture =
            HomogeneousMixtureOpticalProperties(properties, ratios);
        expectNear(mixture.albedo, c.albedo, "albedo");
        expectNear(mixture.extinction, c.extinction, "extinction");
        // Scattering must equal albedo times extinction, and absorption the rest. For cyan's red
        // channel that is 0.1876 × 3.5382 ≈ 0.6638 and 3.5382 − 0.6638 ≈ 2.8744.
        expectNear(mixture.scattering, c.albedo.cwiseProduct(c.extinction), "scattering");
        expectNear(mixture.absorption, c.extinction - c.albedo.cwiseProduct(c.extinction),
                   "absorption");
    }
}

// The table's entries are exact float literals, with scattering and absorption derived from them.
TEST(OpticalProperties, EntryOfGenericCyan) {
    const auto* cyan = MaterialOpticalProperties::Lookup(material("Generic", "Cyan"), "D65", true);
    // The single-material overload returns a pointer, so this assertion guards the dereferences
    // below.
    ASSERT_NE(cyan, nullptr);
    // Compared with exact equality, not the tolerance helper.
    EXPECT_EQ(cyan->albedo, CyanAlbedo);
    EXPECT_EQ(cyan->extinction, CyanExtinction);
    EXPECT_EQ(cyan->scattering, CyanAlbedo.cwiseProduct(CyanExtinction));
    EXPECT_EQ(cyan->absorption, CyanExtinction - CyanAlbedo.cwiseProduct(CyanExtinction));
    // The same entry every time.
    EXPECT_EQ(cyan, MaterialOpticalProperties::Lookup(material("Generic", "Cyan"), "D65", false));
}

}  // namespace
