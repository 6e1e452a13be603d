// Printer profiles and templates: identity texts, voxel size, the tray, the materials
// configuration and free-form typed properties. Templates are the factory descriptions; a
// profile is made from one and remembers its UUID. Every change of a profile's materials
// configuration is published synchronously to the subscribers of its publisher (the controller
// resets the material ratios of the scene when the active profile's materials change).
#pragma once

#include <Eigen/Core>
#include <array>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/BoundingBox.h"
#include "base/Publisher.h"
#include "materials/Material.h"
#include "printer/Tray.h"

namespace Printer {

// Alternatives in this order; the JSON form depends on their indices.
using PropertyValue =
    std::variant<std::uint64_t, std::int64_t, double, std::array<std::uint64_t, 3>,
                 std::array<std::int64_t, 3>, std::array<double, 3>, std::string>;

template <typename T, typename Variant>
struct IsVariantAlternative;
template <typename T, typename... Alternatives>
struct IsVariantAlternative<T, std::variant<Alternatives...>>
    : std::bool_constant<(std::is_same_v<T, Alternatives> || ...)> {};
template <typename T>
concept IsPropertyAlternative = IsVariantAlternative<T, PropertyValue>::value;

using MaterialConfigPublisher = Base::Publisher<const Materials::MaterialConfig&>;

// A profile never holds this many materials or more: every label stays below the air label.
inline constexpr std::size_t MaterialLimit = 255;

// What a printer can be. Every shipped template and print mode lies well inside: voxels of
// 0.025 to 0.1 mm, build volumes up to 490 mm. A finer voxel or a larger volume makes grids
// that no machine holds, and fails only deep inside slicing; profile and template files and
// the profile editor refuse values outside.
inline constexpr float MinVoxelSizeMM = 0.005f;
inline constexpr float MaxVoxelSizeMM = 1.0f;
// Each side of the build volume, and how far its corners lie from the origin.
inline constexpr float MinBuildVolumeSideMM = 1.0f;
inline constexpr float MaxBuildVolumeSideMM = 1000.0f;

class ProfileData {
public:
    // Keyed by exact text; iterated in insertion order, so that files keep their property
    // order when read and written again.
    using Properties = std::vector<std::pair<std::string, PropertyValue>>;

    ProfileData(const ProfileData&) = default;
    ProfileData(ProfileData&& other) noexcept;
    ProfileData& operator=(const ProfileData&) = default;
    ProfileData& operator=(ProfileData&& other) noexcept;
    virtual ~ProfileData() = default;

    MaterialConfigPublisher& Publisher() { return publisher; }

    const std::string& UUID() const { return uuid; }
    void SetUUID(const std::string& value) { uuid = value; }
    const std::string& Manufacturer() const { return manufacturer; }
    void SetManufacturer(const std::string& value) { manufacturer = value; }
    const std::string& Name() const { return name; }
    void SetName(const std::string& value) { name = value; }
    const std::string& Description() const { return description; }
    void SetDescription(const std::string& value) { description = value; }
    const std::string& Location() const { return location; }
    void SetLocation(const std::string& value) { location = value; }
    const std::string& URL() const { return url; }
    void SetURL(const std::string& value) { url = value; }

    const Eigen::Vector3f& VoxelSize() const { return voxelSize; }
    void SetVoxelSize(const Eigen::Vector3f& value) { voxelSize = value; }

    const Printer::Tray& Tray() const { return tray; }
    Printer::Tray& Tray() { return tray; }

    const Materials::MaterialConfig& MaterialConfig() const { return materialConfig; }
    // The three setters notify the subscribers with the whole configuration. The list setters
    // refuse lists of MaterialLimit materials or more (Error logged, nothing changes).
    void SetMaterialConfig(const Materials::MaterialConfig& config);
    void SetMaterials(const Materials::MaterialList& materials);
    void SetElephantFootSettings(const Materials::ElephantFootSettings& settings);

    // (found, value). Signed lookups also accept unsigned storage (reinterpreting the bits),
    // because the JSON reader stores every non-negative integer as unsigned.
    template <typename T>
    std::pair<bool, T> GetKeyValue(const std::string& key) const;
    template <typename T>
    requires IsPropertyAlternative<std::decay_t<T>>
    void SetKeyValue(const std::string& key, T&& value) {
        SetKeyValue(key, PropertyValue(std::forward<T>(value)));
    }
    void SetKeyValue(const std::string& key, PropertyValue value);

    Properties::const_iterator begin() const { return properties.cbegin(); }
    Properties::const_iterator cbegin() const { return properties.cbegin(); }
    Properties::const_iterator end() const { return properties.cend(); }
    Properties::const_iterator cend() const { return properties.cend(); }

    // Takes everything but the UUID, the manufacturer and the subscribers from other.
    void Update(const ProfileData& other);

protected:
    explicit ProfileData(const Base::BoundingBox<float, 3>& buildVolume);

private:
    const PropertyValue* findProperty(const std::string& key) const;
    static bool acceptsMaterialCount(std::size_t count);

    MaterialConfigPublisher publisher;
    std::string uuid = "00000000-0000-0000-0000-000000000000";
    std::string manufacturer;
    std::string name;
    std::string description;
    std::string location;
    std::string url;
    Eigen::Vector3f voxelSize = Eigen::Vector3f::Constant(0.0846667f);
    Printer::Tray tray;
    Materials::MaterialConfig materialConfig;
    Properties properties;
};

class ProfileTemplate : public ProfileData {
public:
    explicit ProfileTemplate(const Base::BoundingBox<float, 3>& buildVolume);
    void Update(const ProfileTemplate& other) { ProfileData::Update(other); }
};

class Profile : public ProfileData {
public:
    // A new profile from a template: the template's content, a tray of the same build volume,
    // the template's UUID as template UUID and the all-zero UUID of its own.
    explicit Profile(const ProfileTemplate& profileTemplate);

    const std::string& TemplateUUID() const { return templateUuid; }
    void Update(const Profile& other);

private:
    std::string templateUuid;
};

template <typename T>
std::pair<bool, T> ProfileData::GetKeyValue(const std::string& key) const {
    const PropertyValue* found = findProperty(key);
    if (found == nullptr) {
        return {false, T{}};
    }
    const PropertyValue& value = *found;
    if (const T* stored = std::get_if<T>(&value)) {
        return {true, *stored};
    }
    if constexpr (std::is_same_v<T, std::int64_t>) {
        if (const auto* unsignedValue = std::get_if<std::uint64_t>(&value)) {
            return {true, static_cast<std::int64_t>(*unsignedValue)};
        }
    } else if constexpr (std::is_same_v<T, std::array<std::int64_t, 3>>) {
        if (const auto* unsignedValue = std::get_if<std::array<std::uint64_t, 3>>(&value)) {
            return {true,
                    {static_cast<std::int64_t>((*unsignedValue)[0]),
                     static_cast<std::int64_t>((*unsignedValue)[1]),
                     static_cast<std::int64_t>((*unsignedValue)[2])}};
        }
    }
    return {false, T{}};
}

}  // namespace Printer
