/*
 * Implements the content shared by templates and profiles: typed properties kept as an ordered
 * list of unique keys, material setters that check the material limit and then publish the stored
 * configuration, and Update, which takes another entry's content but keeps its own UUID,
 * manufacturer and subscribers. A Profile is built from a template by copying that content through
 * the same setters and then recording the template's UUID.
 */
#include "printer/Profile.h"

#include "base/Logger.h"
#include "base/StringUtils.h"

namespace Printer {

ProfileData::ProfileData(const Base::BoundingBox<float, 3>& buildVolume) : tray(buildVolume) {}

// The tray is copied, not moved: a moved-from profile keeps a working tray.
ProfileData::ProfileData(ProfileData&& other) noexcept
    : publisher(std::move(other.publisher)),
      uuid(std::move(other.uuid)),
      manufacturer(std::move(other.manufacturer)),
      name(std::move(other.name)),
      description(std::move(other.description)),
      location(std::move(other.location)),
      url(std::move(other.url)),
      voxelSize(other.voxelSize),
      tray(other.tray),
      materialConfig(std::move(other.materialConfig)),
      properties(std::move(other.properties)) {}

// The self-check keeps a self-move from leaving the members in a moved-from state; as in the move
// constructor, the tray is copied.
ProfileData& ProfileData::operator=(ProfileData&& other) noexcept {
    if (this != &other) {
        publisher = std::move(other.publisher);
        uuid = std::move(other.uuid);
        manufacturer = std::move(other.manufacturer);
        name = std::move(other.name);
        description = std::move(other.description);
        location = std::move(other.location);
        url = std::move(other.url);
        voxelSize = other.voxelSize;
        tray = other.tray;
        materialConfig = std::move(other.materialConfig);
        properties = std::move(other.properties);
    }
    return *this;
}

// Linear scan; SetKeyValue keeps keys unique, so the first match is the only one. The returned
// pointer points into the vector and may be invalidated when a later SetKeyValue appends.
const PropertyValue* ProfileData::findProperty(const std::string& key) const {
    for (const auto& [name, value] : properties) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

// An existing key is overwritten where it stands, so order is kept: setting "a" in [a, b] leaves
// [a, b]; a new key goes to the end.
void ProfileData::SetKeyValue(const std::string& key, PropertyValue value) {
    for (auto& [name, stored] : properties) {
        if (name == key) {
            stored = std::move(value);
            return;
        }
    }
    properties.emplace_back(key, std::move(value));
}

// Example: 254 materials pass; 255 are refused with an Error line, and the caller then leaves
// everything as it is.
bool ProfileData::acceptsMaterialCount(std::size_t count) {
    if (count < MaterialLimit) {
        return true;
    }
    BaseLogger.Log(Base::Logger::Severity::Error,
                   Base::Format("A maximum of %i materials allowed. Ignoring the new list.",
                                static_cast<int>(MaterialLimit)),
                   std::string(), 0);
    return false;
}

void ProfileData::SetMaterialConfig(const Materials::MaterialConfig& config) {
    if (!acceptsMaterialCount(config.materials.size())) {
        return;
    }
    // Passing MaterialConfig() itself skips the copy but still notifies; only the materials list
    // and the elephant-foot settings are copied.
    if (&config != &materialConfig) {
        materialConfig.materials = config.materials;
        materialConfig.elephantFoot = config.elephantFoot;
    }
    publisher.Notify(materialConfig);
}

void ProfileData::SetMaterials(const Materials::MaterialList& materials) {
    if (!acceptsMaterialCount(materials.size())) {
        return;
    }
    if (&materials != &materialConfig.materials) {
        materialConfig.materials = materials;
    }
    publisher.Notify(materialConfig);
}

void ProfileData::SetElephantFootSettings(const Materials::ElephantFootSettings& settings) {
    materialConfig.elephantFoot = settings;
    publisher.Notify(materialConfig);
}

void ProfileData::Update(const ProfileData& other) {
    if (this != &other) {
        name = other.name;
        description = other.description;
        location = other.location;
        url = other.url;
        voxelSize = other.voxelSize;
        tray = other.tray;
    }
    // Called even for self, so subscribers are told. A list over the limit is refused here after
    // the fields above are already taken, and the properties below are still copied after the
    // notification.
    SetMaterialConfig(other.materialConfig);
    if (this != &other) {
        properties = other.properties;
    }
}

ProfileTemplate::ProfileTemplate(const Base::BoundingBox<float, 3>& buildVolume)
    : ProfileData(buildVolume) {}

// The tray is built fresh from the template's build volume rather than copied. The setters run on
// a profile still under construction, so SetMaterialConfig's notification reaches no subscriber
// yet; properties are taken in the template's order.
Profile::Profile(const ProfileTemplate& profileTemplate)
    : ProfileData(profileTemplate.Tray().BuildVolume()) {
    SetManufacturer(profileTemplate.Manufacturer());
    SetName(profileTemplate.Name());
    SetDescription(profileTemplate.Description());
    SetLocation(profileTemplate.Location());
    SetURL(profileTemplate.URL());
    SetVoxelSize(profileTemplate.VoxelSize());
    SetMaterialConfig(profileTemplate.MaterialConfig());
    for (const auto& [key, value] : profileTemplate) {
        SetKeyValue(key, value);
    }
    templateUuid = profileTemplate.UUID();
}

void Profile::Update(const Profile& other) {
    ProfileData::Update(other);
    if (this != &other) {
        templateUuid = other.templateUuid;
    }
}

}  // namespace Printer
