// The core of the path tracer: reference-counted objects, typed property sets that plugins are
// built from, the plugin registry, the per-thread logger with its appenders and file resolver,
// and bitmaps (the film's raw five-channel form and plain RGBA).
#pragma once

#include <Eigen/Core>
#include <array>
#include <numbers>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace pathtracer {

inline constexpr float Pi = std::numbers::pi_v<float>;

// ---------------------------------------------------------------------------------------------
// Counted objects

class Object {
public:
    Object() = default;
    Object(const Object&) : refCount(0) {}
    Object& operator=(const Object&) { return *this; }
    virtual ~Object() = default;

    void inc_ref() const { refCount.fetch_add(1, std::memory_order_relaxed); }
    void dec_ref() const {
        if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    int ref_count() const { return refCount.load(); }

    virtual std::string class_name() const { return "Object"; }

private:
    mutable std::atomic<int> refCount{0};
};

// Intrusive counted reference; may be null.
template <typename T>
class ref {
public:
    ref() = default;
    ref(T* pointer) : pointer(pointer) { if (pointer) pointer->inc_ref(); }
    ref(const ref& other) : ref(other.pointer) {}
    ref(ref&& other) noexcept : pointer(std::exchange(other.pointer, nullptr)) {}
    template <typename U>
    ref(const ref<U>& other) : ref(static_cast<T*>(other.get())) {}
    ~ref() { if (pointer) pointer->dec_ref(); }
    ref& operator=(ref other) noexcept {
        std::swap(pointer, other.pointer);
        return *this;
    }

    T* get() const { return pointer; }
    T* operator->() const { return pointer; }
    T& operator*() const { return *pointer; }
    explicit operator bool() const { return pointer != nullptr; }
    bool operator==(const ref& other) const { return pointer == other.pointer; }

private:
    T* pointer = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Errors and levels

enum LogLevel : int { Trace = 0, Debug = 100, Info = 200, Warn = 300, Error = 400 };

namespace detail {
// Throws std::runtime_error carrying the message (level and origin are for the log).
[[noreturn]] void Throw(LogLevel level, const char* className, const char* file, int line,
                        const std::string& message);
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Properties

using Color3d = std::array<double, 3>;
struct Point3d {
    std::array<double, 3> v;
    double operator[](size_t i) const { return v[i]; }
};

struct Transform4d {
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    Eigen::Matrix4d inverse_transpose = Eigen::Matrix4d::Identity();
    Transform4d() = default;
    explicit Transform4d(const Eigen::Matrix4d& m) : matrix(m), inverse_transpose(m.inverse().transpose()) {}
};
struct Transform3d {
    Eigen::Matrix3d matrix = Eigen::Matrix3d::Identity();
    Eigen::Matrix3d inverse_transpose = Eigen::Matrix3d::Identity();
    Transform3d() = default;
    explicit Transform3d(const Eigen::Matrix3d& m) : matrix(m), inverse_transpose(m.inverse().transpose()) {}
};

// The named, typed values a plugin is built from. Names are unique; every read marks the name
// as queried, so that values no plugin read can be listed afterwards.
class Properties {
public:
    using Value = std::variant<int64_t, double, bool, std::string, Color3d, Point3d, Transform4d,
                               Transform3d, ref<Object>>;

    Properties() = default;
    explicit Properties(std::string pluginName) : pluginName(std::move(pluginName)) {}

    const std::string& plugin_name() const { return pluginName; }
    void set_plugin_name(std::string name) { pluginName = std::move(name); }

    // Each setter throws when the name is present and raiseIfExists is set (else replaces it).
    void set_long(const std::string& name, int64_t value, bool raiseIfExists = true);
    void set_int(const std::string& name, int32_t value, bool raiseIfExists = true);
    void set_float(const std::string& name, double value, bool raiseIfExists = true);
    void set_bool(const std::string& name, bool value, bool raiseIfExists = true);
    void set_string(const std::string& name, const std::string& value, bool raiseIfExists = true);
    void set_color(const std::string& name, const Color3d& value, bool raiseIfExists = true);
    void set_array3f(const std::string& name, const Point3d& value, bool raiseIfExists = true);
    void set_transform(const std::string& name, const Transform4d& value, bool raiseIfExists = true);
    void set_transform3f(const std::string& name, const Transform3d& value, bool raiseIfExists = true);
    void set_object(const std::string& name, const ref<Object>& value, bool raiseIfExists = true);

    bool has_property(const std::string& name) const;
    // Typed reads; a missing name without a default, or a value of another type, throws.
    int64_t get_long(const std::string& name) const;
    int64_t get_long(const std::string& name, int64_t fallback) const;
    double get_float(const std::string& name) const;  // a long is accepted too
    double get_float(const std::string& name, double fallback) const;
    bool get_bool(const std::string& name, bool fallback) const;
    std::string get_string(const std::string& name) const;
    std::string get_string(const std::string& name, const std::string& fallback) const;
    Color3d get_color(const std::string& name) const;
    Point3d get_array3f(const std::string& name, const Point3d& fallback) const;
    Transform4d get_transform(const std::string& name, const Transform4d& fallback = {}) const;
    Transform3d get_transform3f(const std::string& name, const Transform3d& fallback = {}) const;
    // Null when absent (or set to a null reference).
    ref<Object> get_object(const std::string& name) const;
    const Value* get_value(const std::string& name) const;  // marks it queried; null when absent

    // Names in insertion order, with their values.
    std::vector<std::pair<std::string, const Value*>> entries() const;
    std::vector<std::string> unqueried() const;

private:
    struct Entry {
        std::string name;
        Value value;
        mutable bool queried = false;
    };
    void set(const std::string& name, Value value, bool raiseIfExists);
    const Entry* find(const std::string& name) const;
    template <typename T>
    const T& typed(const std::string& name) const;

    std::string pluginName;
    std::vector<Entry> items;
};

// ---------------------------------------------------------------------------------------------
// Plugin registry

// A constructible class of one variant.
class Class {
public:
    using Constructor = std::function<ref<Object>(const Properties&)>;
    Class(std::string name, std::string variant, Constructor constructor)
        : name_(std::move(name)), variant_(std::move(variant)), constructor(std::move(constructor)) {}
    const std::string& name() const { return name_; }
    const std::string& variant() const { return variant_; }
    ref<Object> construct(const Properties& properties) const { return constructor(properties); }

    // "Scene" and the other built-in classes; throws for an unknown name or variant.
    static const Class* for_name(const std::string& name, const std::string& variant);
    static void static_initialization();
    static void static_shutdown();

private:
    std::string name_;
    std::string variant_;
    Constructor constructor;
};

class PluginManager {
public:
    static PluginManager* instance();
    // Throws for an unknown plugin or an unavailable variant.
    const Class* get_plugin_class(const std::string& name, const std::string& variant) const;
    std::vector<std::string> plugin_names() const;
};

ref<Object> create_object(const Properties& properties, const Class* cls);
namespace xml::detail {
// The objects a created object stands for; the first is the one to use.
std::vector<ref<Object>> expand_node(const ref<Object>& object);
}  // namespace xml::detail

// The variants this engine runs: "scalar_rgb" and "llvm_rgb".
bool is_supported_variant(const std::string& variant);

// ---------------------------------------------------------------------------------------------
// Logging

class Formatter : public Object {
public:
    virtual std::string format(LogLevel level, const std::string& className,
                               const std::string& threadName, const std::string& file, int line,
                               const std::string& message) = 0;
};

class DefaultFormatter : public Formatter {
public:
    std::string format(LogLevel level, const std::string& className, const std::string& threadName,
                       const std::string& file, int line, const std::string& message) override;
    void set_has_date(bool value) { hasDate = value; }
    void set_has_log_level(bool value) { hasLogLevel = value; }
    void set_has_thread(bool value) { hasThread = value; }
    void set_has_class(bool value) { hasClass = value; }

private:
    bool hasDate = true, hasLogLevel = true, hasThread = true, hasClass = true;
};

class Appender : public Object {
public:
    virtual void append(LogLevel level, const std::string& text) = 0;
    virtual void log_progress(float progress, const std::string& name, const std::string& formatted,
                              const std::string& eta, const void* payload) = 0;
};

class Logger : public Object {
public:
    explicit Logger(LogLevel level = Info) : level(level) {}
    void log(LogLevel level, const char* className, const char* file, int line,
             const std::string& message);
    void log_progress(float progress, const std::string& name, const std::string& formatted,
                      const std::string& eta, const void* payload = nullptr);
    void add_appender(ref<Appender> appender) { appenders.push_back(std::move(appender)); }
    size_t appender_count() const { return appenders.size(); }
    Appender* appender(size_t index) const { return appenders.at(index).get(); }
    void set_formatter(ref<Formatter> value) { formatter = std::move(value); }
    LogLevel log_level() const { return level; }
    void set_log_level(LogLevel value) { level = value; }

    static void static_initialization() {}
    static void static_shutdown() {}

private:
    LogLevel level;
    std::vector<ref<Appender>> appenders;
    ref<Formatter> formatter;
};

// Search path for relative file names.
class FileResolver : public Object {
public:
    bool contains(const std::filesystem::path& path) const;
    void append(const std::filesystem::path& path) { paths.push_back(path); }
    // The first existing file among the search folders, or the path as given.
    std::filesystem::path resolve(const std::filesystem::path& path) const;

private:
    std::vector<std::filesystem::path> paths;
};

// Per-thread state: the logger and file resolver the engine uses on this thread.
class Thread {
public:
    static Thread* thread();  // the calling thread's object
    Logger* logger() const { return logger_.get(); }
    void set_logger(ref<Logger> value) { logger_ = std::move(value); }
    FileResolver* file_resolver() const { return resolver.get(); }
    void set_file_resolver(ref<FileResolver> value) { resolver = std::move(value); }

    // Threads a render uses (process-wide); 0 means all hardware threads.
    static void set_thread_count(uint32_t count);
    static uint32_t thread_count();

    static void static_initialization() {}
    static void static_shutdown() {}

private:
    ref<Logger> logger_;
    ref<FileResolver> resolver;
};

// Logs through the calling thread's logger (nothing when it has none); an Error throws.
void Log(LogLevel level, const std::string& message);

// ---------------------------------------------------------------------------------------------
// Bitmaps

class Bitmap : public Object {
public:
    // RGBAW: sums and weight. RGBAWGuides, the raw film: RGBAW followed by the sums of the
    // denoiser's guides per sample: albedo (3), normal (3) and squared luminance (1).
    enum class PixelFormat { RGB = 3, RGBA = 4, RGBAW = 5, RGBAWGuides = 12 };
    enum class ComponentFormat { Float32 };
    enum class AlphaTransform { None };

    Bitmap(PixelFormat format, size_t width, size_t height);  // zero-filled
    Bitmap(const Bitmap& other) = default;

    PixelFormat pixel_format() const { return format; }
    size_t channel_count() const { return size_t(format); }
    size_t width() const { return width_; }
    size_t height() const { return height_; }
    float* data() { return values.data(); }
    const float* data() const { return values.data(); }
    size_t buffer_size() const { return values.size() * sizeof(float); }

    // Adds another bitmap of the same shape value by value.
    void accumulate(const Bitmap& other);
    // RGBA Float32 without gamma: a raw film bitmap is divided by its weight (0 where it is 0).
    bool is_raw() const {
        return format == PixelFormat::RGBAW || format == PixelFormat::RGBAWGuides;
    }
    ref<Bitmap> convert(PixelFormat format, ComponentFormat component, bool srgbGamma,
                        AlphaTransform alpha) const;

    // Reads PNG, JPEG, HDR (and what else stb reads) or OpenEXR into linear RGB; 8-bit images are
    // decoded from sRGB unless raw is set.
    static ref<Bitmap> read(const std::filesystem::path& path, bool raw = false);

    static void static_initialization() {}
    static void static_shutdown() {}

private:
    PixelFormat format;
    size_t width_, height_;
    std::vector<float> values;
};

// Start-up and shutdown of the process-wide parts (no-ops kept for symmetry with the back-end).
struct Jit {
    static void static_initialization() {}
    static void static_shutdown() {}
};
struct Profiler {
    static void static_initialization() {}
    static void static_shutdown() {}
};
void color_management_static_initialization(bool cuda, bool llvm);
void color_management_static_shutdown();
void librender_nop();

}  // namespace pathtracer
