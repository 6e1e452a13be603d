#include "threemf/ThreeMFReader.h"

#include <fast_float/fast_float.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "threemf/ThreeMFPackageNames.h"

namespace ThreeMF {

namespace {

// Progress shares: unzipping the model part, parsing its XML, building the model.
constexpr double UnzipEnd = 0.25;
constexpr double ParseEnd = 0.45;

[[noreturn]] void invalid(const std::string& message) {
    throw Error(ErrorCode::InvalidModel, message);
}

class ReadProgress {
public:
    ReadProgress(ProgressCallback callback, void* userData)
        : callback_(callback), userData_(userData) {}
    void Report(double progress, ProgressIdentifier identifier) {
        if (!callback_) return;
        bool abort = false;
        callback_(&abort, progress, identifier, userData_);
        if (abort) throw Error(ErrorCode::Aborted, "Reading was aborted");
    }

private:
    ProgressCallback callback_;
    void* userData_;
};

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// Archives are opened with their consistency checked: every entry's local header must agree with
// the directory, which readers that walk the local headers rely on.
Archive openArchive(const std::filesystem::path& path) {
    // Refused before it is opened: opening a named pipe waits for a writer that may never come.
    std::error_code statusError;
    const std::filesystem::file_status status = std::filesystem::status(path, statusError);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw Error(ErrorCode::NotAPackage, path.string() + " is not a regular file");
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) {
        if (error == ZIP_ER_NOZIP)
            throw Error(
                ErrorCode::NotAPackage,
                path.string() + " is not a 3MF package (not a zip archive, or a damaged one)");
        if (error == ZIP_ER_INCONS)
            throw Error(ErrorCode::NotAPackage,
                        path.string() +
                            " is not a 3MF package (a damaged zip archive whose "
                            "directory and entries disagree)");
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, error);
        std::string message = zip_error_strerror(&zipError);
        zip_error_fini(&zipError);
        throw Error(ErrorCode::NotAPackage, "Cannot open " + path.string() + ": " + message);
    }
    return Archive(archive);
}

Archive openArchive(const void* bytes, std::size_t size) {
    zip_error_t zipError;
    zip_error_init(&zipError);
    zip_source_t* source = zip_source_buffer_create(bytes, size, 0, &zipError);
    zip_t* archive =
        source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &zipError) : nullptr;
    if (!archive) {
        const int code = zip_error_code_zip(&zipError);
        std::string message = zip_error_strerror(&zipError);
        zip_error_fini(&zipError);
        if (source) zip_source_free(source);
        if (code == ZIP_ER_NOZIP)
            throw Error(ErrorCode::NotAPackage,
                        "The data is not a 3MF package (not a zip archive, or a damaged one)");
        if (code == ZIP_ER_INCONS)
            throw Error(ErrorCode::NotAPackage,
                        "The data is not a 3MF package (a damaged zip archive whose directory and "
                        "entries disagree)");
        throw Error(ErrorCode::NotAPackage, "Cannot open the package: " + message);
    }
    zip_error_fini(&zipError);
    return Archive(archive);
}

// Bytes of a part: a vector whose resize leaves new bytes uninitialised, since they are written
// by the unzipping at once.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* place) noexcept {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Arguments>
    void construct(U* place, Arguments&&... arguments) {
        ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
    }
};
using PartBytes = std::vector<char, UninitialisedAllocator<char>>;

Error partTooLarge(const std::string& name, zip_uint64_t size) {
    return Error(ErrorCode::NotAPackage, "The part \"" + name + "\" unpacks to " +
                                             std::to_string(size >> 20) + " MiB, more than the " +
                                             std::to_string(MaxPartBytes >> 20) +
                                             " MiB a part may hold");
}

// Reads one part; the buffer gets a terminating zero that is not counted in the size.
PartBytes readPart(zip_t* archive, const std::string& name, ReadProgress* reporter) {
    zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
    if (index < 0) index = zip_name_locate(archive, name.c_str(), ZIP_FL_NOCASE);
    if (index < 0) throw Error(ErrorCode::NoModel, "The package has no part \"" + name + "\"");
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
        !(stat.valid & ZIP_STAT_SIZE))
        throw Error(ErrorCode::NotAPackage,
                    "Cannot read \"" + name + "\": " + zip_strerror(archive));
    // Reading stops at the announced size, so refusing by it bounds what the part can claim.
    if (stat.size > MaxPartBytes) throw partTooLarge(name, stat.size);
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(
        zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0), zip_fclose);
    if (!file)
        throw Error(ErrorCode::NotAPackage,
                    "Cannot read \"" + name + "\": " + zip_strerror(archive));

    // The declared size comes from the file: beyond a first reservation the buffer grows with
    // the data actually read, so a false claim costs nothing.
    constexpr zip_uint64_t Chunk = 1 << 22;
    constexpr zip_uint64_t FirstReservation = zip_uint64_t{1} << 28;
    PartBytes data;
    data.reserve(static_cast<std::size_t>(std::min(stat.size, FirstReservation)) + 1);
    zip_uint64_t done = 0;
    while (done < stat.size) {
        const zip_uint64_t wanted = std::min(Chunk, stat.size - done);
        data.resize(static_cast<std::size_t>(done + wanted));
        zip_int64_t got = zip_fread(file.get(), data.data() + done, wanted);
        if (got < 0)
            throw Error(ErrorCode::NotAPackage,
                        "Cannot read \"" + name + "\": " + zip_file_strerror(file.get()));
        if (got == 0) break;
        done += static_cast<zip_uint64_t>(got);
        if (reporter)
            reporter->Report(UnzipEnd * double(done) / double(stat.size),
                             ProgressIdentifier::Reading);
    }
    if (done != stat.size)
        throw Error(ErrorCode::NotAPackage, "The part \"" + name + "\" is shorter than announced");
    // The checksum is compared when the end of the entry is read.
    char probe;
    const zip_int64_t beyond = zip_fread(file.get(), &probe, 1);
    if (beyond < 0)
        throw Error(ErrorCode::NotAPackage,
                    "The part \"" + name + "\" is damaged: " + zip_file_strerror(file.get()));
    if (beyond > 0)
        throw Error(ErrorCode::NotAPackage, "The part \"" + name + "\" is longer than announced");
    data.resize(done + 1);
    data[done] = '\0';
    return data;
}

// Every other entry of the package is read through once, so that a damaged one (a checksum that
// does not match, data that does not inflate, a size that is not what the directory says) fails
// the package instead of whatever reads it later.
void checkOtherEntries(zip_t* archive, const std::vector<std::string>& checkedParts) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || static_cast<zip_uint64_t>(count) > MaxPackageEntries)
        throw Error(ErrorCode::NotAPackage, "The package has " + std::to_string(count) +
                                                " entries, more than the " +
                                                std::to_string(MaxPackageEntries) + " allowed");
    const auto tooLarge = [] {
        return Error(ErrorCode::NotAPackage, "The package unpacks to more than " +
                                                 std::to_string(MaxPackageBytes >> 30) + " GiB");
    };
    // What the directory announces is refused before anything is unpacked; what the entries
    // really unpack to is counted while they are read, since the directory may understate it.
    // Part names are equivalent whatever their case, so two that differ only in case would let
    // readers that look names up differently read different parts.
    std::vector<std::string> names;
    std::unordered_set<std::string> lowercaseNames;
    zip_uint64_t announced = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
            throw Error(ErrorCode::NotAPackage,
                        "The package directory is damaged: " + std::string(zip_strerror(archive)));
        std::string lowercase = stat.name;
        std::transform(lowercase.begin(), lowercase.end(), lowercase.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (!lowercaseNames.insert(std::move(lowercase)).second)
            throw Error(ErrorCode::NotAPackage, "The package holds the part \"" +
                                                    std::string(stat.name) +
                                                    "\" twice (part names do not depend on case)");
        names.emplace_back(stat.name);
        if (!(stat.valid & ZIP_STAT_SIZE)) continue;
        if (stat.size > MaxPartBytes) throw partTooLarge(names.back(), stat.size);
        announced += stat.size;
        if (announced > MaxPackageBytes) throw tooLarge();
    }
    std::vector<char> buffer(1 << 16);
    zip_uint64_t total = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        const std::string& name = names[index];
        if (std::find(checkedParts.begin(), checkedParts.end(), name) != checkedParts.end())
            continue;
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive, index, 0),
                                                               zip_fclose);
        if (!file)
            throw Error(ErrorCode::NotAPackage,
                        "Cannot read the entry \"" + name + "\": " + zip_strerror(archive));
        for (zip_uint64_t part = 0;;) {
            const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
            if (got < 0)
                throw Error(ErrorCode::NotAPackage, "The entry \"" + name + "\" is damaged: " +
                                                        zip_file_strerror(file.get()));
            if (got == 0) break;
            part += static_cast<zip_uint64_t>(got);
            if (part > MaxPartBytes) throw partTooLarge(name, part);
            total += static_cast<zip_uint64_t>(got);
            if (total > MaxPackageBytes) throw tooLarge();
        }
    }
}

pugi::xml_document parseXml(PartBytes& data, const std::string& partName) {
    pugi::xml_document document;
    pugi::xml_parse_result result = document.load_buffer_inplace(
        data.data(), data.size() - 1, pugi::parse_default | pugi::parse_ws_pcdata_single,
        pugi::encoding_utf8);
    if (!result)
        invalid("The part \"" + partName + "\" is not well-formed XML: " + result.description() +
                " at offset " + std::to_string(result.offset));
    return document;
}

std::string_view localName(const char* qualified) {
    std::string_view name(qualified);
    auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view prefixOf(const char* qualified) {
    std::string_view name(qualified);
    auto colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

// The namespace URI bound to a prefix (empty prefix: the default namespace) at this node, or
// null when the prefix is not declared.
const char* namespaceOf(pugi::xml_node node, std::string_view prefix) {
    std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
    if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
    for (; node; node = node.parent())
        if (pugi::xml_attribute declaration = node.attribute(attribute.c_str()))
            return declaration.value();
    return prefix.empty() ? "" : nullptr;
}

std::string percentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            unsigned value = 0;
            auto result = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
            if (result.ec == std::errc() && result.ptr == text.data() + i + 3) {
                decoded += static_cast<char>(value);
                i += 2;
                continue;
            }
        }
        decoded += text[i];
    }
    return decoded;
}

std::string rootModelPartName(zip_t* archive) {
    PartBytes data = readPart(archive, std::string(RootRelationshipsPartName), nullptr);
    pugi::xml_document document = parseXml(data, std::string(RootRelationshipsPartName));
    pugi::xml_node relationships = document.document_element();
    // A package has exactly one model to start from, and its name means the same to every
    // reader: one that names several, or whose name reads as another part's name before its
    // escapes are decoded, would let readers that resolve it differently read different parts.
    std::string found;
    for (pugi::xml_node relationship : relationships.children()) {
        if (relationship.type() != pugi::node_element ||
            localName(relationship.name()) != "Relationship")
            continue;
        std::string_view type = relationship.attribute("Type").value();
        if (type != ModelRelationshipType) continue;
        if (!found.empty())
            throw Error(ErrorCode::NoModel,
                        "The package names more than one 3D model to start from");
        std::string written = relationship.attribute("Target").value();
        while (!written.empty() && written.front() == '/') written.erase(written.begin());
        std::string target = percentDecoded(written);
        while (!target.empty() && target.front() == '/') target.erase(target.begin());
        if (target.empty()) break;
        if (written != target && zip_name_locate(archive, written.c_str(), ZIP_FL_NOCASE) >= 0)
            throw Error(ErrorCode::NoModel, "The 3D model relationship's target \"" + written +
                                                "\" names two parts of the package");
        found = std::move(target);
    }
    if (found.empty()) throw Error(ErrorCode::NoModel, "The package has no 3D model relationship");
    return found;
}

// A production-extension "path" attribute: the object lives in another model part.
bool referencesOtherPart(pugi::xml_node element) {
    for (pugi::xml_attribute attribute : element.attributes())
        if (localName(attribute.name()) == "path" && !prefixOf(attribute.name()).empty())
            return true;
    return false;
}

std::string_view trimmed(std::string_view text) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// One finite xs:double-style number (an optional leading '+' allowed) filling the whole text.
bool parseFloat(std::string_view text, float& value) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    auto result = fast_float::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() &&
           std::isfinite(value);
}

bool parseUnsigned(std::string_view text, std::uint32_t& value) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

Transform parseTransform(std::string_view text, const std::string& where) {
    Transform transform;
    std::size_t position = 0;
    for (auto& row : transform.rows)
        for (float& entry : row) {
            while (position < text.size() && std::strchr(" \t\r\n", text[position])) ++position;
            std::size_t end = position;
            while (end < text.size() && !std::strchr(" \t\r\n", text[end])) ++end;
            if (!parseFloat(text.substr(position, end - position), entry))
                invalid("The transform of " + where + " is not 12 numbers: \"" + std::string(text) +
                        "\"");
            position = end;
        }
    if (!trimmed(text.substr(position)).empty())
        invalid("The transform of " + where + " is not 12 numbers: \"" + std::string(text) + "\"");
    return transform;
}

// An upper bound for the elements of a list, so that it is read into storage of the right size.
std::size_t childCount(pugi::xml_node list) {
    std::size_t count = 0;
    for (pugi::xml_node child = list.first_child(); child; child = child.next_sibling()) ++count;
    return count;
}

class ModelParser {
public:
    ModelParser(Model& model, std::vector<Warning>& warnings, ReadProgress& reporter)
        : model_(model), warnings_(warnings), reporter_(reporter) {}

    void Parse(pugi::xml_node root) {
        const char* rootNamespace = namespaceOf(root, prefixOf(root.name()));
        if (localName(root.name()) != "model" || !rootNamespace ||
            std::string_view(rootNamespace) != CoreNamespace)
            invalid("The model part does not hold a 3MF model");
        std::string_view prefix = prefixOf(root.name());
        corePrefix_ = prefix.empty() ? "" : std::string(prefix) + ":";
        names_ = {core("metadata"),     core("resources"), core("object"),    core("mesh"),
                  core("vertices"),     core("vertex"),    core("triangles"), core("triangle"),
                  core("components"),   core("component"), core("build"),     core("item"),
                  core("metadatagroup")};

        readUnit(root);
        if (std::string_view required = root.attribute("requiredextensions").value();
            !trimmed(required).empty())
            warn(ErrorCode::InvalidModel, "The model requires the extensions \"" +
                                              std::string(required) +
                                              "\"; their content is ignored");
        for (pugi::xml_node child : root.children(names_.metadata.c_str()))
            readMetadata(child, model_.Metadata());

        pugi::xml_node resources = root.child(names_.resources.c_str());
        std::size_t objectCount = 0;
        for (pugi::xml_node object : resources.children(names_.object.c_str())) {
            (void)object;
            ++objectCount;
        }
        std::size_t objectIndex = 0;
        for (pugi::xml_node object : resources.children(names_.object.c_str())) {
            readObject(object);
            ++objectIndex;
            reporter_.Report(
                ParseEnd + (0.99 - ParseEnd) * double(objectIndex) / double(objectCount),
                ProgressIdentifier::Parsing);
        }
        checkComponents();

        for (pugi::xml_node item : root.child(names_.build.c_str()).children(names_.item.c_str()))
            readBuildItem(item);
    }

private:
    struct Names {
        std::string metadata, resources, object, mesh, vertices, vertex, triangles, triangle,
            components, component, build, item, metadatagroup;
    };

    std::string core(const char* local) const { return corePrefix_ + local; }

    void warn(ErrorCode code, std::string text) {
        warnings_.push_back(Warning{static_cast<int>(code), std::move(text)});
    }

    void readUnit(pugi::xml_node root) {
        std::string_view unit = root.attribute("unit").value();
        if (unit.empty()) return;  // millimetre, the default
        for (Unit candidate : {Unit::Micron, Unit::Millimeter, Unit::Centimeter, Unit::Inch,
                               Unit::Foot, Unit::Meter})
            if (UnitName(candidate) == unit) {
                model_.SetUnit(candidate);
                return;
            }
        warn(ErrorCode::InvalidModel,
             "Unknown unit \"" + std::string(unit) + "\"; millimetre is assumed");
    }

    void readMetadata(pugi::xml_node element, MetadataGroup& group) {
        const char* qualified = element.attribute("name").value();
        std::string_view prefix = prefixOf(qualified);
        std::string_view name = localName(qualified);
        const char* nameSpace = prefix.empty() ? "" : namespaceOf(element, prefix);
        if (!nameSpace) {
            warn(ErrorCode::InvalidModel, "Metadata \"" + std::string(qualified) +
                                              "\" uses an undeclared namespace prefix; ignored");
            return;
        }
        if (name.empty()) {
            warn(ErrorCode::InvalidModel, "Metadata without a name; ignored");
            return;
        }
        std::string value;
        for (pugi::xml_node text : element.children())
            if (text.type() == pugi::node_pcdata || text.type() == pugi::node_cdata)
                value += text.value();
        std::string_view preserve = element.attribute("preserve").value();
        const char* type = element.attribute("type").value();
        if (group.FindMetadata(nameSpace, name)) {
            warn(ErrorCode::InvalidModel,
                 "Metadata \"" + std::string(qualified) + "\" appears twice; the first is kept");
            return;
        }
        group.AddMetadata(nameSpace, name, value, *type ? type : "xs:string",
                          preserve == "1" || preserve == "true");
    }

    std::uint32_t objectIdOf(pugi::xml_node element, const char* attribute,
                             const std::string& where) {
        std::uint32_t id = 0;
        if (!parseUnsigned(element.attribute(attribute).value(), id) || id == 0)
            invalid(where + " has no valid " + attribute + ": \"" +
                    element.attribute(attribute).value() + "\"");
        return id;
    }

    void readObject(pugi::xml_node element) {
        std::uint32_t id = objectIdOf(element, "id", "An object");
        if (model_.FindObject(id))
            invalid("The resource id " + std::to_string(id) + " is used twice");
        const std::string where = "object " + std::to_string(id);
        // An object is one mesh or one list of components. Readers that take every mesh and
        // component list of an object would otherwise build what this reader never checked
        // (a cycle through the components of a mesh object, a second list of triangles).
        const std::size_t meshes = countChildren(element, names_.mesh);
        const std::size_t componentLists = countChildren(element, names_.components);
        if (meshes + componentLists > 1)
            invalid("Object " + std::to_string(id) +
                    (meshes && componentLists ? " has both a mesh and components"
                     : meshes                 ? " has more than one mesh"
                                              : " has more than one list of components"));
        pugi::xml_node mesh = element.child(names_.mesh.c_str());
        pugi::xml_node components = element.child(names_.components.c_str());
        std::shared_ptr<Object> object;
        if (mesh) {
            auto meshObject = model_.AddMeshObjectWithId(id);
            readMesh(mesh, *meshObject, where);
            object = meshObject;
        } else if (components) {
            auto componentsObject = model_.AddComponentsObjectWithId(id);
            for (pugi::xml_node component : components.children(names_.component.c_str())) {
                if (referencesOtherPart(component))
                    invalid("A component of " + where +
                            " references another model part, which is not supported");
                std::uint32_t target = objectIdOf(component, "objectid", "A component of " + where);
                const char* transform = component.attribute("transform").value();
                model_.AddComponentById(*componentsObject, target,
                                        *transform
                                            ? parseTransform(transform, "a component of " + where)
                                            : Transform::Identity());
            }
            object = componentsObject;
        } else {
            invalid("Object " + std::to_string(id) + " has neither a mesh nor components");
        }
        object->SetName(element.attribute("name").value());
        for (pugi::xml_node metadata :
             element.child(names_.metadatagroup.c_str()).children(names_.metadata.c_str()))
            readMetadata(metadata, object->Metadata());
    }

    static std::size_t countChildren(pugi::xml_node element, const std::string& name) {
        std::size_t count = 0;
        for (pugi::xml_node child : element.children(name.c_str())) {
            (void)child;
            ++count;
        }
        return count;
    }

    void readMesh(pugi::xml_node mesh, MeshObject& object, const std::string& where) {
        if (countChildren(mesh, names_.vertices) > 1 || countChildren(mesh, names_.triangles) > 1)
            invalid("The mesh of " + where + " has more than one list of vertices or triangles");
        constexpr std::size_t CheckEvery = 1 << 16;
        std::vector<Vertex> vertices;
        vertices.reserve(childCount(mesh.child(names_.vertices.c_str())));
        std::size_t sinceCheck = 0;
        for (pugi::xml_node vertex =
                 mesh.child(names_.vertices.c_str()).child(names_.vertex.c_str());
             vertex; vertex = vertex.next_sibling(names_.vertex.c_str())) {
            Vertex v;
            if (!parseFloat(vertex.attribute("x").value(), v.x) ||
                !parseFloat(vertex.attribute("y").value(), v.y) ||
                !parseFloat(vertex.attribute("z").value(), v.z))
                invalid("Vertex " + std::to_string(vertices.size()) + " of " + where +
                        " does not have three valid coordinates");
            if (vertices.size() == MaxVertexCount)
                invalid("The mesh of " + where + " has too many vertices");
            vertices.push_back(v);
            if (++sinceCheck == CheckEvery) {
                sinceCheck = 0;
                reporter_.Report(-1, ProgressIdentifier::Parsing);
            }
        }
        std::vector<Triangle> triangles;
        triangles.reserve(childCount(mesh.child(names_.triangles.c_str())));
        for (pugi::xml_node triangle =
                 mesh.child(names_.triangles.c_str()).child(names_.triangle.c_str());
             triangle; triangle = triangle.next_sibling(names_.triangle.c_str())) {
            Triangle t;
            static const char* const corners[3] = {"v1", "v2", "v3"};
            for (int corner = 0; corner < 3; ++corner) {
                if (!parseUnsigned(triangle.attribute(corners[corner]).value(), t.indices[corner]))
                    invalid("Triangle " + std::to_string(triangles.size()) + " of " + where +
                            " does not have three valid vertex indices");
                if (t.indices[corner] >= vertices.size())
                    invalid("Triangle " + std::to_string(triangles.size()) + " of " + where +
                            " references vertex " + std::to_string(t.indices[corner]) +
                            ", but the mesh has " + std::to_string(vertices.size()) + " vertices");
            }
            triangles.push_back(t);
            if (++sinceCheck == CheckEvery) {
                sinceCheck = 0;
                reporter_.Report(-1, ProgressIdentifier::Parsing);
            }
        }
        object.SetGeometry(std::move(vertices), std::move(triangles));
    }

    // Every component must reference an existing object, and no components object may reach
    // itself through its components (walked without recursion: nesting may be deep).
    void checkComponents() {
        enum class State : unsigned char { Unvisited, Open, Done };
        std::unordered_map<std::uint32_t, State> states;
        for (const auto& object : model_.Objects()) {
            if (object->Kind() != ObjectKind::Components) continue;
            for (const Component& component :
                 static_cast<const ComponentsObject&>(*object).Components())
                if (!model_.FindObject(component.objectId))
                    invalid("A component of object " + std::to_string(object->ResourceId()) +
                            " references the missing object " + std::to_string(component.objectId));
        }
        for (const auto& start : model_.Objects()) {
            if (start->Kind() != ObjectKind::Components ||
                states[start->ResourceId()] == State::Done)
                continue;
            // Stack of (components object, index of the next component to follow).
            std::vector<std::pair<const ComponentsObject*, std::size_t>> stack;
            stack.emplace_back(static_cast<const ComponentsObject*>(start.get()), 0);
            states[start->ResourceId()] = State::Open;
            while (!stack.empty()) {
                auto& [object, next] = stack.back();
                if (next == object->ComponentCount()) {
                    states[object->ResourceId()] = State::Done;
                    stack.pop_back();
                    continue;
                }
                std::uint32_t childId = object->GetComponent(next++).objectId;
                auto child = model_.FindComponentsObject(childId);
                if (!child) continue;
                State& state = states[childId];
                if (state == State::Open)
                    invalid("Object " + std::to_string(childId) +
                            " contains itself through its components");
                if (state == State::Unvisited) {
                    state = State::Open;
                    stack.emplace_back(child.get(), 0);
                }
            }
        }
    }

    void readBuildItem(pugi::xml_node item) {
        if (referencesOtherPart(item))
            invalid("A build item references another model part, which is not supported");
        std::uint32_t id = objectIdOf(item, "objectid", "A build item");
        if (!model_.FindObject(id))
            invalid("A build item references the missing object " + std::to_string(id));
        const char* transform = item.attribute("transform").value();
        model_.AddBuildItemById(
            id, *transform ? parseTransform(transform, "a build item") : Transform::Identity());
    }

    Model& model_;
    std::vector<Warning>& warnings_;
    ReadProgress& reporter_;
    std::string corePrefix_;
    Names names_;
};

void readPackage(Model& model, Archive archive, ReadProgress& reporter,
                 std::vector<Warning>& warnings) {
    const std::string modelPart = rootModelPartName(archive.get());
    PartBytes data = readPart(archive.get(), modelPart, &reporter);
    checkOtherEntries(archive.get(), {std::string(RootRelationshipsPartName), modelPart});
    archive.reset();
    pugi::xml_document document = parseXml(data, modelPart);
    reporter.Report(ParseEnd, ProgressIdentifier::Parsing);
    ModelParser(model, warnings, reporter).Parse(document.document_element());
    reporter.Report(1.0, ProgressIdentifier::Done);
}

}  // namespace

void Reader::SetProgressCallback(ProgressCallback callback, void* userData) {
    callback_ = callback;
    userData_ = userData;
}

void Reader::ReadFromFile(Model& model, const std::filesystem::path& path) {
    warnings_.clear();
    ReadProgress reporter(callback_, userData_);
    reporter.Report(0, ProgressIdentifier::Reading);
    readPackage(model, openArchive(path), reporter, warnings_);
}

void Reader::ReadFromBuffer(Model& model, const void* bytes, std::size_t size) {
    warnings_.clear();
    ReadProgress reporter(callback_, userData_);
    reporter.Report(0, ProgressIdentifier::Reading);
    readPackage(model, openArchive(bytes, size), reporter, warnings_);
}

}  // namespace ThreeMF
