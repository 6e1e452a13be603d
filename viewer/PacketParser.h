// Reading the viewer's IPC packets. Every byte comes from another process and is untrusted: the
// parser checks the envelope, that every name ends inside the packet and within its length cap,
// the channel count (1 to 4), the image size cap, and that every channel offset and stride stays
// inside the pixel payload.
// It never reads outside the bytes it is given; the pixel values are read in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Viewer {

// Packets longer than this close the connection before they are buffered.
constexpr uint32_t MaxPacketBytes = 1u << 30;
constexpr int32_t MaxImageSide = 16384;
// An image whose values would take more bytes than this is refused (nothing is allocated).
constexpr uint64_t MaxImageBytes = uint64_t(1) << 30;
// Length, type, grab-focus flag and at least the name's terminating 0 byte.
constexpr uint32_t MinPacketBytes = 7;
// Names are shown in a list and printed on every line: a path's length at most, and channel
// names much shorter. A longer name makes its packet malformed.
constexpr size_t MaxImageNameBytes = 4096;
constexpr size_t MaxChannelNameBytes = 256;

enum PacketType : uint8_t { CreateImageType = 4, UpdateImageType = 6 };

struct CreateImagePacket {
    bool grabFocus = false;
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<std::string> channels;
};

// Channel c of rectangle pixel p (row by row) is value offsets[c] + p * strides[c] of the
// little-endian floats at valueBytes, which point into the bytes given to ParsePacket (valid as
// long as those are).
struct UpdateImagePacket {
    bool grabFocus = false;
    std::string name;
    std::vector<std::string> channels;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<int64_t> offsets;
    std::vector<int64_t> strides;
    const char* valueBytes = nullptr;
    uint64_t valueCount = 0;
    float Value(uint64_t index) const;
};

struct ParsedPacket {
    enum class Kind { Create, Update, Skipped, Malformed };
    Kind kind = Kind::Malformed;
    uint8_t type = 0;
    uint32_t length = 0;
    std::string error;  // why a packet is malformed
    CreateImagePacket create;
    UpdateImagePacket update;
};

// The packet length announced by the first four bytes (at least 4 bytes must be given).
uint32_t AnnouncedLength(const char* data);
// Whether an announced length can be a packet at all; false closes the connection.
bool AcceptableLength(uint32_t length);

// The image name of a create or update packet of which the first size bytes have arrived: Whole
// once it is there, TooLong as soon as it runs past its cap (the packet is refused before the
// rest of it is read), NotYet before that and for other packet types.
enum class NameState { NotYet, Whole, TooLong };
NameState ArrivedName(const char* data, size_t size, std::string& name);

// One whole packet: size equals its announced length. Types other than 4 and 6 are skipped.
ParsedPacket ParsePacket(const char* data, size_t size);

}  // namespace Viewer
