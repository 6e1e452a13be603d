/*
 * Turns a SceneDescription into a renderer scene by filling one plugin Properties set per object
 * and creating it, innermost first, so each nested object exists before the set that refers to it.
 * buildScene checks the variant, then builds the sensor, the integrator and an optional
 * environment emitter. It then adds one shape per surface object and one mesh with a homogeneous
 * interior medium per volumetric object, each under a unique name. Every set goes to a
 * process-wide observer under a mutex before its object is made. MeshConverter copies merged model
 * geometry into the renderer's mesh buffers.
 */
#include "Mitsuba3Wrapper/src/SceneBuilder.h"

#include <Eigen/Geometry>
#include <mutex>
#include <stdexcept>

#include "Mitsuba3Wrapper/src/MeshConverter.h"
#include "Mitsuba3Wrapper/src/MitsubaRenderer.h"
#include "base/Logger.h"
#include "base/StringUtils.h"
#include "components/ModelMergedGeometry.h"
#include "geometry/ParametricGeometry.h"
#include "rendering/OpticalProperties.h"

namespace MitsubaWrapper {

using pathtracer::Properties;

namespace {

// Guards both replacing and calling the observer, so an observer is never swapped while it runs.
std::mutex observerMutex;
PropertiesObserver& observer() {
    static PropertiesObserver instance;
    return instance;
}

// The lock is held for the whole callback, so an observer that calls SetPropertiesObserver
// deadlocks on this non-recursive mutex. An empty function is skipped.
void observe(const Properties& properties) {
    std::lock_guard lock(observerMutex);
    if (observer())
        observer()(properties);
}

// Widens the float matrix to the renderer's double transform.
pathtracer::Transform4d transform(const Eigen::Matrix4f& m) { return pathtracer::Transform4d(m.cast<double>()); }

pathtracer::Color3d color(const Eigen::Vector3f& c) { return {double(c.x()), double(c.y()), double(c.z())}; }

// Only these three names pass; any other name throws the unsupported-variant error before a single
// object is created.
void checkVariant(const std::string& variant) {
    if (variant != "scalar_rgb" && variant != "llvm_rgb" && variant != "cuda_rgb")
        throwUnsupportedVariant(variant);
}

// Maps a direction of the environment map's own frame (x, y, z) to (-x, z, y).
const Eigen::Matrix4f& environmentFrame() {
    // Built once on first use; for example, the direction (1, 2, 3) becomes (-1, 3, 2).
    static const Eigen::Matrix4f frame = [] {
        Eigen::Matrix4f m;
        m << -1, 0, 0, 0,  //
            0, 0, 1, 0,    //
            0, 1, 0, 0,    //
            0, 0, 0, 1;
        return m;
    }();
    return frame;
}

// Every camera alternative carries a `common` member. The returned reference points into the
// variant, so it lives only as long as the camera settings.
const Rendering::CommonCameraSettings& commonOf(const Rendering::CameraSettings& camera) {
    return std::visit([](const auto& settings) -> const Rendering::CommonCameraSettings& { return settings.common; },
                      camera);
}

}  // namespace

// Passing an empty function turns observation off, because observe tests the function before
// calling it.
void SetPropertiesObserver(PropertiesObserver value) {
    std::lock_guard lock(observerMutex);
    observer() = std::move(value);
}

// The set is observed before creation, so a recorded sequence lists nested objects before their
// parents. "scene" is looked up by class name rather than through the plugin registry. Properties
// the plugin never read are logged as errors but do not stop the build. The first object of the
// expanded node is returned.
ObjectRef createObject(const Properties& properties, const std::string& variant) {
    observe(properties);
    const std::string& name = properties.plugin_name();
    const pathtracer::Class* cls = name == "scene"
                                       ? pathtracer::Class::for_name("Scene", variant)
                                       : pathtracer::PluginManager::instance()->get_plugin_class(name, variant);
    const ObjectRef object = pathtracer::create_object(properties, cls);
    for (const std::string& unread : properties.unqueried())
        BaseLogger.Log(Base::Logger::Severity::Error,
                       Base::Format("Unreferenced property \"%s\" in plugin \"%s\"!", unread.c_str(), name.c_str()),
                       std::string(), 0);
    return pathtracer::xml::detail::expand_node(object).front();
}

// Tries baseName, then baseName_1, baseName_2 and so on. After maxAttempts names are found taken,
// it logs a warning and the object is left out. With maxAttempts 2 and both "x" and "x_1" taken,
// failures reaches 2 and it gives up without trying "x_2". buildScene passes the object count, so
// the k-th object of a kind needs k prior failures and stays within the limit.
void setUniqueObject(Properties& sceneProperties, const std::string& baseName, const ObjectRef& object,
                     size_t maxAttempts) {
    std::string name = baseName;
    for (size_t failures = 0;;) {
        if (!sceneProperties.has_property(name)) {
            sceneProperties.set_object(name, object);
            return;
        }
        ++failures;
        name = baseName + "_" + std::to_string(failures);
        if (failures >= maxAttempts) {
            BaseLogger.Log(Base::Logger::Severity::Warning,
                           Base::Format("Could not set object with name %s", name.c_str()), std::string(), 0);
            return;
        }
    }
}

// A null value yields an empty reference. A colour becomes an srgb texture with the given
// unbounded flag: true for radiance, albedo and extinction here, false for diffuse reflectance.
// Any other value must hold TextureSettings, or std::get throws. A bitmap gets its uv transform
// and no unbounded flag.
ObjectRef buildTexture(const Rendering::ColorOrTexture* value, bool unbounded, const std::string& variant) {
    if (!value)
        return {};
    if (const auto* c = std::get_if<Rendering::Color>(value)) {
        Properties p("srgb");
        p.set_color("color", color(*c));
        p.set_bool("unbounded", unbounded);
        return createObject(p, variant);
    }
    const auto& texture = std::get<Rendering::TextureSettings>(*value);
    Properties p("bitmap");
    p.set_string("filename", texture.filename.string());
    p.set_transform3f("to_uv", pathtracer::Transform3d(texture.toUv.cast<double>()));
    return createObject(p, variant);
}

// The sampler, filter and film are created, and observed, before the camera type is checked. A
// non-perspective camera therefore still records them and then yields an empty reference after
// logging an error.
ObjectRef buildSensor(const SceneDescription& description, const std::string& variant) {
    const Rendering::CommonCameraSettings& common = commonOf(*description.camera);
    Properties sampler("multijitter");
    // Fixed at 4 whatever the camera's sampleCount.
    sampler.set_long("sample_count", 4);
    const ObjectRef samplerObject = createObject(sampler, variant);
    const ObjectRef filter = createObject(Properties("box"), variant);
    Properties film("hdrfilm");
    film.set_long("width", int64_t(common.width));
    film.set_long("height", int64_t(common.height));
    film.set_string("pixel_format", "rgba");
    film.set_object("rfilter", filter);
    // Crop offsets go in as longs and crop sizes as 32-bit ints; without a crop the whole film is
    // used.
    if (common.crop) {
        film.set_long("crop_offset_x", int64_t(common.crop->offset.x()));
        film.set_long("crop_offset_y", int64_t(common.crop->offset.y()));
        film.set_int("crop_width", int32_t(common.crop->size.x()));
        film.set_int("crop_height", int32_t(common.crop->size.y()));
    }
    const ObjectRef filmObject = createObject(film, variant);
    const auto* perspective = std::get_if<Rendering::PerspectiveCameraSettings>(description.camera);
    if (!perspective) {
        BaseLogger.Log(Base::Logger::Severity::Error, "SurfaceVoxels camera is not supported yet.", std::string(), 0);
        return {};
    }
    Properties sensor("perspective");
    sensor.set_object("sampler", samplerObject);
    sensor.set_object("film", filmObject);
    sensor.set_float("fov", double(perspective->fov));
    sensor.set_string("fov_axis", perspective->fovAxis);
    // Negates x and z. The to_world handed over is the inverse of flip times the camera matrix:
    // with an identity camera matrix it is diag(-1, 1, -1, 1), since flip is its own inverse.
    Eigen::Matrix4d flip = Eigen::Matrix4d::Identity();
    flip(0, 0) = -1, flip(2, 2) = -1;
    sensor.set_transform("to_world", pathtracer::Transform4d((flip * perspective->toWorld.cast<double>()).inverse()));
    return createObject(sensor, variant);
}

// Maximum depth and Russian-roulette depth are both 1000. Whether emitters are seen directly
// follows the camera's hideEmitters.
ObjectRef buildIntegrator(const SceneDescription& description, const std::string& variant) {
    Properties p("volpathmis");
    p.set_long("max_depth", 1000);
    p.set_long("rr_depth", 1000);
    p.set_bool("hide_emitters", commonOf(*description.camera).hideEmitters);
    return createObject(p, variant);
}

// Returns an empty reference for the monostate alternative, and buildScene then sets no "emitter".
// A constant emitter gets an unbounded srgb radiance. An environment map gets to_world =
// inverse(environmentTransform) × environmentFrame(), which is just the frame when the environment
// transform is the identity.
ObjectRef buildEnvironmentEmitter(const SceneDescription& description, const std::string& variant) {
    if (const auto* constant = std::get_if<const Rendering::ConstantEmitterSettings*>(&description.environmentEmitter)) {
        Properties texture("srgb");
        texture.set_color("color", color((*constant)->radiance));
        texture.set_bool("unbounded", true);
        Properties p("constant");
        p.set_object("radiance", createObject(texture, variant));
        return createObject(p, variant);
    }
    if (const auto* map = std::get_if<const Rendering::EnvMapEmitterSettings*>(&description.environmentEmitter)) {
        Properties p("envmap");
        p.set_string("filename", (*map)->filename.string());
        p.set_float("scale", double((*map)->scale));
        p.set_color("tint", color((*map)->tint));
        p.set_transform("to_world", transform(description.environmentTransform.inverse() * environmentFrame()));
        return createObject(p, variant);
    }
    return {};
}

// A parametric primitive maps to a built-in shape plugin, and a file path maps to an obj shape
// placed by the full transform. The Mesh-pointer alternative throws. The description argument is
// not read.
ObjectRef buildSurfaceObject(const SceneDescription&, const SurfaceObjectDescription& object,
                             const std::string& variant) {
    Properties shape;
    const Eigen::Matrix4f& m = object.transform;
    if (const auto* primitive = std::get_if<const Geometry::ParametricGeometry*>(&object.geometry)) {
        const Eigen::Vector3f s = (*primitive)->Size();
        switch ((*primitive)->Type()) {
            // The scale is baked into radius and endpoints, so to_world keeps only rotation and
            // translation. With a uniform scale of 2 and a size of (1, 1, 3), the radius is 1 and
            // the end points are z = -3 and z = 3. The y scale and size.y are not used.
            case Geometry::ParametricType::Cylinder: {
                Eigen::Matrix3f rotation, scaling;
                Eigen::Affine3f(m).computeRotationScaling(&rotation, &scaling);
                shape.set_plugin_name("cylinder");
                shape.set_float("radius", double(scaling(0, 0) * s.x() * 0.5f));
                const double h = double(scaling(2, 2) * s.z() * 0.5f);
                shape.set_array3f("p0", pathtracer::Point3d{{0, 0, -h}});
                shape.set_array3f("p1", pathtracer::Point3d{{0, 0, h}});
                Eigen::Matrix4f placed = Eigen::Matrix4f::Identity();
                placed.topLeftCorner<3, 3>() = rotation;
                placed.topRightCorner<3, 1>() = m.topRightCorner<3, 1>();
                shape.set_transform("to_world", transform(placed));
                break;
            }
            case Geometry::ParametricType::Rectangle:
            case Geometry::ParametricType::Cube:
            case Geometry::ParametricType::Disk:
            case Geometry::ParametricType::Sphere: {
                // Indexed by the type's integer value, so this order must follow the enum.
                static const char* names[] = {"rectangle", "", "cube", "disk", "sphere"};
                shape.set_plugin_name(names[int((*primitive)->Type())]);
                Eigen::Matrix4f placed = m;
                // Only size.x scales the shape, uniformly: a size.x of 2 leaves m unchanged, and 4
                // doubles the rotation-scale block.
                placed.topLeftCorner<3, 3>() *= s.x() * 0.5f;
                shape.set_transform("to_world", transform(placed));
                break;
            }
            default:
                throw std::logic_error("Unsupported parametric geometry type for Mitsuba3 rendering!");
        }
    } else if (const auto* path = std::get_if<std::filesystem::path>(&object.geometry)) {
        shape.set_plugin_name("obj");
        shape.set_string("filename", path->string());
        shape.set_transform("to_world", transform(m));
    } else {
        throw std::logic_error("Not implemented!");
    }
    // A diffuse or conductor BSDF is wrapped in twosided so both faces of the shape scatter.
    if (object.bsdf) {
        ObjectRef inner;
        if (const auto* diffuse = std::get_if<Rendering::DiffuseBSDFSettings>(object.bsdf)) {
            Properties p("diffuse");
            p.set_object("reflectance", buildTexture(&diffuse->reflectance, false, variant));
            inner = createObject(p, variant);
        } else if (const auto* conductor = std::get_if<Rendering::ConductorBSDFSettings>(object.bsdf)) {
            Properties p("conductor");
            p.set_string("material", conductor->material);
            inner = createObject(p, variant);
        }
        Properties twosided("twosided");
        twosided.set_object("reflectance", inner);
        shape.set_object("bsdf", createObject(twosided, variant));
    }
    // The area radiance is unbounded so emitted values may exceed 1.
    if (object.areaEmitter) {
        Properties p("area");
        p.set_object("radiance", buildTexture(&object.areaEmitter->radiance, true, variant));
        shape.set_object("emitter", createObject(p, variant));
    }
    return createObject(shape, variant);
}

// Uses a Henyey–Greenstein phase function with g fixed at 0.4. properties stays index-aligned with
// materials, one entry each, held or not. A material past the end of materialRatios counts as not
// held. With three materials and ratios {1.0}, only the first is held. The mixture is then
// weighted by the ratios into a single albedo and extinction.
ObjectRef buildMedium(const SceneDescription& description, const Rendering::VolumetricObjectData& object,
                      const std::string& variant) {
    Properties phase("hg");
    phase.set_float("g", 0.4);
    const ObjectRef phaseObject = createObject(phase, variant);
    // Only the materials the object holds need optical properties: a profile may list resins
    // that were never measured, and an object without them renders all the same.
    const std::vector<Materials::Material>& materials = description.generalSettings->materials;
    std::vector<const Rendering::MaterialOpticalProperties*> properties;
    properties.reserve(materials.size());
    for (size_t i = 0; i < materials.size(); ++i) {
        const auto index = static_cast<Eigen::Index>(i);
        const bool held =
            index < object.materialRatios.size() && object.materialRatios[index] != 0.0;
        properties.push_back(Rendering::MaterialOpticalProperties::Lookup(
            materials[i], description.generalSettings->illuminant, held));
    }
    const Rendering::MaterialOpticalProperties mixed =
        Rendering::HomogeneousMixtureOpticalProperties(properties, object.materialRatios);
    const Rendering::ColorOrTexture albedo = Rendering::Color(mixed.albedo);
    const Rendering::ColorOrTexture extinction = Rendering::Color(mixed.extinction);
    Properties p("homogeneous");
    p.set_object("albedo", buildTexture(&albedo, true, variant));
    p.set_object("sigma_t", buildTexture(&extinction, true, variant));
    p.set_object("phase", phaseObject);
    // The medium does not sample emitters for direct light.
    p.set_bool("sample_emitters", false);
    return createObject(p, variant);
}

// The medium is built before the rough-dielectric boundary with IORs 1.5 inside and 1.0 outside. A
// roughness of exactly 0 switches the plugin to the smooth dielectric, keeping the IORs. Any other
// constant becomes a GGX alpha, and a texture becomes a bitmap alpha.
ObjectRef buildVolumetricObject(const SceneDescription& description, const Rendering::VolumetricObjectData& object,
                                const std::string& variant) {
    const ObjectRef medium = buildMedium(description, object, variant);
    Properties bsdf("roughdielectric");
    bsdf.set_float("int_ior", 1.5);
    bsdf.set_float("ext_ior", 1.0);
    const Rendering::FloatOrTexture& roughness = object.surface.roughness;
    if (const float* value = std::get_if<float>(&roughness)) {
        if (*value == 0.0f) {
            bsdf.set_plugin_name("dielectric");
        } else {
            bsdf.set_string("distribution", "ggx");
            bsdf.set_float("alpha", double(*value));
        }
    } else {
        Properties bitmap("bitmap");
        bitmap.set_string("filename", std::get<Rendering::TextureSettings>(roughness).filename.string());
        const ObjectRef bitmapObject = createObject(bitmap, variant);
        bsdf.set_string("distribution", "ggx");
        bsdf.set_object("alpha", bitmapObject);
    }
    const ObjectRef bsdfObject = createObject(bsdf, variant);
    Properties mesh("MeshConverter");
    mesh.set_object("interior", medium);
    mesh.set_object("bsdf", bsdfObject);
    // The mesh is not made through createObject, so it is observed here by hand and never checked
    // for unread properties. The check for missing geometry comes after observation.
    observe(mesh);
    if (!object.geometry)
        throw std::runtime_error("A design object of the preview has no geometry.");
    return ObjectRef(new MeshConverter(*object.geometry, mesh));
}

// The variant is checked before anything is built. The insertion order (camera, integrator,
// emitter, surface objects, volumetric objects) is the order the scene's properties take.
ObjectRef buildScene(const SceneDescription& description, const std::string& variant) {
    checkVariant(variant);
    const ObjectRef sensor = buildSensor(description, variant);
    const ObjectRef integrator = buildIntegrator(description, variant);
    const ObjectRef emitter = buildEnvironmentEmitter(description, variant);
    Properties scene("scene");
    scene.set_object("camera", sensor);
    scene.set_object("integrator", integrator);
    if (emitter)
        scene.set_object("emitter", emitter);
    for (const auto& object : description.surfaceObjects)
        setUniqueObject(scene, "surfaceObject", buildSurfaceObject(description, object, variant),
                        description.surfaceObjects.size());
    for (const auto& object : description.volumetricObjects)
        setUniqueObject(scene, "volumetricObject", buildVolumetricObject(description, object, variant),
                        description.volumetricObjects.size());
    BaseLogger.Log(Base::Logger::Severity::Debug, "Finished building scene graph. Initializing scene for rendering.",
                   std::string(), 0);
    return createObject(scene, variant);
}

// Positions are flattened to x, y, z per vertex. A vertex past the end of the normals gets a zero
// normal. Faces are copied as given; an index count that is not a multiple of 3 floors the face
// count, so 7 indices give 2 faces. The bounding box is recomputed before initialize.
MeshConverter::MeshConverter(const Geometry::ModelMergedGeometry& geometry, const pathtracer::Properties& properties)
    : pathtracer::Mesh(properties) {
    m_name = geometry.name;
    m_vertex_count = uint32_t(geometry.positions.size());
    m_face_count = uint32_t(geometry.indices.size() / 3);
    BaseLogger.Log(Base::Logger::Severity::Debug,
                   Base::Format("Copying the mesh %s with %u vertices and %u faces.", m_name.c_str(), m_vertex_count,
                                m_face_count),
                   std::string(), 0);
    m_vertex_positions.resize(size_t(m_vertex_count) * 3);
    m_vertex_normals.resize(size_t(m_vertex_count) * 3);
    for (size_t v = 0; v < m_vertex_count; ++v) {
        for (int k = 0; k < 3; ++k) {
            m_vertex_positions[3 * v + k] = geometry.positions[v][k];
            m_vertex_normals[3 * v + k] = v < geometry.normals.size() ? geometry.normals[v][k] : 0.0f;
        }
    }
    m_faces = geometry.indices;
    recompute_bbox();
    initialize();
}

}  // namespace MitsubaWrapper
