/*
 * Builds the byte packets the preview sends to the image viewer. Each builder starts with
 * StartPacket, which lays down four placeholder bytes, the type byte, the focus flag and the
 * NUL-ended image name. It then appends its body through the little-endian helpers and only at the
 * end calls FinishPacket to write the total size into the placeholder. The channel list from
 * TevChannelNames sets both the names sent and, in the update packet, the per-channel offsets and
 * strides.
 */
#include "gui/preview/TevPackets.h"

#include <QtEndian>
#include <cstring>
#include <typeindex>

#include "base/Logger.h"
#include "core/Bitmap.h"

namespace Gui {

namespace {

// Writes the value as four little-endian bytes whatever the host's byte order is.
void AppendInt32(QByteArray& packet, int32_t value) {
    char bytes[4];
    qToLittleEndian<qint32>(value, bytes);
    packet.append(bytes, 4);
}

void AppendInt64(QByteArray& packet, int64_t value) {
    char bytes[8];
    qToLittleEndian<qint64>(value, bytes);
    packet.append(bytes, 8);
}

// Strings carry no length prefix: the appended 0 byte alone marks where each one ends.
void AppendString(QByteArray& packet, const QString& text) {
    packet.append(text.toUtf8());
    packet.append('\0');
}

// The length goes in last, over the four zero bytes the envelope starts with.
QByteArray StartPacket(TevPacketType type, const QString& name, bool grabFocus) {
    QByteArray packet(4, '\0');
    // The enum is one byte wide, so char(type) keeps its whole value; the focus flag is written as
    // 0 or 1.
    packet.append(char(type));
    packet.append(char(grabFocus ? 1 : 0));
    AppendString(packet, name);
    return packet;
}

void FinishPacket(QByteArray& packet) {
    // Must run after the last append, because the size counts every byte including these four. For
    // example, a create packet for name "a" with 3 channels is 4+1+1+2 for the envelope, then
    // 4+4+4 for width, height and count, then 6 for "R", "G", "B" with their zeros, giving 26,
    // written as 1A 00 00 00.
    qToLittleEndian<quint32>(quint32(packet.size()), packet.data());
}

void AppendChannelNames(QByteArray& packet, const QStringList& names) {
    // The count comes first so the reader knows how many NUL-ended strings follow.
    AppendInt32(packet, int32_t(names.size()));
    for (const QString& channel : names) AppendString(packet, channel);
}

}  // namespace

// Any count outside 1 to 4 logs an error and yields an empty list, which both builders then send
// as zero channels.
QStringList TevChannelNames(size_t channelCount) {
    switch (channelCount) {
        case 1:
            return {"Gray"};
        case 2:
            return {"G", "A"};
        case 3:
            return {"R", "G", "B"};
        case 4:
            return {"R", "G", "B", "A"};
        default:
            BaseLogger.Log(Base::Logger::Severity::Error, "Unreachable default statement!", "", 0);
            return {};
    }
}

QByteArray BuildTevCreateImagePacket(const QString& name, const Core::Bitmap& bitmap,
                                     bool grabFocus) {
    const QStringList channels = TevChannelNames(bitmap.ChannelCount());
    QByteArray packet = StartPacket(TevPacketType::CreateImage, name, grabFocus);
    // The create body is width, height, then channels, while the update body puts the channels
    // first, so the two layouts differ.
    AppendInt32(packet, int32_t(bitmap.Width()));
    AppendInt32(packet, int32_t(bitmap.Height()));
    AppendChannelNames(packet, channels);
    FinishPacket(packet);
    return packet;
}

QByteArray BuildTevUpdateImagePacket(const QString& name, const Core::Bitmap& bitmap,
                                     bool grabFocus) {
    const QStringList channels = TevChannelNames(bitmap.ChannelCount());
    const int64_t channelCount = channels.size();
    // Only float bitmaps carry pixel data. For any other value type valueBytes is 0, and the
    // packet holds the header, rectangle, offsets and strides but no values.
    const bool floatValues = bitmap.ValueTypeId() == std::type_index(typeid(float));
    const size_t valueBytes = floatValues ? bitmap.ValueCount() * sizeof(float) : 0;

    QByteArray packet = StartPacket(TevPacketType::UpdateImageV3, name, grabFocus);
    // Reserves an estimate covering the rectangle, 16 bytes of offset and stride per channel plus
    // room for names, and all values, so the large resize below does not grow the buffer step by
    // step.
    packet.reserve(packet.size() + 64 + 24 * channelCount + qsizetype(valueBytes));
    AppendChannelNames(packet, channels);
    // The rectangle's x and y are 0, so the update always covers the whole image from its first
    // pixel.
    AppendInt32(packet, 0);
    AppendInt32(packet, 0);
    AppendInt32(packet, int32_t(bitmap.Width()));
    AppendInt32(packet, int32_t(bitmap.Height()));
    // This describes an interleaved layout. For example, with 4 channels the G value of pixel 2 is
    // value 2*4+1 = 9.
    for (int64_t channel = 0; channel < channelCount; ++channel) AppendInt64(packet, channel);
    for (int64_t channel = 0; channel < channelCount; ++channel) AppendInt64(packet, channelCount);
    if (valueBytes > 0) {
        const qsizetype start = packet.size();
        packet.resize(start + qsizetype(valueBytes));
        // On little-endian hosts the floats are already in wire order and go in as one block;
        // otherwise each is converted separately. Both paths read ValueCount() consecutive floats
        // from DataVoid().
        if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
            std::memcpy(packet.data() + start, bitmap.DataVoid(), valueBytes);
        } else {
            const auto* values = static_cast<const float*>(bitmap.DataVoid());
            for (size_t index = 0; index < bitmap.ValueCount(); ++index)
                qToLittleEndian<float>(values[index], packet.data() + start + 4 * index);
        }
    }
    // Written last so the length also covers the values.
    FinishPacket(packet);
    return packet;
}

}  // namespace Gui
