/*
 * Turns the bytes of one whole IPC packet into a ParsedPacket, and answers two early questions
 * about bytes still arriving: the announced length and whether the image name is complete. Every
 * read goes through Reader, which keeps a position and fails any read that would pass the given
 * size. ParsePacket checks the envelope and the name, then hands the same Reader to ParseCreate or
 * ParseUpdate, which continue where the name ended. Any failure returns the packet marked
 * Malformed with a reason, and a successful update keeps a pointer into the caller's bytes rather
 * than a copy of the values.
 */
#include "viewer/PacketParser.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/StringUtils.h"

namespace Viewer {

namespace {

// Sequential reads that stop at the end of the packet instead of running past it.
class Reader {
public:
    Reader(const char* data, size_t size) : data(data), size(size) {}

    bool Int32(int32_t& value) { return Read(&value, 4); }
    bool Int64(int64_t& value) { return Read(&value, 8); }
    bool Byte(uint8_t& value) { return Read(&value, 1); }
    // A 0-terminated string of at most maxLength bytes; tooLong tells a string that runs on past
    // its cap from one that is not terminated inside the packet.
    bool String(std::string& text, size_t maxLength, bool& tooLong) {
        // Searching one byte beyond the cap lets a name of exactly maxLength bytes find its
        // terminator: with cap 256 and 1000 bytes left, 257 bytes are searched and a 0 at index
        // 256 still succeeds.
        const size_t searched = std::min(size - position, maxLength + 1);
        const void* end = std::memchr(data + position, '\0', searched);
        // Too long only when the whole capped window was present and held no 0; with 100 bytes
        // left and no 0 the window is shorter, so the string is reported as not terminated.
        tooLong = end == nullptr && searched == maxLength + 1;
        if (end == nullptr) return false;
        const size_t length = static_cast<const char*>(end) - (data + position);
        text.assign(data + position, length);
        position += length + 1;
        return true;
    }
    size_t Remaining() const { return size - position; }
    const char* Here() const { return data + position; }

private:
    // Little-endian on the wire; the hosts this runs on are little-endian as well.
    bool Read(void* target, size_t count) {
        // position never exceeds size, so this subtraction cannot wrap, and a short read fails
        // without moving position.
        if (size - position < count) return false;
        std::memcpy(target, data + position, count);
        position += count;
        return true;
    }

    const char* data;
    size_t size;
    size_t position = 0;
};

// Fields already filled are kept, so the caller can still log type and length.
ParsedPacket Malformed(ParsedPacket packet, std::string why) {
    packet.kind = ParsedPacket::Kind::Malformed;
    packet.error = std::move(why);
    return packet;
}

bool ReadChannels(Reader& reader, std::vector<std::string>& channels, std::string& error) {
    int32_t count = 0;
    if (!reader.Int32(count)) {
        error = "channel count missing";
        return false;
    }
    if (count < 1 || count > 4) {
        error = "channel count " + std::to_string(count) + " outside 1 to 4";
        return false;
    }
    // Sized only after the count is known to be 1 to 4.
    channels.resize(size_t(count));
    for (std::string& channel : channels) {
        bool tooLong = false;
        if (!reader.String(channel, MaxChannelNameBytes, tooLong)) {
            error = tooLong ? "channel name longer than " + std::to_string(MaxChannelNameBytes) +
                                  " bytes"
                            : "channel name not terminated inside the packet";
            return false;
        }
    }
    return true;
}

ParsedPacket ParseCreate(Reader& reader, ParsedPacket packet) {
    CreateImagePacket& create = packet.create;
    if (!reader.Int32(create.width) || !reader.Int32(create.height))
        return Malformed(std::move(packet), "image size missing");
    if (create.width < 1 || create.height < 1 || create.width > MaxImageSide ||
        create.height > MaxImageSide)
        return Malformed(std::move(packet), "image size " + std::to_string(create.width) + "x" +
                                                std::to_string(create.height) + " not allowed");
    std::string error;
    if (!ReadChannels(reader, create.channels, error)) return Malformed(std::move(packet), error);
    // Computed in 64 bits, since 16384 x 16384 x 4 channels x 4 bytes is 2^32; 8192 x 8192 x 4 x 4
    // is exactly MaxImageBytes and passes.
    if (uint64_t(create.width) * uint64_t(create.height) * create.channels.size() * sizeof(float) >
        MaxImageBytes)
        return Malformed(std::move(packet), "image too large");
    packet.kind = ParsedPacket::Kind::Create;
    return packet;
}

ParsedPacket ParseUpdate(Reader& reader, ParsedPacket packet) {
    UpdateImagePacket& update = packet.update;
    std::string error;
    if (!ReadChannels(reader, update.channels, error)) return Malformed(std::move(packet), error);
    if (!reader.Int32(update.x) || !reader.Int32(update.y) || !reader.Int32(update.width) ||
        !reader.Int32(update.height))
        return Malformed(std::move(packet), "rectangle missing");
    // Written as x > MaxImageSide - width so no int addition can overflow; a width or height of 0
    // gives an empty rectangle, which is allowed.
    if (update.x < 0 || update.y < 0 || update.width < 0 || update.height < 0 ||
        update.x > MaxImageSide - update.width || update.y > MaxImageSide - update.height)
        return Malformed(std::move(packet), "rectangle outside the largest image");
    const size_t channelCount = update.channels.size();
    update.offsets.resize(channelCount);
    update.strides.resize(channelCount);
    for (int64_t& offset : update.offsets)
        if (!reader.Int64(offset)) return Malformed(std::move(packet), "channel offsets missing");
    for (int64_t& stride : update.strides)
        if (!reader.Int64(stride)) return Malformed(std::move(packet), "channel strides missing");

    // Everything after the strides is pixel data; a trailing partial float is ignored.
    const uint64_t valueCount = reader.Remaining() / sizeof(float);
    const uint64_t pixelCount = uint64_t(update.width) * uint64_t(update.height);
    // An empty rectangle reads no values, so its offsets and strides go unchecked.
    if (pixelCount > 0) {
        for (size_t channel = 0; channel < channelCount; ++channel) {
            const int64_t offset = update.offsets[channel];
            const int64_t stride = update.strides[channel];
            // Both bounded by the payload first, so the product below cannot overflow.
            if (offset < 0 || stride < 0 || uint64_t(offset) >= valueCount ||
                uint64_t(stride) > valueCount)
                return Malformed(std::move(packet), "channel offset or stride outside the pixels");
            // The last pixel reads the highest index: a 2 x 2 rectangle with offset 1 and stride 3
            // reads up to 1 + 3 x 3 = 10, so at least 11 floats must follow. Stride 0 repeats one
            // value for every pixel.
            if (uint64_t(offset) + (pixelCount - 1) * uint64_t(stride) >= valueCount)
                return Malformed(std::move(packet), "pixels of channel " +
                                                        Base::Excerpt(update.channels[channel]) +
                                                        " run past the packet");
        }
    }
    update.valueBytes = reader.Here();
    update.valueCount = valueCount;
    packet.kind = ParsedPacket::Kind::Update;
    return packet;
}

}  // namespace

float UpdateImagePacket::Value(uint64_t index) const {
    float value = 0.0f;
    // memcpy because the payload starts after names of any length and has no alignment; the index
    // is bounded only by ParseUpdate's checks.
    std::memcpy(&value, valueBytes + index * sizeof(float), sizeof(float));
    return value;
}

uint32_t AnnouncedLength(const char* data) {
    uint32_t length = 0;
    std::memcpy(&length, data, 4);
    return length;
}

bool AcceptableLength(uint32_t length) {
    return length >= MinPacketBytes && length <= MaxPacketBytes;
}

NameState ArrivedName(const char* data, size_t size, std::string& name) {
    // Four length bytes, the type and the grab-focus flag come first.
    constexpr size_t NameOffset = 6;
    if (size < NameOffset) return NameState::NotYet;
    const uint8_t type = uint8_t(data[4]);
    if (type != CreateImageType && type != UpdateImageType) return NameState::NotYet;
    Reader reader(data + NameOffset, size - NameOffset);
    bool tooLong = false;
    // A missing terminator inside a window shorter than the cap only means more bytes must arrive.
    if (reader.String(name, MaxImageNameBytes, tooLong)) return NameState::Whole;
    return tooLong ? NameState::TooLong : NameState::NotYet;
}

ParsedPacket ParsePacket(const char* data, size_t size) {
    ParsedPacket packet;
    // From here size is at least MinPacketBytes, so the two Byte reads below cannot fail and are
    // not checked.
    if (size < MinPacketBytes) return Malformed(std::move(packet), "shorter than the envelope");
    packet.length = AnnouncedLength(data);
    // A mismatch is malformed, not trimmed: the caller must pass exactly one packet.
    if (packet.length != size) return Malformed(std::move(packet), "length field disagrees");
    Reader reader(data + 4, size - 4);
    uint8_t focus = 0;
    reader.Byte(packet.type);
    reader.Byte(focus);
    if (packet.type != CreateImageType && packet.type != UpdateImageType) {
        // Skipped still carries type and length for the caller's log line.
        packet.kind = ParsedPacket::Kind::Skipped;
        return packet;
    }
    std::string name;
    bool tooLong = false;
    if (!reader.String(name, MaxImageNameBytes, tooLong))
        return Malformed(std::move(packet), tooLong
                                                ? "image name longer than " +
                                                      std::to_string(MaxImageNameBytes) + " bytes"
                                                : "image name not terminated");
    if (packet.type == CreateImageType) {
        packet.create.grabFocus = focus != 0;
        packet.create.name = std::move(name);
        return ParseCreate(reader, std::move(packet));
    }
    packet.update.grabFocus = focus != 0;
    packet.update.name = std::move(name);
    return ParseUpdate(reader, std::move(packet));
}

}  // namespace Viewer
