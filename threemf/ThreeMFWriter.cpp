/*
 * Writes a Model as a 3MF package. It builds the model part's XML in memory, checking object
 * references and the part bound as the text grows. It then adds that part, the content types and
 * the root relationships to a zip archive in a temporary file beside the target, compresses it,
 * flushes it to disk and renames it over the target. One callback gets progress: generating the
 * XML fills the first 0.4 of it and compression fills the rest, and an abort at either stage
 * throws Error(Aborted). Start tags come from shared functions, so MeasureStartTags measures
 * exactly what WriteToFile writes.
 */
#include "threemf/ThreeMFWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <unordered_set>
#include <utility>

#include "base/FolderWriteLock.h"
#include "base/StringUtils.h"
#include "base/SystemInfo.h"
#include "threemf/ThreeMFPackageNames.h"

namespace ThreeMF {

namespace {

// Share of the progress taken by generating the XML; compressing takes the rest.
constexpr double GenerateShare = 0.4;

// Builds one XML document by appending to text, which the caller moves out when done.
class XmlText {
public:
    // The whole document so far; its size is what checkPartSize compares against the bound.
    std::string text;

    void Raw(std::string_view part) { text.append(part); }

    // std::to_chars with no format writes the shortest text that reads back as the same float
    // (0.1f becomes "0.1"), and 32 bytes hold any such text. Infinity or NaN would give text that
    // is no number, so they stop the write.
    void Float(float value) {
        if (!std::isfinite(value))
            throw Error(ErrorCode::InvalidParam, "A number to be written is not finite");
        char buffer[32];
        auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
        text.append(buffer, result.ptr);
    }

    // 24 bytes hold the 20 digits of the largest 64-bit value.
    void Unsigned(std::uint64_t value) {
        char buffer[24];
        auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
        text.append(buffer, result.ptr);
    }

    // Escapes for both attribute values and element text. The text is made valid UTF-8 first:
    // whatever the model holds (a name in a single-byte code page, a character XML 1.0 cannot
    // hold at all), what is written is a document every reader accepts. Line breaks and tabs are
    // written as references so attribute-value normalisation does not turn them into blanks.
    void Escaped(std::string_view value) {
        // Working byte by byte is enough: every character replaced here is ASCII, and no byte of a
        // multi-byte UTF-8 sequence equals one of them. The apostrophe is left as it is because
        // every attribute is quoted with '"'.
        for (char c : Base::ToValidUtf8(value)) {
            switch (c) {
                case '&':
                    text += "&amp;";
                    break;
                case '<':
                    text += "&lt;";
                    break;
                case '>':
                    text += "&gt;";
                    break;
                case '"':
                    text += "&quot;";
                    break;
                case '\n':
                    text += "&#10;";
                    break;
                case '\r':
                    text += "&#13;";
                    break;
                case '\t':
                    text += "&#9;";
                    break;
                default:
                    text += c;
            }
        }
    }

    // Writes ` name="value"` with the value escaped; the name is written as given.
    void Attribute(std::string_view name, std::string_view value) {
        text += ' ';
        text.append(name);
        text += "=\"";
        Escaped(value);
        text += '"';
    }

    // Writes every value of every row in order, with single blanks between them and no blank at
    // either end.
    void TransformAttribute(const Transform& transform) {
        text += " transform=\"";
        bool first = true;
        for (const auto& row : transform.rows)
            for (float value : row) {
                if (!first) text += ' ';
                first = false;
                Float(value);
            }
        text += '"';
    }
};

// A prefix the model chose is written as an element name's first part: it must be a plain XML
// name, and names starting with "xml" are reserved.
bool isPrefixName(std::string_view prefix) {
    // Characters that may start a prefix: ASCII letters and '_'.
    const auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (prefix.empty() || !letter(prefix.front())) return false;
    for (char c : prefix)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
    // "| 0x20" lowers ASCII letters, so "xml", "XML" and "xMl1" are all refused; "xm" is too short
    // to be reserved.
    return !(prefix.size() >= 3 && (prefix[0] | 0x20) == 'x' && (prefix[1] | 0x20) == 'm' &&
             (prefix[2] | 0x20) == 'l');
}

// Prefix for every namespace that metadata use: the model's chosen one, or a generated one.
std::map<std::string, std::string> assignPrefixes(const Model& model) {
    // A std::map, so the namespaces appear on the model tag ordered by URI, and the same model
    // always gets the same text.
    std::map<std::string, std::string> prefixes;
    std::unordered_set<std::string> used;
    auto collect = [&](const MetadataGroup& group) {
        for (const Metadata& entry : group.Entries()) {
            // Metadata with no namespace needs no prefix, and a namespace already given a prefix
            // keeps the first one.
            if (entry.nameSpace.empty() || prefixes.count(entry.nameSpace)) continue;
            std::string prefix = model.NamespacePrefix(entry.nameSpace);
            // A chosen prefix that is not a valid name is dropped, and a generated one is used
            // instead.
            if (!isPrefixName(prefix)) prefix.clear();
            // Tries ns1, ns2, … until it finds an unused one. If an earlier namespace took ns1 and
            // a later one chose "ns1", the later one gets ns2.
            for (int n = 1; prefix.empty() || used.count(prefix); ++n)
                prefix = "ns" + std::to_string(n);
            used.insert(prefix);
            prefixes[entry.nameSpace] = prefix;
        }
    };
    // The model's metadata first, then each object's, in list order; the order fixes which
    // namespace a generated name goes to.
    collect(model.Metadata());
    for (const auto& object : model.Objects()) collect(object->Metadata());
    return prefixes;
}

// The start tags whose length depends on the model, each written by one function that both
// the part and its measurement (Writer::MeasureStartTags) use.
void writeModelStart(XmlText& xml, const Model& model,
                     const std::map<std::string, std::string>& prefixes) {
    xml.Raw("<model unit=\"");
    xml.Raw(UnitName(model.GetUnit()));
    // xml:lang uses the predefined xml prefix, so it needs no declaration.
    xml.Raw("\" xml:lang=\"en-US\"");
    xml.Attribute("xmlns", CoreNamespace);
    // One xmlns:prefix declaration per metadata namespace, so every prefixed metadata name
    // resolves.
    for (const auto& [uri, prefix] : prefixes) xml.Attribute("xmlns:" + prefix, uri);
    xml.Raw(">");
}

void writeMetadataStart(XmlText& xml, const Metadata& entry,
                        const std::map<std::string, std::string>& prefixes) {
    xml.Raw("<metadata name=\"");
    if (!entry.nameSpace.empty()) {
        // at() finds the entry because assignPrefixes walked the same metadata groups; a namespace
        // it had not seen would throw std::out_of_range.
        xml.Raw(prefixes.at(entry.nameSpace));
        xml.Raw(":");
    }
    xml.Escaped(entry.name);
    xml.Raw("\"");
    // preserve is written only when set, so a reader takes its absence as false.
    if (entry.preserve) xml.Raw(" preserve=\"1\"");
    if (!entry.type.empty()) xml.Attribute("type", entry.type);
    xml.Raw(">");
}

void writeObjectStart(XmlText& xml, const Object& object) {
    xml.Raw("<object id=\"");
    xml.Unsigned(object.ResourceId());
    xml.Raw("\" type=\"model\"");
    if (!object.Name().empty()) xml.Attribute("name", object.Name());
    xml.Raw(">");
}

// A component or build item, an empty element.
void writeReference(XmlText& xml, std::string_view element, std::uint32_t objectId,
                    const Transform& transform) {
    xml.Raw("<");
    xml.Raw(element);
    xml.Raw(" objectid=\"");
    xml.Unsigned(objectId);
    xml.Raw("\"");
    // An identity transform is left out, and a reader without one takes the identity.
    if (!transform.IsIdentity()) xml.TransformAttribute(transform);
    xml.Raw("/>");
}

// One metadata element on its own line; the indent depends on whether it sits under the model or
// in an object's metadatagroup.
void writeMetadata(XmlText& xml, const Metadata& entry,
                   const std::map<std::string, std::string>& prefixes, std::string_view indent) {
    xml.Raw(indent);
    writeMetadataStart(xml, entry, prefixes);
    xml.Escaped(entry.value);
    xml.Raw("</metadata>\n");
}

// Wraps the user callback. The same instance serves XML generation and libzip's compression
// callbacks.
class WriteProgress {
public:
    WriteProgress(ProgressCallback callback, void* userData)
        : callback_(callback), userData_(userData) {}

    // Returns false when the callback asks to stop.
    bool Report(double progress, ProgressIdentifier identifier) {
        // With no callback, writing never stops.
        if (!callback_) return true;
        bool abort = false;
        callback_(&abort, progress, identifier, userData_);
        return !abort;
    }
    void ReportOrThrow(double progress, ProgressIdentifier identifier) {
        if (!Report(progress, identifier)) throw Error(ErrorCode::Aborted, "Writing was aborted");
    }

private:
    ProgressCallback callback_;
    void* userData_;
};

// A components object may refer only to objects earlier in the list. Because an object's id is
// added only after its components are checked, an object naming itself or a later object (and so
// any cycle) is refused. A build item may refer to any object in the model.
void checkReferences(const Model& model) {
    std::unordered_set<std::uint32_t> defined;
    for (const auto& object : model.Objects()) {
        if (object->Kind() == ObjectKind::Components) {
            for (const Component& component :
                 static_cast<const ComponentsObject&>(*object).Components())
                if (!defined.count(component.objectId))
                    throw Error(ErrorCode::InvalidParam,
                                "Object " + std::to_string(object->ResourceId()) +
                                    " references object " + std::to_string(component.objectId) +
                                    ", which is not defined before it");
        }
        defined.insert(object->ResourceId());
    }
    for (const BuildItem& item : model.BuildItems())
        if (!defined.count(item.objectId))
            throw Error(ErrorCode::InvalidParam, "A build item references the missing object " +
                                                     std::to_string(item.objectId));
}

// A part beyond the bound could not be read again: the write stops as soon as the text passes
// it, before anything is written.
void checkPartSize(std::uint64_t size, std::uint64_t maxBytes) {
    // A size equal to the bound is accepted.
    if (size <= maxBytes) return;
    throw Error(ErrorCode::InvalidParam,
                "The model part would unpack to at least " +
                    Base::FormatMemorySizeBeyond(double(size), double(maxBytes)) +
                    ", more than the " + Base::FormatMemorySize(double(maxBytes)) +
                    " a model part may hold, so the package could not be read again; nothing "
                    "was written");
}

// Produces the whole model part. Every ReportEvery vertices or triangles it reports progress and
// checks the size, so an oversized model is refused soon after the text passes maxBytes.
std::string generateModelXml(const Model& model, WriteProgress* reporter, std::uint64_t maxBytes) {
    checkReferences(model);
    // Elements between two progress reports while vertices and triangles are written.
    constexpr std::size_t ReportEvery = 1 << 16;
    // Starting the total at 1 keeps the division in advance defined for a model with no meshes.
    std::size_t totalElements = 1, doneElements = 0;
    for (const auto& object : model.Objects())
        if (object->Kind() == ObjectKind::Mesh) {
            const auto& mesh = static_cast<const MeshObject&>(*object);
            totalElements += mesh.VertexCount() + mesh.TriangleCount();
        }
    XmlText xml;
    // Moves progress towards GenerateShare, so 0.4 is reached only when all elements are written;
    // the callback may abort here.
    auto advance = [&](std::size_t count) {
        checkPartSize(xml.text.size(), maxBytes);
        doneElements += count;
        if (reporter)
            reporter->ReportOrThrow(GenerateShare * double(doneElements) / double(totalElements),
                                    ProgressIdentifier::Writing);
    };

    // About 48 bytes per vertex or triangle, capped at the bound. ModelXml passes the largest
    // uint64, so there only the estimate applies.
    xml.text.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(4096 + std::uint64_t{totalElements} * 48, maxBytes)));
    xml.Raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    const auto prefixes = assignPrefixes(model);
    writeModelStart(xml, model, prefixes);
    xml.Raw("\n");
    for (const Metadata& entry : model.Metadata().Entries())
        writeMetadata(xml, entry, prefixes, "  ");

    xml.Raw("  <resources>\n");
    for (const auto& object : model.Objects()) {
        xml.Raw("    ");
        writeObjectStart(xml, *object);
        xml.Raw("\n");
        if (object->Metadata().Count() > 0) {
            xml.Raw("      <metadatagroup>\n");
            for (const Metadata& entry : object->Metadata().Entries())
                writeMetadata(xml, entry, prefixes, "        ");
            xml.Raw("      </metadatagroup>\n");
        }
        if (object->Kind() == ObjectKind::Mesh) {
            const auto& mesh = static_cast<const MeshObject&>(*object);
            xml.Raw("      <mesh>\n        <vertices>\n");
            std::size_t sinceReport = 0;
            for (const Vertex& vertex : mesh.Vertices()) {
                xml.Raw("          <vertex x=\"");
                xml.Float(vertex.x);
                xml.Raw("\" y=\"");
                xml.Float(vertex.y);
                xml.Raw("\" z=\"");
                xml.Float(vertex.z);
                xml.Raw("\"/>\n");
                // std::exchange passes the count and resets it to 0 in one step.
                if (++sinceReport == ReportEvery) advance(std::exchange(sinceReport, 0));
            }
            xml.Raw("        </vertices>\n        <triangles>\n");
            for (const Triangle& triangle : mesh.Triangles()) {
                xml.Raw("          <triangle v1=\"");
                xml.Unsigned(triangle.indices[0]);
                xml.Raw("\" v2=\"");
                xml.Unsigned(triangle.indices[1]);
                xml.Raw("\" v3=\"");
                xml.Unsigned(triangle.indices[2]);
                xml.Raw("\"/>\n");
                // sinceReport carries over from the vertices, so a report can count elements of
                // both lists.
                if (++sinceReport == ReportEvery) advance(std::exchange(sinceReport, 0));
            }
            xml.Raw("        </triangles>\n      </mesh>\n");
            // Counts the rest since the last report and checks the size once per mesh, even when
            // the rest is zero.
            advance(sinceReport);
        } else {
            const auto& components = static_cast<const ComponentsObject&>(*object);
            xml.Raw("      <components>\n");
            for (const Component& component : components.Components()) {
                xml.Raw("        ");
                writeReference(xml, "component", component.objectId, component.transform);
                xml.Raw("\n");
            }
            xml.Raw("      </components>\n");
        }
        xml.Raw("    </object>\n");
    }
    xml.Raw("  </resources>\n  <build>\n");
    for (const BuildItem& item : model.BuildItems()) {
        xml.Raw("    ");
        writeReference(xml, "item", item.objectId, item.transform);
        xml.Raw("\n");
    }
    xml.Raw("  </build>\n</model>\n");
    // Components and build items come after the last check inside the loop, so the finished text
    // is checked once more.
    checkPartSize(xml.text.size(), maxBytes);
    return std::move(xml.text);
}

// Maps the rels and model extensions to their content types; the model part's name ends in .model,
// so it gets the model type.
std::string contentTypesXml() {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
               "  <Default Extension=\"rels\" ContentType=\"") +
           std::string(RelationshipsContentType) +
           "\"/>\n"
           "  <Default Extension=\"model\" ContentType=\"" +
           std::string(ModelContentType) + "\"/>\n</Types>\n";
}

// The single root relationship that names the model part; readers find the model through it.
std::string rootRelationshipsXml() {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<Relationships "
               "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
               "  <Relationship Target=\"/") +
           std::string(ModelPartName) + "\" Id=\"rel0\" Type=\"" +
           std::string(ModelRelationshipType) + "\"/>\n</Relationships>\n";
}

// Gives the permission mask a new file gets, read from the "Umask:" line of /proc/self/status.
mode_t processUmask() {
    // umask() can only be read by changing it, which races with other threads; /proc has it.
    std::ifstream status("/proc/self/status");
    std::string line;
    // strtol in base 8 skips the blanks after the colon, so "Umask:\t0027" gives 027. Without
    // /proc or that line, the usual 022 is assumed.
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtol(line.c_str() + 6, nullptr, 8));
    return 022;
}

// A bare file name has no parent path, so the current folder is used.
std::filesystem::path folderOf(const std::filesystem::path& target) {
    return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

// An archive being written into a temporary file beside the target. While it exists the folder
// is locked for writing, so that a later save removes what a killed one left there and nothing
// else. The temporary's name is short whatever the target's, and so is the archive library's
// own temporary, which it names after the file it is given.
class PendingPackage {
public:
    // lock_ is built in the initialiser list, so the folder is locked before the temporary exists.
    PendingPackage(const std::filesystem::path& target, std::chrono::milliseconds lockWait)
        : target_(target), lock_(folderOf(target), lockWait) {
        // Private until it is complete; Commit gives it the target's mode.
        const int fd = lock_.CreateTemporary(temporary_, 0600);
        if (fd < 0) {
            // Clearing the name records that no temporary file exists.
            temporary_.clear();
            throw Error(ErrorCode::WriteFailed, "Cannot create a file in " +
                                                    folderOf(target).string() + ": " +
                                                    std::strerror(errno));
        }
        ::close(fd);
        // libzip opens the file by its name, so the descriptor was needed only to create the file.
        // ZIP_TRUNCATE makes libzip treat the empty file as a new archive.
        int error = 0;
        archive_ = zip_open(temporary_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!archive_) {
            zip_error_t zipError;
            zip_error_init_with_code(&zipError, error);
            std::string message = zip_error_strerror(&zipError);
            zip_error_fini(&zipError);
            // A throwing constructor runs no destructor of its own, so the temporary is removed
            // here. Members already built, lock_ among them, are still destroyed.
            std::filesystem::remove(temporary_);
            throw Error(ErrorCode::WriteFailed,
                        "Cannot write " + temporary_.string() + ": " + message);
        }
    }

    // Discarding writes nothing to the temporary, and removing it clears away a failed or aborted
    // write. After Commit the name is empty, so the renamed target is never removed.
    ~PendingPackage() {
        if (archive_) zip_discard(archive_);
        std::error_code ignored;
        if (!temporary_.empty()) std::filesystem::remove(temporary_, ignored);
    }

    zip_t* Archive() { return archive_; }

    // With a freep of 0, libzip does not own data and reads it only at zip_close; the caller keeps
    // the strings alive until then.
    void Add(const char* name, const std::string& data, int compressionLevel) {
        zip_source_t* source = zip_source_buffer(archive_, data.data(), data.size(), 0);
        if (!source) fail("Cannot add ");
        zip_int64_t index = zip_file_add(archive_, name, source, ZIP_FL_ENC_UTF_8);
        // libzip takes the source only when adding succeeds, so on failure it is freed here.
        if (index < 0) {
            zip_source_free(source);
            fail("Cannot add ");
        }
        // Deflate for every entry, at the level the caller gives.
        if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                     static_cast<zip_uint32_t>(compressionLevel)) != 0)
            fail("Cannot compress ");
    }

    // Compresses everything into the temporary file; nothing has touched the target yet.
    void Close(bool aborted) {
        // zip_close does the compressing and writing. On failure the handle stays open and the
        // destructor discards it.
        if (zip_close(archive_) != 0) {
            // Cancelling through onZipCancel shows up as ZIP_ER_CANCELLED; it becomes Aborted, not
            // a write failure.
            if (aborted || zip_error_code_zip(zip_get_error(archive_)) == ZIP_ER_CANCELLED)
                throw Error(ErrorCode::Aborted, "Writing was aborted");
            fail("Cannot write ");
        }
        // A successful zip_close has freed the handle, so it must not be discarded again.
        archive_ = nullptr;
    }

    // Replaces the target by the finished file, once that is on the disk: after a power cut the
    // name holds either the previous file or the whole new one.
    void Commit() {
        // Keeps the permission bits (07777) of the file being replaced. A new file gets 0666 less
        // the umask, e.g. 0644 with 022.
        struct stat existing {};
        mode_t mode = ::stat(target_.c_str(), &existing) == 0 ? (existing.st_mode & 07777)
                                                              : (0666 & ~processUmask());
        ::chmod(temporary_.c_str(), mode);
        // Flushing before the rename means the name never points at a file whose data is not yet
        // on disk.
        if (const int code = syncFile(temporary_); code != 0)
            throw Error(ErrorCode::WriteFailed,
                        "Cannot write " + target_.string() + ": " + std::strerror(code));
        std::error_code error;
        std::filesystem::rename(temporary_, target_, error);
        if (error)
            throw Error(ErrorCode::WriteFailed,
                        "Cannot replace " + target_.string() + ": " + error.message());
        // The temporary's name is gone after the rename; clearing it keeps the destructor from
        // removing anything.
        temporary_.clear();
        lock_.FlushAfterRename(target_);
    }

private:
    // Builds the message from libzip's last error on this archive.
    [[noreturn]] void fail(const std::string& what) {
        throw Error(ErrorCode::WriteFailed,
                    what + target_.string() + ": " + zip_strerror(archive_));
    }

    // Returns 0, or the errno from open or fsync.
    static int syncFile(const std::filesystem::path& path) {
        const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) return errno;
        const int code = ::fsync(file) == 0 ? 0 : errno;
        ::close(file);
        return code;
    }

    std::filesystem::path target_;
    Base::FolderWriteLock lock_;
    std::filesystem::path temporary_;
    zip_t* archive_ = nullptr;
};

// Shared by the two libzip callbacks through their state pointer. The progress callback sets
// aborted; the cancel callback and WriteToFile read it.
struct CompressionState {
    WriteProgress* reporter;
    bool aborted = false;
};

// Maps libzip's 0–1 onto the share after GenerateShare, scaled by 0.999 so compression never
// reports 1.0. For example, 0.5 gives 0.4 + 0.6 × 0.5 × 0.999 ≈ 0.6997. Only the Done report
// reaches 1.0.
void onZipProgress(zip_t*, double progress, void* state) {
    auto* compression = static_cast<CompressionState*>(state);
    // Once an abort is asked for, the user callback is not called again.
    if (compression->aborted) return;
    if (!compression->reporter->Report(GenerateShare + (1 - GenerateShare) * progress * 0.999,
                                       ProgressIdentifier::Compressing))
        compression->aborted = true;
}

// A nonzero return makes libzip cancel the close.
int onZipCancel(zip_t*, void* state) {
    return static_cast<CompressionState*>(state)->aborted ? 1 : 0;
}

}  // namespace

void Writer::SetProgressCallback(ProgressCallback callback, void* userData) {
    callback_ = callback;
    userData_ = userData;
}

// No progress reports and no size bound, but references are still checked.
std::string Writer::ModelXml(const Model& model) {
    return generateModelXml(model, nullptr, std::numeric_limits<std::uint64_t>::max());
}

// Calls measure once per start tag, in document order, with its length in bytes and its number of
// attributes. It covers the model tag, metadata, objects, components and build items; vertex and
// triangle tags are not passed.
void Writer::MeasureStartTags(
    const Model& model,
    const std::function<void(std::uint64_t bytes, std::uint64_t attributes)>& measure) {
    XmlText xml;
    // Escaped values hold no quote, so every '="' begins an attribute's value.
    const auto take = [&] {
        // Counts the attributes of the one tag just written: `<object id="3" type="model">` gives
        // 2.
        std::uint64_t attributes = 0;
        for (std::size_t at = xml.text.find("=\""); at != std::string::npos;
             at = xml.text.find("=\"", at + 2))
            ++attributes;
        measure(xml.text.size(), attributes);
        // Clearing after each tag makes every call measure a single tag.
        xml.text.clear();
    };
    const auto prefixes = assignPrefixes(model);
    writeModelStart(xml, model, prefixes);
    take();
    const auto metadata = [&](const MetadataGroup& group) {
        for (const Metadata& entry : group.Entries()) {
            writeMetadataStart(xml, entry, prefixes);
            take();
        }
    };
    metadata(model.Metadata());
    for (const auto& object : model.Objects()) {
        writeObjectStart(xml, *object);
        take();
        metadata(object->Metadata());
        // A mesh object has no start tag measured after its metadata.
        if (object->Kind() != ObjectKind::Components) continue;
        for (const Component& component :
             static_cast<const ComponentsObject&>(*object).Components()) {
            writeReference(xml, "component", component.objectId, component.transform);
            take();
        }
    }
    for (const BuildItem& item : model.BuildItems()) {
        writeReference(xml, "item", item.objectId, item.transform);
        take();
    }
}

void Writer::WriteToFile(const Model& model, const std::filesystem::path& path) {
    WriteProgress reporter(callback_, userData_);
    // Reports 0 first, so the callback can stop the write before any work.
    reporter.ReportOrThrow(0, ProgressIdentifier::Writing);
    // The texts must outlive the archive: libzip reads them only when it closes.
    const std::string modelXml = generateModelXml(model, &reporter, maxModelPartBytes_);
    const std::string contentTypes = contentTypesXml();
    const std::string relationships = rootRelationshipsXml();

    PendingPackage package(path, folderLockWait_);
    package.Add(ContentTypesPartName.data(), contentTypes, 6);
    package.Add(RootRelationshipsPartName.data(), relationships, 6);
    // A low level: the model part is large and compresses well even so.
    package.Add(ModelPartName.data(), modelXml, 2);

    // Holds a pointer to reporter, which outlives the archive's callbacks.
    CompressionState state{&reporter};
    // Without a user callback there is nothing to report or cancel, so libzip gets no callbacks.
    if (callback_) {
        // libzip calls back when progress has moved by 0.005 since the last call.
        zip_register_progress_callback_with_state(package.Archive(), 0.005, onZipProgress, nullptr,
                                                  &state);
        zip_register_cancel_callback_with_state(package.Archive(), onZipCancel, nullptr, &state);
    }
    package.Close(state.aborted);
    // An abort asked for after libzip's last cancel check lets zip_close succeed, so the flag is
    // checked again; the target stays untouched.
    if (state.aborted) throw Error(ErrorCode::Aborted, "Writing was aborted");
    // Done is reported before the rename. An abort here throws, and the temporary is removed with
    // the target left as it was.
    reporter.ReportOrThrow(1.0, ProgressIdentifier::Done);
    package.Commit();
}

}  // namespace ThreeMF
