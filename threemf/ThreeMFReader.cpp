#include "threemf/ThreeMFReader.h"

#include <expat.h>
#include <fast_float/fast_float.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "base/StringUtils.h"
#include "threemf/ThreeMFPackageNames.h"
#include "threemf/ThreeMFWriter.h"

// Older versions expand the entities a part declares without bound before any handler can stop
// them.
static_assert(XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 4),
              "the 3MF package reader needs expat 2.4 or later");

namespace ThreeMF {

namespace {

// Progress shares: unzipping and parsing the model part, then reading the other entries through.
constexpr double ModelPartEnd = 0.9;
constexpr double EntriesEnd = 0.99;

// Unpacked bytes handed on at a time: large enough that the parser rarely sees a token cut in two
// (it scans such a token again when the rest arrives), small enough to keep the memory low and
// to ask the progress callback often.
constexpr std::size_t ChunkBytes = std::size_t{1} << 20;

[[noreturn]] void invalid(const std::string& message) {
    throw Error(ErrorCode::InvalidModel, message);
}

// Text of the package (part names, attribute values) as a message quotes it: in quotes, cut short.
std::string quotedExcerpt(std::string_view text) { return "\"" + Base::Excerpt(text) + "\""; }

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

// An amount of bytes as a message gives it: in MiB when it is a whole number of them.
std::string byteAmount(std::uint64_t bytes) {
    return bytes % (1 << 20) ? std::to_string(bytes) + " bytes"
                             : std::to_string(bytes >> 20) + " MiB";
}

// kind: "a part" or "a model part", whose bound is named.
Error partTooLarge(const std::string& name, zip_uint64_t size, std::uint64_t bound,
                   const char* kind) {
    return Error(ErrorCode::NotAPackage, "The part " + quotedExcerpt(name) + " unpacks to " +
                                             byteAmount(size) + ", more than the " +
                                             byteAmount(bound) + " " + kind + " may hold");
}

// An entry of the package directory.
struct Entry {
    zip_uint64_t index = 0;
    std::string name;
    zip_uint64_t size = 0;  // the unpacked size the directory announces
};

// The directory, checked before anything is unpacked: the number of entries and names that differ
// only in case (part names do not depend on case, so two such names would let readers that look
// names up differently read different parts). The sizes the entries announce are checked once the
// model part is known (checkAnnouncedSizes); what the entries really unpack to is checked against
// these sizes when they are read.
std::vector<Entry> readDirectory(zip_t* archive) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || static_cast<zip_uint64_t>(count) > MaxPackageEntries)
        throw Error(ErrorCode::NotAPackage, "The package has " + std::to_string(count) +
                                                " entries, more than the " +
                                                std::to_string(MaxPackageEntries) + " allowed");
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    std::unordered_set<std::string> lowercaseNames;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
            !(stat.valid & ZIP_STAT_SIZE))
            throw Error(ErrorCode::NotAPackage,
                        "The package directory is damaged: " + std::string(zip_strerror(archive)));
        std::string lowercase = stat.name;
        std::transform(lowercase.begin(), lowercase.end(), lowercase.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (!lowercaseNames.insert(std::move(lowercase)).second)
            throw Error(ErrorCode::NotAPackage, "The package holds the part " +
                                                    quotedExcerpt(stat.name) +
                                                    " twice (part names do not depend on case)");
        entries.push_back(Entry{index, stat.name, stat.size});
    }
    return entries;
}

// The sizes the directory announces, checked before the model part is unpacked: the model part's
// against its bound, every other part's against MaxPartBytes and theirs together against
// MaxPackageBytes.
void checkAnnouncedSizes(const std::vector<Entry>& entries, const Entry& modelPart,
                         std::uint64_t maxModelPartBytes) {
    if (modelPart.size > maxModelPartBytes)
        throw partTooLarge(modelPart.name, modelPart.size, maxModelPartBytes, "a model part");
    zip_uint64_t announced = 0;
    for (const Entry& entry : entries) {
        if (entry.index == modelPart.index) continue;
        if (entry.size > MaxPartBytes)
            throw partTooLarge(entry.name, entry.size, MaxPartBytes, "a part");
        announced += entry.size;
        if (announced > MaxPackageBytes)
            throw Error(ErrorCode::NotAPackage, "The package unpacks to more than " +
                                                    std::to_string(MaxPackageBytes >> 30) +
                                                    " GiB besides its model part");
    }
}

// The entry of a part, found by its exact name or else whatever its case.
const Entry& findPart(zip_t* archive, const std::vector<Entry>& entries, const std::string& name) {
    zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
    if (index < 0) index = zip_name_locate(archive, name.c_str(), ZIP_FL_NOCASE);
    if (index < 0 || static_cast<zip_uint64_t>(index) >= entries.size())
        throw Error(ErrorCode::NoModel, "The package has no part " + quotedExcerpt(name));
    return entries[static_cast<std::size_t>(index)];
}

// Reads an entry through in chunks handed to consume, and fails on a damaged one: data that does
// not unpack, a checksum that does not match (compared when the end of the entry is read), or
// data longer or shorter than the size the directory announces. Nothing beyond the announced
// size is unpacked, so the directory bounds what an entry can cost. progress gets the share read.
void readEntry(zip_t* archive, const Entry& entry,
               const std::function<void(const char*, std::size_t)>& consume,
               const std::function<void(double)>& progress) {
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive, entry.index, 0),
                                                           zip_fclose);
    if (!file)
        throw Error(ErrorCode::NotAPackage, "Cannot read the part " + quotedExcerpt(entry.name) +
                                                ": " + zip_strerror(archive));
    // Small entries (most of a package with many) get a small buffer.
    const std::size_t bufferBytes = static_cast<std::size_t>(
        std::clamp<zip_uint64_t>(entry.size, zip_uint64_t{1} << 12, ChunkBytes));
    std::unique_ptr<char[]> buffer(new char[bufferBytes]);
    zip_uint64_t done = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), buffer.get(), bufferBytes);
        if (got < 0)
            throw Error(ErrorCode::NotAPackage,
                        "The part " + quotedExcerpt(entry.name) +
                            " is damaged: " + zip_file_strerror(file.get()));
        if (got == 0) break;
        done += static_cast<zip_uint64_t>(got);
        if (done > entry.size)
            throw Error(ErrorCode::NotAPackage, "The part " + quotedExcerpt(entry.name) +
                                                    " is damaged: it unpacks to more than the " +
                                                    std::to_string(entry.size) +
                                                    " bytes the package directory announces");
        consume(buffer.get(), static_cast<std::size_t>(got));
        progress(entry.size ? double(done) / double(entry.size) : 1.0);
    }
    if (done != entry.size)
        throw Error(ErrorCode::NotAPackage,
                    "The part " + quotedExcerpt(entry.name) + " is damaged: it unpacks to " +
                        std::to_string(done) + " bytes, not the " + std::to_string(entry.size) +
                        " bytes the package directory announces");
}

// ---- Streaming XML: parts are parsed while they are unpacked, and only what a handler keeps
// stays in memory.

// The memory of one XML parser: its buffer (the longest element start tag it has to see whole),
// the open elements and the names it knows, bounded by the reader's bound (MaxParserBytes unless
// set). The parser's allocation functions take no context, so the budget of the parser being
// created or fed on this thread is found through a thread-local pointer; each block records its
// budget for the release.
struct ParserMemory {
    std::size_t limit = MaxParserBytes;
    std::size_t used = 0;
    bool exceeded = false;
};
thread_local ParserMemory* currentParserMemory = nullptr;

struct BlockHeader {
    std::size_t size;
    ParserMemory* memory;
};
constexpr std::size_t BlockHeaderBytes = alignof(std::max_align_t) > sizeof(BlockHeader)
                                             ? alignof(std::max_align_t)
                                             : sizeof(BlockHeader);

bool chargeParser(ParserMemory* memory, std::size_t released, std::size_t size) {
    if (!memory) return true;
    if (size > memory->limit || memory->used - released > memory->limit - size) {
        memory->exceeded = true;
        return false;
    }
    memory->used = memory->used - released + size;
    return true;
}

void* parserMalloc(std::size_t size) {
    ParserMemory* memory = currentParserMemory;
    if (!chargeParser(memory, 0, size)) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(BlockHeaderBytes + size));
    if (!block) {
        if (memory) memory->used -= size;
        return nullptr;
    }
    const BlockHeader header{size, memory};
    std::memcpy(block, &header, sizeof header);
    return block + BlockHeaderBytes;
}

void parserFree(void* pointer) {
    if (!pointer) return;
    auto* block = static_cast<unsigned char*>(pointer) - BlockHeaderBytes;
    BlockHeader header;
    std::memcpy(&header, block, sizeof header);
    if (header.memory) header.memory->used -= header.size;
    std::free(block);
}

void* parserRealloc(void* pointer, std::size_t size) {
    if (!pointer) return parserMalloc(size);
    auto* block = static_cast<unsigned char*>(pointer) - BlockHeaderBytes;
    BlockHeader header;
    std::memcpy(&header, block, sizeof header);
    if (!chargeParser(header.memory, header.size, size)) return nullptr;
    auto* grown = static_cast<unsigned char*>(std::realloc(block, BlockHeaderBytes + size));
    if (!grown) {
        if (header.memory) header.memory->used = header.memory->used - size + header.size;
        return nullptr;
    }
    header.size = size;
    std::memcpy(grown, &header, sizeof header);
    return grown + BlockHeaderBytes;
}

std::string_view localName(std::string_view qualified) {
    auto colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::string_view prefixOf(std::string_view qualified) {
    auto colon = qualified.find(':');
    return colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
}

// The namespace prefixes declared by the open elements that are handed on.
class NamespaceScope {
public:
    void Open(const XML_Char** attributes) {
        std::vector<std::string> declared;
        for (const XML_Char** attribute = attributes; *attribute; attribute += 2) {
            std::string_view name = attribute[0];
            std::string prefix;
            if (name == "xmlns")
                prefix.clear();
            else if (name.substr(0, 6) == "xmlns:")
                prefix = name.substr(6);
            else
                continue;
            bindings_[prefix].emplace_back(attribute[1]);
            declared.push_back(std::move(prefix));
        }
        declared_.push_back(std::move(declared));
    }

    void Close() {
        for (const std::string& prefix : declared_.back()) {
            auto found = bindings_.find(prefix);
            found->second.pop_back();
            if (found->second.empty()) bindings_.erase(found);
        }
        declared_.pop_back();
    }

    // The namespace URI bound to a prefix (empty prefix: the default namespace, empty when none is
    // declared), or null when the prefix is not declared.
    const std::string* Resolve(std::string_view prefix) const {
        static const std::string none;
        static const std::string xml = "http://www.w3.org/XML/1998/namespace";
        if (prefix == "xml") return &xml;
        auto found = bindings_.find(std::string(prefix));
        if (found != bindings_.end()) return &found->second.back();
        return prefix.empty() ? &none : nullptr;
    }

private:
    std::unordered_map<std::string, std::vector<std::string>> bindings_;
    std::vector<std::vector<std::string>> declared_;
};

// An element start as a handler sees it.
struct XmlElement {
    std::string_view qualifiedName;
    std::string_view localName;
    const std::string* nameSpace;  // null when its prefix is not declared
    const XML_Char** attributes;   // name and value pairs, ending with null
    const NamespaceScope& scope;

    // The value of the attribute with this (qualified) name, empty when it has none.
    const char* Attribute(std::string_view name) const {
        for (const XML_Char** attribute = attributes; *attribute; attribute += 2)
            if (name == attribute[0]) return attribute[1];
        return "";
    }
    bool Is(std::string_view nameSpaceUri, std::string_view local) const {
        return nameSpace && *nameSpace == nameSpaceUri && localName == local;
    }
};

class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    // Returns false to pass over the element's content: its children and text reach no handler,
    // and it gets no EndElement.
    virtual bool StartElement(const XmlElement& element) = 0;
    virtual void EndElement() {}
    // Text (and CDATA) directly inside an element whose start returned true, possibly in pieces.
    virtual void Text(std::string_view) {}
};

// Parses one part fed in chunks and hands its elements to a handler. Elements the handler passes
// over are only counted, so whatever they hold costs no memory beyond the parser's own bound.
class XmlStream {
public:
    XmlStream(XmlHandler& handler, std::string_view partName, std::uint64_t maxParserBytes)
        : handler_(handler), partName_(quotedExcerpt(partName)) {
        memory_.limit = static_cast<std::size_t>(maxParserBytes);
        static const XML_Memory_Handling_Suite suite{parserMalloc, parserRealloc, parserFree};
        MemoryScope scope(memory_);
        // Parts are UTF-8 whatever their declaration says.
        parser_ = XML_ParserCreate_MM("UTF-8", &suite, nullptr);
        if (!parser_) throw std::bad_alloc();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, onStart, onEnd);
        XML_SetCharacterDataHandler(parser_, onText);
        XML_SetEntityDeclHandler(parser_, onEntityDeclaration);
    }
    ~XmlStream() {
        MemoryScope scope(memory_);
        XML_ParserFree(parser_);
    }
    XmlStream(const XmlStream&) = delete;
    XmlStream& operator=(const XmlStream&) = delete;

    void Feed(const char* data, std::size_t size) { parse(data, size, false); }
    void Finish() { parse(nullptr, 0, true); }

private:
    class MemoryScope {
    public:
        explicit MemoryScope(ParserMemory& memory) : previous_(currentParserMemory) {
            currentParserMemory = &memory;
        }
        ~MemoryScope() { currentParserMemory = previous_; }

    private:
        ParserMemory* previous_;
    };

    void parse(const char* data, std::size_t size, bool last) {
        MemoryScope scope(memory_);
        if (XML_Parse(parser_, data, static_cast<int>(size), last ? XML_TRUE : XML_FALSE) ==
            XML_STATUS_OK) {
            if (last && failure_) std::rethrow_exception(failure_);
            return;
        }
        if (stopped_) std::rethrow_exception(failure_);
        const XML_Error code = XML_GetErrorCode(parser_);
        const std::string where = " at line " + std::to_string(XML_GetCurrentLineNumber(parser_)) +
                                  ", column " + std::to_string(XML_GetCurrentColumnNumber(parser_));
        if (code == XML_ERROR_NO_MEMORY) {
            if (memory_.exceeded)
                throw Error(ErrorCode::OutOfMemory,
                            "The part " + partName_ + " needs more than the " +
                                byteAmount(memory_.limit) + " its parsing may take" + where +
                                ": an element, name or attribute that long, or elements nested "
                                "that deep");
            throw Error(ErrorCode::OutOfMemory,
                        "There is not enough memory to parse the part " + partName_);
        }
        invalid("The part " + partName_ + " is not well-formed XML: " + XML_ErrorString(code) +
                where);
    }

    // A handler's failure. Running out of memory and an abort stop the parser at once; for a part
    // that breaks the rules of the model, the rest is still parsed (and handed to no one), so
    // that a part that is not even well-formed says so.
    void fail() {
        try {
            throw;
        } catch (const Error& error) {
            failure_ = std::current_exception();
            if (error.Code() != ErrorCode::Aborted && error.Code() != ErrorCode::OutOfMemory)
                return;
        } catch (...) {
            failure_ = std::current_exception();
        }
        stopped_ = true;
        XML_StopParser(parser_, XML_FALSE);
    }

    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
        auto& self = *static_cast<XmlStream*>(data);
        if (self.failure_) return;
        if (self.skipDepth_ > 0) {
            ++self.skipDepth_;
            return;
        }
        try {
            self.scope_.Open(attributes);
            const std::string_view qualified = name;
            const XmlElement element{qualified, localName(qualified),
                                     self.scope_.Resolve(prefixOf(qualified)), attributes,
                                     self.scope_};
            if (!self.handler_.StartElement(element)) {
                self.scope_.Close();
                self.skipDepth_ = 1;
            }
        } catch (...) {
            self.fail();
        }
    }

    static void XMLCALL onEnd(void* data, const XML_Char*) {
        auto& self = *static_cast<XmlStream*>(data);
        if (self.failure_) return;
        if (self.skipDepth_ > 0) {
            --self.skipDepth_;
            return;
        }
        try {
            self.handler_.EndElement();
            self.scope_.Close();
        } catch (...) {
            self.fail();
        }
    }

    static void XMLCALL onText(void* data, const XML_Char* text, int length) {
        auto& self = *static_cast<XmlStream*>(data);
        if (self.failure_ || self.skipDepth_ > 0) return;
        try {
            self.handler_.Text(std::string_view(text, static_cast<std::size_t>(length)));
        } catch (...) {
            self.fail();
        }
    }

    // Entities declared by the part itself could expand to any size; a 3MF part has no use for
    // them. The parser stops at the declaration, before anything could refer to it.
    static void XMLCALL onEntityDeclaration(void* data, const XML_Char* name, int, const XML_Char*,
                                            int, const XML_Char*, const XML_Char*, const XML_Char*,
                                            const XML_Char*) {
        auto& self = *static_cast<XmlStream*>(data);
        if (self.stopped_) return;
        try {
            self.failure_ = std::make_exception_ptr(
                Error(ErrorCode::InvalidModel, "The part " + self.partName_ +
                                                   " declares the entity " + quotedExcerpt(name) +
                                                   "; entity declarations are not allowed"));
        } catch (...) {
            self.failure_ = std::current_exception();
        }
        self.stopped_ = true;
        XML_StopParser(self.parser_, XML_FALSE);
    }

    XmlHandler& handler_;
    std::string partName_;
    ParserMemory memory_;
    XML_Parser parser_ = nullptr;
    NamespaceScope scope_;
    std::uint64_t skipDepth_ = 0;
    std::exception_ptr failure_;
    bool stopped_ = false;
};

// Reads a part and parses it as it is unpacked. A part that is damaged reports that rather than
// what its damaged bytes look like, so its parsing failures wait until it is read through; running
// out of memory and an abort stop at once.
void parsePart(zip_t* archive, const Entry& entry, XmlHandler& handler,
               std::uint64_t maxParserBytes, const std::function<void(double)>& progress) {
    XmlStream stream(handler, entry.name, maxParserBytes);
    std::exception_ptr parseFailure;
    const auto keepParseFailure = [&](const Error& error) {
        if (error.Code() == ErrorCode::Aborted || error.Code() == ErrorCode::OutOfMemory) throw;
        parseFailure = std::current_exception();
    };
    readEntry(
        archive, entry,
        [&](const char* data, std::size_t size) {
            if (parseFailure) return;
            try {
                stream.Feed(data, size);
            } catch (const Error& error) {
                keepParseFailure(error);
            }
        },
        progress);
    if (!parseFailure) try {
            stream.Finish();
        } catch (const Error& error) {
            keepParseFailure(error);
        }
    if (parseFailure) std::rethrow_exception(parseFailure);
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

// The root relationships: the one model to start from.
class RelationshipsParser final : public XmlHandler {
public:
    explicit RelationshipsParser(zip_t* archive) : archive_(archive) {}

    bool StartElement(const XmlElement& element) override {
        if (!rootSeen_) {
            rootSeen_ = true;
            return true;
        }
        if (!done_ && element.localName == "Relationship") take(element);
        return false;
    }

    const std::string& Found() const { return found_; }

private:
    // A package has exactly one model to start from, and its name means the same to every
    // reader: one that names several, or whose name reads as another part's name before its
    // escapes are decoded, would let readers that resolve it differently read different parts.
    void take(const XmlElement& relationship) {
        if (std::string_view(relationship.Attribute("Type")) != ModelRelationshipType) return;
        if (!found_.empty())
            throw Error(ErrorCode::NoModel,
                        "The package names more than one 3D model to start from");
        std::string written = relationship.Attribute("Target");
        while (!written.empty() && written.front() == '/') written.erase(written.begin());
        std::string target = percentDecoded(written);
        while (!target.empty() && target.front() == '/') target.erase(target.begin());
        if (target.empty()) {
            done_ = true;
            return;
        }
        // Part names are looked up as C strings: a NUL would cut the name there, and the part
        // read would not be the one the target names.
        if (target.find('\0') != std::string::npos)
            throw Error(ErrorCode::NoModel, "The 3D model relationship's target " +
                                                quotedExcerpt(written) +
                                                " holds an escaped NUL byte (%00), which no part "
                                                "name may hold");
        if (written != target && zip_name_locate(archive_, written.c_str(), ZIP_FL_NOCASE) >= 0)
            throw Error(ErrorCode::NoModel, "The 3D model relationship's target " +
                                                quotedExcerpt(written) +
                                                " names two parts of the package");
        found_ = std::move(target);
    }

    zip_t* archive_;
    bool rootSeen_ = false;
    bool done_ = false;
    std::string found_;
};

std::string rootModelPartName(zip_t* archive, const std::vector<Entry>& entries,
                              std::uint64_t maxParserBytes, ReadProgress& reporter) {
    const Entry& entry = findPart(archive, entries, std::string(RootRelationshipsPartName));
    if (entry.size > MaxPartBytes)
        throw partTooLarge(entry.name, entry.size, MaxPartBytes, "a part");
    RelationshipsParser relationships(archive);
    parsePart(archive, entry, relationships, maxParserBytes,
              [&](double) { reporter.Report(-1, ProgressIdentifier::Reading); });
    if (relationships.Found().empty())
        throw Error(ErrorCode::NoModel, "The package has no 3D model relationship");
    return relationships.Found();
}

// A production-extension "path" attribute: the object lives in another model part.
bool referencesOtherPart(const XmlElement& element) {
    for (const XML_Char** attribute = element.attributes; *attribute; attribute += 2) {
        const std::string_view name = attribute[0];
        if (localName(name) == "path" && !prefixOf(name).empty()) return true;
    }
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
                invalid("The transform of " + where + " is not 12 numbers: " + quotedExcerpt(text));
            position = end;
        }
    if (!trimmed(text.substr(position)).empty())
        invalid("The transform of " + where + " is not 12 numbers: " + quotedExcerpt(text));
    return transform;
}

// Builds the model from the elements of the model part as they come. Only what the model holds
// is kept: extension content, unknown elements and everything inside them are passed over. What
// the model keeps is counted against MaxModelBytes (and its metadata text against
// MaxMetadataBytes) while it grows.
class ModelParser final : public XmlHandler {
public:
    ModelParser(Model& model, std::vector<Warning>& warnings,
                std::optional<std::string>& unknownUnit, const ReadBounds& bounds)
        : model_(model),
          warnings_(warnings),
          unknownUnit_(unknownUnit),
          maxModelBytes_(bounds.modelBytes),
          maxMetadataBytes_(bounds.metadataBytes) {}

    bool StartElement(const XmlElement& element) override {
        if (open_.empty()) {
            if (!element.Is(CoreNamespace, "model"))
                invalid("The model part does not hold a 3MF model");
            readUnit(element.Attribute("unit"));
            if (std::string_view required = element.Attribute("requiredextensions");
                !trimmed(required).empty())
                warn(ErrorCode::InvalidModel, "The model requires the extensions " +
                                                  quotedExcerpt(required) +
                                                  "; their content is ignored");
            open_.push_back(Context::Model);
            return true;
        }
        const auto core = [&](std::string_view local) { return element.Is(CoreNamespace, local); };
        switch (open_.back()) {
            case Context::Model:
                if (core("metadata")) return beginMetadata(element, Context::ModelMetadata);
                // The first list of resources and the first build count; others are passed over.
                if (core("resources") && !resourcesSeen_) {
                    resourcesSeen_ = true;
                    return open(Context::Resources);
                }
                if (core("build") && !buildSeen_) {
                    buildSeen_ = true;
                    return open(Context::Build);
                }
                return false;
            case Context::Resources:
                if (core("object")) {
                    beginObject(element);
                    return open(Context::Object);
                }
                return false;
            case Context::Object:
                if (core("mesh") || core("components")) {
                    const bool mesh = core("mesh");
                    // An object is one mesh or one list of components. Readers that take every
                    // mesh and component list of an object would otherwise build what this
                    // reader never checked (a cycle through the components of a mesh object, a
                    // second list of triangles).
                    if (object_.mesh || object_.components)
                        invalid("Object " + std::to_string(object_.id) +
                                (object_.mesh != mesh ? " has both a mesh and components"
                                 : mesh               ? " has more than one mesh"
                                                      : " has more than one list of components"));
                    (mesh ? object_.mesh : object_.components) = true;
                    return open(mesh ? Context::Mesh : Context::Components);
                }
                if (core("metadatagroup") && !object_.metadataGroup) {
                    object_.metadataGroup = true;
                    return open(Context::MetadataGroup);
                }
                return false;
            case Context::Mesh:
                if (core("vertices") || core("triangles")) {
                    bool& seen = core("vertices") ? object_.vertexList : object_.triangleList;
                    if (seen)
                        invalid("The mesh of " + object_.where +
                                " has more than one list of vertices or triangles");
                    seen = true;
                    return open(core("vertices") ? Context::Vertices : Context::Triangles);
                }
                return false;
            case Context::Vertices:
                if (core("vertex")) readVertex(element);
                return false;
            case Context::Triangles:
                if (core("triangle")) readTriangle(element);
                return false;
            case Context::Components:
                if (core("component")) readComponent(element);
                return false;
            case Context::MetadataGroup:
                if (core("metadata")) return beginMetadata(element, Context::ObjectMetadata);
                return false;
            case Context::Build:
                if (core("item")) readBuildItem(element);
                return false;
            case Context::ModelMetadata:
            case Context::ObjectMetadata:
                return false;
        }
        return false;
    }

    void EndElement() override {
        const Context context = open_.back();
        open_.pop_back();
        if (context == Context::ModelMetadata) endMetadata(model_.Metadata());
        if (context == Context::ObjectMetadata) endMetadata(object_.metadata);
        if (context == Context::Object) endObject();
    }

    void Text(std::string_view text) override {
        if (open_.back() != Context::ModelMetadata && open_.back() != Context::ObjectMetadata)
            return;
        if (!metadata_.keep) return;
        metadataBytes_ += text.size();
        if (metadataBytes_ > maxMetadataBytes_)
            throw Error(ErrorCode::OutOfMemory,
                        "The model's metadata hold more than the " + byteAmount(maxMetadataBytes_) +
                            " of text a model may have (metadata " +
                            quotedExcerpt(metadata_.qualified) + " among them)");
        charge(text.size());
        metadata_.value += text;
    }

    // After the whole part: components and build items checked, the build added to the model.
    void Finish() {
        countWarningsLeftOut();
        checkComponents();
        for (const BuildItem& item : buildItems_) {
            if (!model_.FindObject(item.objectId))
                invalid("A build item references the missing object " +
                        std::to_string(item.objectId));
            model_.AddBuildItemById(item.objectId, item.transform);
        }
        buildItems_ = {};
    }

private:
    enum class Context : unsigned char {
        Model,
        ModelMetadata,
        Resources,
        Object,
        Mesh,
        Vertices,
        Triangles,
        Components,
        MetadataGroup,
        ObjectMetadata,
        Build,
    };

    // The object being read: it is added to the model whole when its element ends.
    struct PendingObject {
        std::uint32_t id = 0;
        std::string where;
        std::string name;
        bool mesh = false, components = false, metadataGroup = false;
        bool vertexList = false, triangleList = false;
        std::vector<Vertex> vertices;
        std::vector<Triangle> triangles;
        std::vector<Component> componentList;
        MetadataGroup metadata;
    };

    struct PendingMetadata {
        bool keep = false;
        std::string qualified, nameSpace, name, type;
        bool preserve = false;
        std::string value;
    };

    bool open(Context context) {
        open_.push_back(context);
        return true;
    }

    // Keeps a warning while there is room for it; those beyond are only counted.
    void warn(ErrorCode code, std::string text) {
        if (warnings_.size() >= MaxWarnings || text.size() > MaxWarningBytes - warningBytes_) {
            ++warningsLeftOut_;
            return;
        }
        charge(sizeof(Warning) + text.size());
        warningBytes_ += text.size();
        warnings_.push_back(Warning{static_cast<int>(code), std::move(text)});
    }

    void countWarningsLeftOut() {
        if (warningsLeftOut_ == 0) return;
        warnings_.push_back(
            Warning{static_cast<int>(ErrorCode::InvalidModel),
                    "... and " + std::to_string(warningsLeftOut_) + " more warnings"});
        warningsLeftOut_ = 0;
    }

    // Counts memory the model keeps, and refuses a model beyond its bound.
    void charge(std::uint64_t bytes) {
        kept_ += bytes;
        if (kept_ > maxModelBytes_)
            throw Error(ErrorCode::OutOfMemory,
                        "The model needs more than the " + byteAmount(maxModelBytes_) +
                            " of memory a model may take (" + std::to_string(objectCount_) +
                            " objects, " + std::to_string(vertexCount_) + " vertices, " +
                            std::to_string(triangleCount_) + " triangles, " +
                            std::to_string(componentCount_) + " components, " +
                            std::to_string(buildItems_.size()) + " build items and " +
                            std::to_string(metadataCount_) + " metadata entries so far)");
    }

    template <class T>
    void append(std::vector<T>& list, const T& value) {
        const std::size_t capacity = list.capacity();
        list.push_back(value);
        if (list.capacity() != capacity) charge((list.capacity() - capacity) * sizeof(T));
    }

    void readUnit(std::string_view unit) {
        if (unit.empty()) return;  // millimetre, the default
        for (Unit candidate : {Unit::Micron, Unit::Millimeter, Unit::Centimeter, Unit::Inch,
                               Unit::Foot, Unit::Meter})
            if (UnitName(candidate) == unit) {
                model_.SetUnit(candidate);
                return;
            }
        unknownUnit_ = Base::Excerpt(unit);
        warn(ErrorCode::InvalidModel,
             "Unknown unit " + quotedExcerpt(unit) + "; millimetre is assumed");
    }

    bool beginMetadata(const XmlElement& element, Context context) {
        metadata_ = PendingMetadata{};
        const std::string_view qualified = element.Attribute("name");
        const std::string_view prefix = prefixOf(qualified);
        const std::string_view name = localName(qualified);
        const std::string* nameSpace = prefix.empty() ? nullptr : element.scope.Resolve(prefix);
        if (!prefix.empty() && !nameSpace)
            warn(ErrorCode::InvalidModel, "Metadata " + quotedExcerpt(qualified) +
                                              " uses an undeclared namespace prefix; ignored");
        else if (name.empty())
            warn(ErrorCode::InvalidModel, "Metadata without a name; ignored");
        else
            metadata_ = PendingMetadata{true,
                                        std::string(qualified),
                                        nameSpace ? *nameSpace : std::string(),
                                        std::string(name),
                                        element.Attribute("type"),
                                        false,
                                        {}};
        const std::string_view preserve = element.Attribute("preserve");
        metadata_.preserve = preserve == "1" || preserve == "true";
        return open(context);
    }

    void endMetadata(MetadataGroup& group) {
        if (!metadata_.keep) return;
        if (group.FindMetadata(metadata_.nameSpace, metadata_.name)) {
            warn(ErrorCode::InvalidModel, "Metadata " + quotedExcerpt(metadata_.qualified) +
                                              " appears twice; the first is kept");
            return;
        }
        ++metadataCount_;
        charge(MetadataEntryMemoryBytes + metadata_.nameSpace.size() + metadata_.name.size() +
               metadata_.type.size());
        group.AddMetadata(metadata_.nameSpace, metadata_.name, metadata_.value,
                          metadata_.type.empty() ? "xs:string" : metadata_.type,
                          metadata_.preserve);
        metadata_ = PendingMetadata{};
    }

    std::uint32_t objectIdOf(const XmlElement& element, const char* attribute,
                             const std::string& where) {
        std::uint32_t id = 0;
        if (!parseUnsigned(element.Attribute(attribute), id) || id == 0)
            invalid(where + " has no valid " + attribute + ": " +
                    quotedExcerpt(element.Attribute(attribute)));
        return id;
    }

    void beginObject(const XmlElement& element) {
        const std::uint32_t id = objectIdOf(element, "id", "An object");
        if (model_.FindObject(id))
            invalid("The resource id " + std::to_string(id) + " is used twice");
        object_ = PendingObject{};
        object_.id = id;
        object_.where = "object " + std::to_string(id);
        object_.name = element.Attribute("name");
        ++objectCount_;
        charge(ObjectMemoryBytes + object_.name.size());
    }

    void endObject() {
        const std::string& where = object_.where;
        if (object_.mesh) {
            const std::size_t vertexCount = object_.vertices.size();
            for (std::size_t index = 0; index < object_.triangles.size(); ++index)
                for (std::uint32_t corner : object_.triangles[index].indices)
                    if (corner >= vertexCount)
                        invalid("Triangle " + std::to_string(index) + " of " + where +
                                " references vertex " + std::to_string(corner) +
                                ", but the mesh has " + std::to_string(vertexCount) + " vertices");
            auto mesh = model_.AddMeshObjectWithId(object_.id);
            mesh->SetGeometry(std::move(object_.vertices), std::move(object_.triangles));
            mesh->SetName(std::move(object_.name));
            mesh->Metadata() = std::move(object_.metadata);
        } else if (object_.components) {
            auto components = model_.AddComponentsObjectWithId(object_.id);
            for (const Component& component : object_.componentList)
                model_.AddComponentById(*components, component.objectId, component.transform);
            components->SetName(std::move(object_.name));
            components->Metadata() = std::move(object_.metadata);
        } else {
            invalid("Object " + std::to_string(object_.id) + " has neither a mesh nor components");
        }
        object_ = PendingObject{};
    }

    void readVertex(const XmlElement& element) {
        Vertex vertex;
        if (!parseFloat(element.Attribute("x"), vertex.x) ||
            !parseFloat(element.Attribute("y"), vertex.y) ||
            !parseFloat(element.Attribute("z"), vertex.z))
            invalid("Vertex " + std::to_string(object_.vertices.size()) + " of " + object_.where +
                    " does not have three valid coordinates");
        if (object_.vertices.size() == MaxVertexCount)
            invalid("The mesh of " + object_.where + " has too many vertices");
        ++vertexCount_;
        append(object_.vertices, vertex);
    }

    void readTriangle(const XmlElement& element) {
        Triangle triangle;
        static const char* const corners[3] = {"v1", "v2", "v3"};
        for (int corner = 0; corner < 3; ++corner)
            if (!parseUnsigned(element.Attribute(corners[corner]), triangle.indices[corner]))
                invalid("Triangle " + std::to_string(object_.triangles.size()) + " of " +
                        object_.where + " does not have three valid vertex indices");
        ++triangleCount_;
        append(object_.triangles, triangle);
    }

    void readComponent(const XmlElement& element) {
        const std::string where = "a component of " + object_.where;
        if (referencesOtherPart(element))
            invalid("A component of " + object_.where +
                    " references another model part, which is not supported");
        const std::uint32_t target =
            objectIdOf(element, "objectid", "A component of " + object_.where);
        const char* transform = element.Attribute("transform");
        ++componentCount_;
        append(object_.componentList,
               Component{target,
                         *transform ? parseTransform(transform, where) : Transform::Identity()});
    }

    void readBuildItem(const XmlElement& element) {
        if (referencesOtherPart(element))
            invalid("A build item references another model part, which is not supported");
        const std::uint32_t id = objectIdOf(element, "objectid", "A build item");
        const char* transform = element.Attribute("transform");
        append(buildItems_, BuildItem{id, *transform ? parseTransform(transform, "a build item")
                                                     : Transform::Identity()});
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

    Model& model_;
    std::vector<Warning>& warnings_;
    std::optional<std::string>& unknownUnit_;
    const std::uint64_t maxModelBytes_;
    const std::uint64_t maxMetadataBytes_;
    std::vector<Context> open_;
    bool resourcesSeen_ = false, buildSeen_ = false;
    PendingObject object_;
    PendingMetadata metadata_;
    std::vector<BuildItem> buildItems_;
    std::uint64_t kept_ = 0, metadataBytes_ = 0;
    std::size_t warningBytes_ = 0;
    std::uint64_t warningsLeftOut_ = 0;
    std::uint64_t objectCount_ = 0, vertexCount_ = 0, triangleCount_ = 0, componentCount_ = 0,
                  metadataCount_ = 0;
};

void readPackage(Model& model, Archive archive, ReadProgress& reporter,
                 std::vector<Warning>& warnings, std::optional<std::string>& unknownUnit,
                 const ReadBounds& bounds) {
    const std::vector<Entry> entries = readDirectory(archive.get());
    const zip_uint64_t relationshipsIndex =
        findPart(archive.get(), entries, std::string(RootRelationshipsPartName)).index;
    const std::string modelPartName =
        rootModelPartName(archive.get(), entries, bounds.parserBytes, reporter);
    const Entry& modelPart = findPart(archive.get(), entries, modelPartName);
    checkAnnouncedSizes(entries, modelPart, bounds.modelPartBytes);
    ModelParser parser(model, warnings, unknownUnit, bounds);
    parsePart(archive.get(), modelPart, parser, bounds.parserBytes, [&](double share) {
        reporter.Report(ModelPartEnd * share, ProgressIdentifier::Parsing);
    });
    parser.Finish();
    // Every other entry is read through once, so that a damaged one fails the package instead of
    // whatever reads it later.
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const Entry& entry = entries[index];
        if (entry.index == modelPart.index || entry.index == relationshipsIndex) continue;
        readEntry(
            archive.get(), entry, [](const char*, std::size_t) {},
            [&](double) {
                reporter.Report(ModelPartEnd + (EntriesEnd - ModelPartEnd) * double(index) /
                                                   double(entries.size()),
                                ProgressIdentifier::Reading);
            });
    }
    archive.reset();
    reporter.Report(1.0, ProgressIdentifier::Done);
}

// Runs a read; memory the machine does not have is reported as such.
template <class Read>
void guardMemory(Read&& read) {
    try {
        read();
    } catch (const std::bad_alloc&) {
        throw Error(ErrorCode::OutOfMemory, "There is not enough memory to read the package");
    }
}

// The capacity a vector reaches when n elements are appended one by one to an empty one, as the
// parser appends them: full, it grows to twice its size, starting at one.
std::uint64_t grownCapacity(std::uint64_t n) {
    std::uint64_t capacity = 0;
    while (capacity < n) capacity += std::max<std::uint64_t>(capacity, 1);
    return capacity;
}

// Texts are charged as read back: as the writer writes them (ToValidUtf8), unescaped.
std::uint64_t writtenSize(std::string_view text) { return Base::ToValidUtf8(text).size(); }

std::uint64_t metadataReadMemoryBytes(const MetadataGroup& group) {
    std::uint64_t bytes = 0;
    for (const Metadata& entry : group.Entries())
        bytes += MetadataEntryMemoryBytes + writtenSize(entry.nameSpace) + writtenSize(entry.name) +
                 writtenSize(entry.type) + writtenSize(entry.value);
    return bytes;
}

}  // namespace

// Mirrors what ModelParser charges, element by element.
std::uint64_t ModelReadMemoryBytes(const Model& model) {
    std::uint64_t bytes = MaxWarningsMemoryBytes + metadataReadMemoryBytes(model.Metadata()) +
                          grownCapacity(model.BuildItems().size()) * sizeof(BuildItem);
    for (const auto& object : model.Objects()) {
        bytes += ObjectMemoryBytes + writtenSize(object->Name()) +
                 metadataReadMemoryBytes(object->Metadata());
        if (object->Kind() == ObjectKind::Mesh) {
            const auto& mesh = static_cast<const MeshObject&>(*object);
            bytes += grownCapacity(mesh.VertexCount()) * sizeof(Vertex) +
                     grownCapacity(mesh.TriangleCount()) * sizeof(Triangle);
        } else {
            const auto& components = static_cast<const ComponentsObject&>(*object);
            bytes += grownCapacity(components.ComponentCount()) * sizeof(Component);
        }
    }
    return bytes;
}

// The parser holds the start tag it reads whole, in a buffer it grows by doubling while the tag
// arrives in unpacked pieces (holding the old buffer and the new one while it copies), besides
// the piece and the text it keeps before the tag; then it copies the attribute values, in blocks
// it grows by doubling as well. Every attribute costs its place in the parser's lists, and every
// attribute name it has seen stays known. What a parser takes for a document of short elements
// is its base.
std::uint64_t ModelParseMemoryBytes(const Model& model) {
    constexpr std::uint64_t BaseBytes = 64 << 10;
    constexpr std::uint64_t KeptTextBytes = 1024;
    constexpr std::uint64_t AttributeBytes = 128;
    // The fixed names of attributes the writer uses.
    constexpr std::uint64_t FixedAttributeNames = 16;
    const auto tagBytes = [&](std::uint64_t bytes, std::uint64_t attributes) {
        return 4 * bytes + attributes * AttributeBytes;
    };
    std::uint64_t longest = tagBytes(3 * MaxBytesPerModelVertex, 3);
    std::uint64_t mostAttributes = 3;
    Writer::MeasureStartTags(model, [&](std::uint64_t bytes, std::uint64_t attributes) {
        longest = std::max(longest, tagBytes(bytes, attributes));
        mostAttributes = std::max(mostAttributes, attributes);
    });
    return BaseBytes + 3 * (ChunkBytes + KeptTextBytes) + longest +
           (FixedAttributeNames + mostAttributes) * AttributeBytes;
}

std::uint64_t ModelMetadataTextBytes(const Model& model) {
    const auto text = [](const MetadataGroup& group) {
        std::uint64_t bytes = 0;
        for (const Metadata& entry : group.Entries()) bytes += writtenSize(entry.value);
        return bytes;
    };
    std::uint64_t bytes = text(model.Metadata());
    for (const auto& object : model.Objects()) bytes += text(object->Metadata());
    return bytes;
}

std::optional<std::string> Reader::UnknownUnitWarning(const std::filesystem::path& path) const {
    if (!unknownUnit_) return std::nullopt;
    return "The 3MF file \"" + path.string() + "\" gives its numbers in the unknown unit \"" +
           *unknownUnit_ + "\"; they are read as millimetres.";
}

void Reader::SetProgressCallback(ProgressCallback callback, void* userData) {
    callback_ = callback;
    userData_ = userData;
}

void Reader::ReadFromFile(Model& model, const std::filesystem::path& path) {
    warnings_.clear();
    unknownUnit_.reset();
    ReadProgress reporter(callback_, userData_);
    reporter.Report(0, ProgressIdentifier::Reading);
    guardMemory(
        [&] { readPackage(model, openArchive(path), reporter, warnings_, unknownUnit_, bounds_); });
}

void Reader::ReadFromBuffer(Model& model, const void* bytes, std::size_t size) {
    warnings_.clear();
    unknownUnit_.reset();
    ReadProgress reporter(callback_, userData_);
    reporter.Report(0, ProgressIdentifier::Reading);
    guardMemory([&] {
        readPackage(model, openArchive(bytes, size), reporter, warnings_, unknownUnit_, bounds_);
    });
}

}  // namespace ThreeMF
