/*
 * Implements a small rendering core. It has a typed property list that plugins read their settings
 * from, and a table of plugin classes built on demand from registered constructors. It also holds
 * logging with optional formatting, a search-path file resolver, a per-thread context, and float
 * bitmaps that can be accumulated, converted and read from EXR or from formats stb_image reads.
 * Properties records which entries were read, so unread ones can be listed after construction.
 * Class objects are made once per name and variant under a mutex and kept until static_shutdown
 * clears the table. Failures throw std::runtime_error, and so does logging at Error level.
 */
#include "pathtracer/Core.h"

#include <ImfArray.h>
#include <ImfRgbaFile.h>
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "pathtracer/Plugins.h"

namespace pathtracer {

namespace detail {
// Drops the level, file and line and throws only the message, so failing checks reach callers as
// ordinary exceptions.
void Throw(LogLevel, const char*, const char*, int, const std::string& message) {
    throw std::runtime_error(message);
}
}  // namespace detail

// ---------------------------------------------------------------------------------------------

void Properties::set(const std::string& name, Value value, bool raiseIfExists) {
    // Names stay unique in the list. A repeated name throws when raiseIfExists is set; otherwise
    // it overwrites the value and clears queried, so the new value counts as unread again. New
    // names are appended, which keeps the insertion order that entries() and unqueried() report.
    for (auto& item : items) {
        if (item.name == name) {
            if (raiseIfExists)
                throw std::runtime_error("Property \"" + name + "\" was specified multiple times!");
            item.value = std::move(value);
            item.queried = false;
            return;
        }
    }
    items.push_back({name, std::move(value), false});
}

// Integer setters all store int64_t, so get_long and the integer path of get_float read them the
// same way.
void Properties::set_long(const std::string& n, int64_t v, bool r) { set(n, v, r); }
void Properties::set_int(const std::string& n, int32_t v, bool r) { set(n, int64_t(v), r); }
void Properties::set_float(const std::string& n, double v, bool r) { set(n, v, r); }
void Properties::set_bool(const std::string& n, bool v, bool r) { set(n, v, r); }
void Properties::set_string(const std::string& n, const std::string& v, bool r) { set(n, v, r); }
void Properties::set_color(const std::string& n, const Color3d& v, bool r) { set(n, Value(v), r); }
void Properties::set_array3f(const std::string& n, const Point3d& v, bool r) { set(n, Value(v), r); }
void Properties::set_transform(const std::string& n, const Transform4d& v, bool r) { set(n, v, r); }
void Properties::set_transform3f(const std::string& n, const Transform3d& v, bool r) { set(n, v, r); }
void Properties::set_object(const std::string& n, const ref<Object>& v, bool r) { set(n, v, r); }

// Marks the found entry as queried even though the method is const, so every read counts toward
// unqueried(). That includes get_value and a typed read that then fails on the wrong type.
const Properties::Entry* Properties::find(const std::string& name) const {
    for (const auto& item : items)
        if (item.name == name) {
            item.queried = true;
            return &item;
        }
    return nullptr;
}

// Checks whether a name is present without marking it read. The fallback getters use it to decide
// whether to read at all.
bool Properties::has_property(const std::string& name) const {
    return std::any_of(items.begin(), items.end(), [&](const Entry& e) { return e.name == name; });
}

const Properties::Value* Properties::get_value(const std::string& name) const {
    const Entry* entry = find(name);
    return entry ? &entry->value : nullptr;
}

// Throws with the plugin's name both when the name is missing and when the stored alternative is
// not exactly T. No conversion happens here, so an int64_t asked for as double fails unless the
// caller handles it, as get_float does.
template <typename T>
const T& Properties::typed(const std::string& name) const {
    const Entry* entry = find(name);
    if (!entry)
        throw std::runtime_error("Property \"" + name + "\" has not been specified (plugin \"" +
                                 pluginName + "\")!");
    const T* value = std::get_if<T>(&entry->value);
    if (!value)
        throw std::runtime_error("The property \"" + name + "\" of plugin \"" + pluginName +
                                 "\" has the wrong type!");
    return *value;
}

int64_t Properties::get_long(const std::string& name) const { return typed<int64_t>(name); }
int64_t Properties::get_long(const std::string& name, int64_t fallback) const {
    return has_property(name) ? get_long(name) : fallback;
}
// Widens an integer value: a property set with set_int("spp", 4) reads as 4.0. Any other type goes
// on to typed<double>, which throws on a mismatch.
double Properties::get_float(const std::string& name) const {
    const Entry* entry = find(name);
    if (entry)
        if (const int64_t* value = std::get_if<int64_t>(&entry->value))
            return double(*value);
    return typed<double>(name);
}
double Properties::get_float(const std::string& name, double fallback) const {
    return has_property(name) ? get_float(name) : fallback;
}
bool Properties::get_bool(const std::string& name, bool fallback) const {
    return has_property(name) ? typed<bool>(name) : fallback;
}
std::string Properties::get_string(const std::string& name) const { return typed<std::string>(name); }
std::string Properties::get_string(const std::string& name, const std::string& fallback) const {
    return has_property(name) ? get_string(name) : fallback;
}
Color3d Properties::get_color(const std::string& name) const {
    return typed<Color3d>(name);
}
// Uses find rather than has_property, so an absent name returns the fallback and a present one is
// marked read before its type is checked.
Point3d Properties::get_array3f(const std::string& name, const Point3d& fallback) const {
    const Entry* entry = find(name);
    if (!entry)
        return fallback;
    return typed<Point3d>(name);
}
Transform4d Properties::get_transform(const std::string& name, const Transform4d& fallback) const {
    return has_property(name) ? typed<Transform4d>(name) : fallback;
}
Transform3d Properties::get_transform3f(const std::string& name, const Transform3d& fallback) const {
    return has_property(name) ? typed<Transform3d>(name) : fallback;
}
// An absent object gives an empty ref instead of throwing, so callers must test the result.
ref<Object> Properties::get_object(const std::string& name) const {
    return has_property(name) ? typed<ref<Object>>(name) : ref<Object>();
}

// The pointers point at the stored values themselves. Listing them does not mark any entry as
// queried.
std::vector<std::pair<std::string, const Properties::Value*>> Properties::entries() const {
    std::vector<std::pair<std::string, const Value*>> result;
    for (const auto& item : items)
        result.emplace_back(item.name, &item.value);
    return result;
}

// Lists names not read since they were last set, in insertion order, so a caller can report
// settings that a plugin ignored.
std::vector<std::string> Properties::unqueried() const {
    std::vector<std::string> result;
    for (const auto& item : items)
        if (!item.queried)
            result.push_back(item.name);
    return result;
}

// ---------------------------------------------------------------------------------------------

bool is_supported_variant(const std::string& variant) {
    // Accepts only these two variant names; lookupClass rejects any other before it consults the
    // plugin table.
    return variant == "scalar_rgb" || variant == "llvm_rgb";
}

namespace {
// Guards the class table only; the constructor table is read without this lock.
std::mutex classMutex;
// Lives as long as the process: the back-end may shut down from another static's destructor.
std::map<std::pair<std::string, std::string>, std::unique_ptr<Class>>& classes() {
    // Allocated with new and never deleted, so no destructor runs at process exit; static_shutdown
    // empties the table instead.
    static auto* table = new std::map<std::pair<std::string, std::string>, std::unique_ptr<Class>>();
    return *table;
}

// Checks the variant and the plugin name before taking the lock, so unknown requests throw without
// touching the table. The first request for a name and variant pair builds its Class from the
// registered constructor, and later requests get the same pointer.
const Class* lookupClass(const std::string& name, const std::string& variant) {
    if (!is_supported_variant(variant))
        throw std::runtime_error("Renderer back-end \"" + variant + "\" is not available.");
    const auto& table = plugins::constructors();
    const auto found = table.find(name);
    if (found == table.end())
        throw std::runtime_error("Plugin \"" + name + "\" not found!");
    std::lock_guard lock(classMutex);
    auto& slot = classes()[{name, variant}];
    if (!slot)
        slot = std::make_unique<Class>(name, variant, found->second);
    return slot.get();
}
}  // namespace

// Maps "Scene" to the registered plugin "scene" and passes every other name through.
// PluginManager::get_plugin_class does not apply this mapping.
const Class* Class::for_name(const std::string& name, const std::string& variant) {
    return lookupClass(name == "Scene" ? "scene" : name, variant);
}
void Class::static_initialization() {}
// Destroys every Class under the lock. Pointers handed out earlier dangle afterwards, and a later
// lookup builds fresh ones.
void Class::static_shutdown() {
    std::lock_guard lock(classMutex);
    classes().clear();
}

PluginManager* PluginManager::instance() {
    static PluginManager manager;
    return &manager;
}
const Class* PluginManager::get_plugin_class(const std::string& name, const std::string& variant) const {
    return lookupClass(name, variant);
}
std::vector<std::string> PluginManager::plugin_names() const {
    std::vector<std::string> names;
    for (const auto& [name, constructor] : plugins::constructors())
        names.push_back(name);
    return names;
}

// A null class throws instead of being dereferenced; the construction itself is left to the class.
ref<Object> create_object(const Properties& properties, const Class* cls) {
    if (!cls)
        throw std::runtime_error("create_object: no class given");
    return cls->construct(properties);
}

// Each object expands to a list holding only itself.
std::vector<ref<Object>> xml::detail::expand_node(const ref<Object>& object) { return {object}; }

// These hooks do nothing in this core.
void color_management_static_initialization(bool, bool) {}
void color_management_static_shutdown() {}
void librender_nop() {}

// ---------------------------------------------------------------------------------------------

std::string DefaultFormatter::format(LogLevel level, const std::string& className,
                                     const std::string& threadName, const std::string&, int,
                                     const std::string& message) {
    // Level prefixes are padded to six characters so messages line up. Thresholds run down from
    // Error, so a level between two named ones gets the lower name. An empty class name is left
    // out. With every part on, a Warn message from class Mesh reads "WARN  [render] [Mesh] text".
    std::string result;
    if (hasLogLevel)
        result += level >= Error ? "ERROR " : level >= Warn ? "WARN  " : level >= Info ? "INFO  " : "DEBUG ";
    if (hasThread)
        result += "[" + threadName + "] ";
    if (hasClass && !className.empty())
        result += "[" + className + "] ";
    return result + message;
}

void Logger::log(LogLevel messageLevel, const char* className, const char*, int line,
                 const std::string& message) {
    // Drops messages below the logger's level before formatting them. The thread name is always
    // "render", and the file name is not passed on. Without a formatter, each appender gets the
    // bare message.
    if (messageLevel >= level) {
        const std::string text =
            formatter ? formatter->format(messageLevel, className ? className : "", "render", "", line, message)
                      : message;
        for (const auto& appender : appenders)
            appender->append(messageLevel, text);
    }
}

void Logger::log_progress(float progress, const std::string& name, const std::string& formatted,
                          const std::string& eta, const void* payload) {
    // Progress skips both the level filter and the formatter and goes to every appender.
    for (const auto& appender : appenders)
        appender->log_progress(progress, name, formatted, eta, payload);
}

bool FileResolver::contains(const std::filesystem::path& path) const {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

std::filesystem::path FileResolver::resolve(const std::filesystem::path& path) const {
    // Tries a relative path against each search folder in order, and the first match that exists
    // wins. Absolute paths, and relative ones found nowhere, come back unchanged. Errors from
    // exists are swallowed, so an unreadable folder counts as a miss.
    if (path.is_relative()) {
        for (const auto& folder : paths) {
            std::error_code error;
            if (std::filesystem::exists(folder / path, error))
                return folder / path;
        }
    }
    return path;
}

// One Thread object per OS thread, created on first use; Log reads the logger from this object.
Thread* Thread::thread() {
    thread_local Thread object;
    return &object;
}

namespace {
std::atomic<uint32_t> threadCountSetting{0};
}
void Thread::set_thread_count(uint32_t count) { threadCountSetting = count; }
// Zero means no count was set, so the hardware count is used. hardware_concurrency may report 0,
// so the result is at least 1.
uint32_t Thread::thread_count() {
    const uint32_t count = threadCountSetting;
    return count ? count : std::max(1u, std::thread::hardware_concurrency());
}

// Logs through the calling thread's logger when it has one. At Error and above it then throws,
// even when there is no logger.
void Log(LogLevel level, const std::string& message) {
    if (Logger* logger = Thread::thread()->logger())
        logger->log(level, "", "", 0, message);
    if (level >= Error)
        throw std::runtime_error(message);
}

// ---------------------------------------------------------------------------------------------

Bitmap::Bitmap(PixelFormat format, size_t width, size_t height)
    : format(format), width_(width), height_(height), values(width * height * size_t(format), 0.0f) {}

// Adds values element by element. Format, width and height must all match, otherwise it throws
// before changing any value.
void Bitmap::accumulate(const Bitmap& other) {
    if (other.format != format || other.width_ != width_ || other.height_ != height_)
        throw std::runtime_error("Bitmap::accumulate(): the bitmaps differ in size or format!");
    for (size_t i = 0; i < values.size(); ++i)
        values[i] += other.values[i];
}

// Converts each pixel through a four-value scratch pixel that starts as opaque black, so
// three-channel input gets alpha 1. Raw input holds weighted sums with the weight as the fifth
// value, so each of the first four is divided by it, and a zero weight gives 0. The component
// format and alpha transform arguments are ignored. With srgbGamma, the colour channels get the
// sRGB encoding curve: 0.002 becomes 0.02584 and 0.5 becomes about 0.7354. Output channels beyond
// four stay 0.
ref<Bitmap> Bitmap::convert(PixelFormat target, ComponentFormat, bool srgbGamma, AlphaTransform) const {
    ref<Bitmap> result(new Bitmap(target, width_, height_));
    const size_t inC = channel_count(), outC = result->channel_count();
    for (size_t p = 0; p < width_ * height_; ++p) {
        const float* in = &values[p * inC];
        float* out = &result->values[p * outC];
        float pixel[4] = {0, 0, 0, 1};
        if (is_raw()) {
            const float w = in[4];
            for (int c = 0; c < 4; ++c)
                pixel[c] = w != 0.0f ? in[c] / w : 0.0f;
        } else {
            for (size_t c = 0; c < std::min<size_t>(inC, 4); ++c)
                pixel[c] = in[c];
        }
        if (srgbGamma)
            for (int c = 0; c < 3; ++c)
                pixel[c] = pixel[c] <= 0.0031308f ? 12.92f * pixel[c]
                                                  : 1.055f * std::pow(pixel[c], 1.0f / 2.4f) - 0.055f;
        for (size_t c = 0; c < std::min<size_t>(outC, 4); ++c)
            out[c] = pixel[c];
    }
    return result;
}

// Reads EXR files through OpenEXR and any other file through stb_image, and returns a four-channel
// float RGBA bitmap either way. A path that does not exist passes the regular-file check, and the
// readers report it.
ref<Bitmap> Bitmap::read(const std::filesystem::path& path, bool raw) {
    // Opening a named pipe would wait for a writer for good.
    std::error_code statusError;
    const std::filesystem::file_status status = std::filesystem::status(path, statusError);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw std::runtime_error("\"" + path.string() + "\" is not a regular file.");
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    // The extension is lowercased first, so ".EXR" is matched too.
    if (extension == ".exr") {
        Imf::RgbaInputFile file(path.string().c_str());
        const Imath::Box2i window = file.dataWindow();
        const int w = window.max.x - window.min.x + 1, h = window.max.y - window.min.y + 1;
        Imf::Array2D<Imf::Rgba> pixels(h, w);
        // OpenEXR addresses pixels by absolute data-window coordinates, so the base pointer is
        // shifted back by the window origin. The pixel at (min.x, min.y) then lands in
        // pixels[0][0].
        file.setFrameBuffer(&pixels[0][0] - window.min.x - window.min.y * w, 1, w);
        file.readPixels(window.min.y, window.max.y);
        ref<Bitmap> result(new Bitmap(PixelFormat::RGBA, size_t(w), size_t(h)));
        float* out = result->data();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x, out += 4) {
                // Imf::Rgba holds half floats, and each assignment widens one to float.
                const Imf::Rgba& p = pixels[y][x];
                out[0] = p.r, out[1] = p.g, out[2] = p.b, out[3] = p.a;
            }
        return result;
    }
    int w = 0, h = 0, channels = 0;
    const std::string name = path.string();
    const bool isHdr = stbi_is_hdr(name.c_str());
    // stb_image is asked for four channels whatever the file holds, so the copy below can assume
    // RGBA. HDR files load as floats that are copied unchanged, and all others load as 8-bit
    // values.
    float* pixels = isHdr ? stbi_loadf(name.c_str(), &w, &h, &channels, 4) : nullptr;
    unsigned char* bytes = isHdr ? nullptr : stbi_load(name.c_str(), &w, &h, &channels, 4);
    if (!pixels && !bytes)
        throw std::runtime_error("Could not read the image \"" + name + "\".");
    ref<Bitmap> result(new Bitmap(PixelFormat::RGBA, size_t(w), size_t(h)));
    float* out = result->data();
    for (size_t i = 0; i < size_t(w) * size_t(h) * 4; ++i) {
        if (pixels) {
            out[i] = pixels[i];
        } else {
            // Unless raw is set, 8-bit colour is decoded from sRGB to linear, while alpha (every
            // fourth value) is only scaled. Byte 128 gives 0.50196, which is above 0.04045 and
            // decodes to about 0.2159.
            const float c = bytes[i] / 255.0f;
            out[i] = (raw || i % 4 == 3) ? c
                     : c <= 0.04045f      ? c / 12.92f
                                          : std::pow((c + 0.055f) / 1.055f, 2.4f);
        }
    }
    // Frees whichever buffer stb_image allocated; the returned bitmap holds its own copy of the
    // pixels.
    stbi_image_free(pixels ? static_cast<void*>(pixels) : static_cast<void*>(bytes));
    return result;
}

}  // namespace pathtracer
