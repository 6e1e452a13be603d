// Optical properties of printing materials for the preview's volumes: a fixed table of measured
// resins under an illuminant, the lookup of a profile's materials in it, and the mixture of
// several materials into one homogeneous medium by an object's material ratios. Coefficients
// are per millimetre, the unit of the design geometry.
#pragma once

#include <Eigen/Core>
#include <string_view>
#include <vector>

#include "materials/Material.h"

namespace Rendering {

class MaterialOpticalProperties {
public:
    // Stores both and derives scattering = albedo * extinction and absorption = extinction -
    // scattering per channel.
    MaterialOpticalProperties(const Eigen::Vector3f& albedo, const Eigen::Vector3f& extinction);
    MaterialOpticalProperties(const MaterialOpticalProperties&) = default;
    MaterialOpticalProperties(MaterialOpticalProperties&&) = default;
    MaterialOpticalProperties& operator=(const MaterialOpticalProperties&) = default;
    MaterialOpticalProperties& operator=(MaterialOpticalProperties&&) = default;

    // The table entry of the material under the illuminant (manufacturer and name compared
    // exactly); null when there is none, or std::runtime_error when throwIfMissing is set. The
    // entries live as long as the process.
    static const MaterialOpticalProperties* Lookup(const Materials::Material& material,
                                                   std::string_view illuminant,
                                                   bool throwIfMissing);
    // One entry per material, in order; a missing one is null or ends the call with the error.
    static std::vector<const MaterialOpticalProperties*> Lookup(
        const std::vector<Materials::Material>& materials, std::string_view illuminant,
        bool throwIfMissing);

    Eigen::Vector3f albedo;  // scattering / extinction
    Eigen::Vector3f absorption;
    Eigen::Vector3f scattering;
    Eigen::Vector3f extinction;  // absorption + scattering
};

// Mixes absorption and scattering linearly by the ratios (not normalised, not clamped): entry i
// of the ratios weighs properties[i]; ratios past the properties are ignored and properties past
// the ratios count with weight 0. A property may be null only where its weight is 0.
MaterialOpticalProperties HomogeneousMixtureOpticalProperties(
    const std::vector<const MaterialOpticalProperties*>& properties, const Eigen::VectorXd& ratios);

}  // namespace Rendering
