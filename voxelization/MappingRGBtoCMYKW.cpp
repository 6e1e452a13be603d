/*
 * Loads a table that maps RGB samples to five-column mixture records, and looks colours up by
 * their nearest sample. TableInput reads the file in order: it inflates gzip or zlib data when the
 * first two bytes match either header, and otherwise reads raw bytes whose total size it can
 * report. readFromFile checks the 32-bit sample count and, for raw files, the exact file size
 * before allocating. It then reads the records in chunks and rejects trailing data and non-finite
 * values. The colour overload maps each table column to a material in the given list and places
 * the looked-up mixture at those materials' positions.
 */
#include "voxelization/MappingRGBtoCMYKW.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>

#include "base/Logger.h"
#include "base/RegularFile.h"
#include "base/StringUtils.h"

namespace Voxelization {

namespace {

const char* const CorruptTableText = "Required resource missing or installation is corrupted.";

constexpr std::size_t ColumnCount = 5;
constexpr std::size_t RecordBytes = ColumnCount * sizeof(double);
// 1 MiB: both the compressed-input buffer and the size of each chunk of records read into the
// table.
constexpr std::size_t InputBufferBytes = 1048576;

// The records are read straight into memory.
static_assert(sizeof(MappingRGBtoCMYKW::Record) == RecordBytes);
// Records and the sample count are copied byte for byte, so the file's values are taken as
// little-endian; other hosts are refused at compile time.
static_assert(std::endian::native == std::endian::little);

// Sequential reader of a table file: inflates gzip (also several concatenated members) and
// zlib data, and passes any other data through unchanged. Every failure throws.
class TableInput {
public:
    explicit TableInput(const std::string& path) {
        file.open(path, std::ios::binary);
        if (!file) throw std::runtime_error("cannot open " + path);
        unsigned char head[2] = {0, 0};
        file.read(reinterpret_cast<char*>(head), 2);
        const std::streamsize headBytes = file.gcount();
        CheckFile();
        // clear() drops the end-of-file flag a file shorter than two bytes leaves behind, so that
        // the seek back to the start succeeds.
        file.clear();
        file.seekg(0);
        // A valid uncompressed table never starts like either: its first two bytes hold a
        // sample count of at most 256.
        compressed = headBytes == 2 && (IsGzipHeader(head) || IsZlibHeader(head));
        if (compressed) {
            input.resize(InputBufferBytes);
            // A window of 15 plus 32 lets zlib detect gzip or zlib framing by itself.
            if (inflateInit2(&stream, 15 + 32) != Z_OK) throw std::runtime_error("inflateInit2");
            inflating = true;
        } else {
            file.seekg(0, std::ios::end);
            // Only the raw form knows its size up front; readFromFile compares it with the
            // expected size before allocating.
            rawSize = static_cast<std::uint64_t>(file.tellg());
            file.seekg(0);
            CheckFile();
        }
    }
    ~TableInput() {
        if (inflating) inflateEnd(&stream);
    }
    TableInput(const TableInput&) = delete;
    TableInput& operator=(const TableInput&) = delete;

    // The number of bytes the reader will deliver, when known without reading them.
    std::optional<std::uint64_t> KnownSize() const {
        return compressed ? std::nullopt : std::optional<std::uint64_t>(rawSize);
    }

    void ReadExactly(void* destination, std::size_t size) {
        // A short read means the data ended too early, in either form.
        if (Read(static_cast<unsigned char*>(destination), size) != size) {
            throw std::runtime_error("unexpected end of data");
        }
    }

    bool AtEnd() {
        // The probed byte is consumed and discarded, so this is only meaningful once no more data
        // is wanted.
        unsigned char probe;
        return Read(&probe, 1) == 0;
    }

private:
    static bool IsGzipHeader(const unsigned char* head) {
        return head[0] == 0x1f && head[1] == 0x8b;
    }
    // Deflate method, a window of at most 32 KiB and a header check that divides by 31.
    static bool IsZlibHeader(const unsigned char* head) {
        return (head[0] & 0x0f) == 8 && (head[0] >> 4) <= 7 && ((head[0] << 8) | head[1]) % 31 == 0;
    }

    void CheckFile() const {
        if (file.bad()) throw std::runtime_error("read error");
    }

    // Reads up to size bytes; fewer only at the end of the data.
    std::size_t Read(unsigned char* destination, std::size_t size) {
        if (!compressed) {
            file.read(reinterpret_cast<char*>(destination), static_cast<std::streamsize>(size));
            CheckFile();
            return static_cast<std::size_t>(file.gcount());
        }
        std::size_t delivered = 0;
        while (delivered < size) {
            if (memberEnded) {
                // Only another complete member may follow the one that ended.
                if (stream.avail_in == 0 && !FillInput()) break;
                // inflateReset starts the next member while keeping the buffered input that
                // followed the end of the previous one.
                if (inflateReset(&stream) != Z_OK) throw std::runtime_error("inflateReset");
                memberEnded = false;
            }
            if (stream.avail_in == 0 && !FillInput()) {
                throw std::runtime_error("compressed data ends early");
            }
            const std::size_t wanted =
                std::min<std::size_t>(size - delivered, std::numeric_limits<uInt>::max());
            stream.next_out = destination + delivered;
            stream.avail_out = static_cast<uInt>(wanted);
            const int result = inflate(&stream, Z_NO_FLUSH);
            delivered += wanted - stream.avail_out;
            if (result == Z_STREAM_END) {
                memberEnded = true;
            } else if (result != Z_OK && !(result == Z_BUF_ERROR && stream.avail_in == 0)) {
                throw std::runtime_error("corrupt compressed data");
            }
        }
        return delivered;
    }

    bool FillInput() {
        file.read(reinterpret_cast<char*>(input.data()),
                  static_cast<std::streamsize>(input.size()));
        CheckFile();
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(file.gcount());
        // False at the end of the file; gcount is at most 1 MiB, so it fits a uInt.
        return stream.avail_in > 0;
    }

    std::ifstream file;
    bool compressed = false;
    std::uint64_t rawSize = 0;
    std::vector<unsigned char> input;
    z_stream stream{};
    bool inflating = false;
    // Set from a member's end until the next member starts; while it is set, running out of input
    // is a normal end rather than a truncation.
    bool memberEnded = false;
};

}  // namespace

MappingRGBtoCMYKW::MappingRGBtoCMYKW(const std::vector<Materials::MaterialIdentifier>& identifiers,
                                     const std::string& path)
    : materialIdentifiers(identifiers) {
    try {
        readFromFile(path);
    } catch (...) {
        // Every failure, a missing file included, surfaces as this single message; the specific
        // reason is not kept.
        throw std::runtime_error(CorruptTableText);
    }
    BaseLogger.Log(Base::Logger::Severity::Debug,
                   Base::Format("Samples per Axis: %i", static_cast<int>(samplesPerAxis)),
                   std::string(), 0);
}

void MappingRGBtoCMYKW::readFromFile(const std::string& path) {
    Base::RefuseSpecialFile(path);
    TableInput input(path);
    std::array<unsigned char, 4> countBytes;
    input.ReadExactly(countBytes.data(), countBytes.size());
    std::int32_t count;
    // memcpy avoids an unaligned read; the value is taken in native order, which the static_assert
    // fixes as little-endian.
    std::memcpy(&count, countBytes.data(), sizeof(count));
    // The sample count, and the size of an uncompressed file, are checked before anything is
    // allocated: a damaged header must not make us reserve hundreds of megabytes.
    if (count < MinSamplesPerAxis || count > MaxSamplesPerAxis) {
        throw std::runtime_error("sample count out of range");
    }
    samplesPerAxis = static_cast<std::uint64_t>(count);
    const std::uint64_t records = gridElementsCount();
    if (const auto size = input.KnownSize();
        size && *size != countBytes.size() + gridBytesCount()) {
        throw std::runtime_error("file size does not match the sample count");
    }
    // Compressed data tells its length only by being read, so the table grows with the data
    // that actually arrives, a megabyte at a time.
    constexpr std::uint64_t ChunkRecords = InputBufferBytes / RecordBytes;
    grid.clear();
    // Reserved only for raw input, whose size has already been checked; compressed input grows
    // chunk by chunk instead.
    if (input.KnownSize()) grid.reserve(records);
    while (grid.size() < records) {
        const std::size_t start = grid.size();
        // The last chunk is just the remainder, so the table never exceeds samples³ records.
        const std::size_t chunk = std::min<std::uint64_t>(ChunkRecords, records - start);
        grid.resize(start + chunk);
        input.ReadExactly(grid.data() + start, chunk * RecordBytes);
    }
    if (!input.AtEnd()) throw std::runtime_error("data after the last record");
    // A record that is not a finite number would pass into every mixture made from it.
    for (const Record& record : grid) {
        if (!record.allFinite()) throw std::runtime_error("a record is not finite");
    }
}

std::uint64_t MappingRGBtoCMYKW::gridElementsCount() const {
    return samplesPerAxis * samplesPerAxis * samplesPerAxis;
}

std::uint64_t MappingRGBtoCMYKW::gridBytesCount() const {
    return gridElementsCount() * RecordBytes;
}

const MappingRGBtoCMYKW::Record& MappingRGBtoCMYKW::at(std::uint64_t i, std::uint64_t j,
                                                       std::uint64_t k) const {
    // Row-major with i slowest: (i, j, k) sits at (i·n + j)·n + k; with n = 33, (1, 2, 3) is at
    // (33 + 2)·33 + 3 = 1158.
    return grid[(i * samplesPerAxis + j) * samplesPerAxis + k];
}

MappingRGBtoCMYKW::Record MappingRGBtoCMYKW::getCmykwMixture(double r, double g, double b) const {
    // Each component picks the nearest of the samples spread evenly over [0, 1]: with 33 samples,
    // 0.5 gives round(16.0) = 16 and 0.52 gives round(16.64) = 17; values of 0 or below and NaN
    // give 0, and values of 1 or above give 32.
    const double last = static_cast<double>(samplesPerAxis - 1);
    const auto sample = [&](double component) -> std::uint64_t {
        if (!(component > 0.0)) return 0;  // also NaN
        if (component >= 1.0) return samplesPerAxis - 1;
        return static_cast<std::uint64_t>(std::round(last * component));
    };
    return at(sample(r), sample(g), sample(b));
}

Eigen::VectorXd MappingRGBtoCMYKW::getCmykwMixture(
    const Eigen::Vector3f& colour, const std::vector<Materials::Material>& materials) const {
    // Sized to the material list and zeroed; a material no column maps to keeps 0.
    Eigen::VectorXd result = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(materials.size()));

    std::array<std::optional<std::size_t>, ColumnCount> columnIndex;
    // Only the first five identifiers can name a column; if fewer are given, the later columns are
    // never read.
    const std::size_t columns = std::min(ColumnCount, materialIdentifiers.size());
    for (std::size_t column = 0; column < columns; ++column) {
        const auto& identifier = materialIdentifiers[column];
        // Manufacturer and name are both lowercased before the search.
        const std::pair<std::string, std::string> key{Base::Lowercase(identifier.manufacturer),
                                                      Base::Lowercase(identifier.name)};
        const auto found =
            Materials::FindMaterialByManufacturerAndName(materials.cbegin(), materials.cend(), key);
        // A column whose material is absent stays unmapped, so its share of the mixture is not
        // copied into the result.
        if (found == materials.cend()) {
            BaseLogger.Log(Base::Logger::Severity::Debug,
                           Base::Format("Material [%s: %s] not found in material config. Using "
                                        "AIR label as fallback.",
                                        identifier.manufacturer.c_str(), identifier.name.c_str()),
                           std::string(), 0);
        } else {
            columnIndex[column] = static_cast<std::size_t>(found - materials.cbegin());
        }
    }

    const Record mixture =
        getCmykwMixture(static_cast<double>(colour.x()), static_cast<double>(colour.y()),
                        static_cast<double>(colour.z()));
    // Each mapped column writes its value at its material's index; if two columns find the same
    // material, the later column's value is the one kept.
    for (std::size_t column = 0; column < columns; ++column) {
        if (columnIndex[column]) {
            result[static_cast<Eigen::Index>(*columnIndex[column])] =
                mixture[static_cast<Eigen::Index>(column)];
        }
    }
    return result;
}

}  // namespace Voxelization
