/*
 * Tests material label lookup and material comparison. A label is the index of the first entry
 * whose manufacturer and name match, ignoring case. No match, or a match at an index that cannot
 * be a label, gives AirLabel and logs one warning per lookup. Support labels are the indices of
 * flagged entries, and SameMaterial compares texts exactly and colours within a tolerance, checked
 * in both argument orders.
 */
#include <gtest/gtest.h>

#include "base/tests/TestSupport.h"
#include "materials/Material.h"

using namespace Materials;

namespace {

// Builds a material whose friendly name copies the name and whose colour is fixed, so cases differ
// only in the fields they set.
Material MakeMaterial(std::string manufacturer, std::string name, bool isSupport = false) {
    Material material;
    material.manufacturer = std::move(manufacturer);
    material.name = std::move(name);
    material.friendlyName = material.name;
    material.displayColor = Eigen::Vector4f(0.2f, 0.4f, 0.6f, 1.0f);
    material.isSupport = isSupport;
    return material;
}

// The exact warning text expected for a missing material. Manufacturer and name appear as given in
// the lookup, not as any stored entry spells them.
const std::string NotFoundWarning(const std::string& manufacturer, const std::string& name) {
    return "Warning: Material [" + manufacturer + ": " + name +
           "] not found in provided list. Using AIR label as fallback.";
}

}  // namespace

// Entries 1 and 2 both match VEROCLEAR ignoring case, and label 1 is expected, so the first match
// wins over the later duplicate. "other veroclear" passes over entries 1 and 2 because their
// manufacturer differs, and lands on 3.
TEST(MaterialLabels, LookupIgnoresCaseAndTakesTheFirstMatch) {
    const MaterialList materials = {
        MakeMaterial("Stratasys", "VeroCyan"), MakeMaterial("Stratasys", "VeroClear"),
        MakeMaterial("STRATASYS", "veroclear"), MakeMaterial("Other", "VeroClear")};
    struct Case {
        std::string manufacturer, name;
        std::uint8_t expected;
    };
    for (const Case& c : {Case{"Stratasys", "VeroCyan", 0}, Case{"stratasys", "VEROCLEAR", 1},
                          Case{"other", "veroclear", 3}}) {
        EXPECT_EQ(FindMaterialLabel(materials, {c.manufacturer, c.name}), c.expected)
            << c.manufacturer << " " << c.name;
    }
}

TEST(MaterialLabels, MissingMaterialIsAirWithOneWarningNamingTheKeyUnchanged) {
    TestSupport::LogCapture log;
    const MaterialList materials = {MakeMaterial("Stratasys", "VeroCyan")};
    EXPECT_EQ(FindMaterialLabel({}, {"Stratasys", "VeroClear"}), AirLabel);
    // Manufacturer and name must both match; the friendly name plays no part.
    EXPECT_EQ(FindMaterialLabel(materials, {"Other", "VeroCyan"}), AirLabel);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{NotFoundWarning("Stratasys", "VeroClear"),
                                                     NotFoundWarning("Other", "VeroCyan")}));
}

// With 300 entries, index 254 comes back as a label. The two later indices would collide with
// other labels once narrowed to eight bits, so they are reported as not found, with the same
// warning as an absent material.
TEST(MaterialLabels, IndexBeyondTheLastLabelIsNotWrappedIntoAnotherMaterial) {
    TestSupport::LogCapture log;
    MaterialList materials;
    for (int i = 0; i < 300; ++i) {
        materials.push_back(MakeMaterial("M", "material " + std::to_string(i)));
    }
    EXPECT_EQ(FindMaterialLabel(materials, {"M", "material 254"}), 254);
    // 255 would be air and 256 would wrap to label 0.
    EXPECT_EQ(FindMaterialLabel(materials, {"M", "material 255"}), AirLabel);
    EXPECT_EQ(FindMaterialLabel(materials, {"M", "material 256"}), AirLabel);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{NotFoundWarning("M", "material 255"),
                                                     NotFoundWarning("M", "material 256")}));
}

// Labels come back in list order, and a list with no support entries gives an empty vector.
TEST(MaterialLabels, SupportLabelsAreTheFlaggedIndicesInOrder) {
    const MaterialList materials = {MakeMaterial("A", "a", true), MakeMaterial("A", "b"),
                                    MakeMaterial("A", "c", true), MakeMaterial("A", "d", true)};
    EXPECT_EQ(SupportMaterialLabels(materials), (std::vector<std::uint8_t>{0, 2, 3}));
    EXPECT_TRUE(SupportMaterialLabels({MakeMaterial("A", "a")}).empty());
}

// The colour tolerance per channel lies between 1e-6 and 1e-4. Manufacturer and friendly name are
// compared with case, unlike in label lookup. Each case runs in both orders, so the comparison
// must be symmetric.
TEST(MaterialEquality, TextsExactAndColourWithinTolerance) {
    const Material base = MakeMaterial("Stratasys", "VeroCyan");
    struct Case {
        const char* what;
        Material other;
        bool same;
    };
    std::vector<Case> cases;
    cases.push_back({"identical", base, true});
    Material friendlyCase = base;
    friendlyCase.friendlyName = "verocyan";
    cases.push_back({"friendly name case", friendlyCase, false});
    Material manufacturer = base;
    manufacturer.manufacturer = "stratasys";
    cases.push_back({"manufacturer case", manufacturer, false});
    Material tinyColour = base;
    tinyColour.displayColor[1] += 1e-6f;
    cases.push_back({"colour off by 1e-6", tinyColour, true});
    Material colour = base;
    colour.displayColor[3] -= 1e-4f;
    cases.push_back({"colour off by 1e-4", colour, false});
    Material support = base;
    support.isSupport = true;
    cases.push_back({"support flag", support, false});
    for (const Case& c : cases) {
        EXPECT_EQ(SameMaterial(base, c.other), c.same) << c.what;
        EXPECT_EQ(SameMaterial(c.other, base), c.same) << c.what;
    }
}
