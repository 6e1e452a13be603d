// The packets of the external HDR viewer's IPC protocol that the preview writes: create an image,
// replace an image's pixels. All integers are little-endian, strings are UTF-8 followed by one 0
// byte, and the first four bytes hold the length of the whole packet. Packets are built on the
// thread that asks for them and carried to the viewer by Gui::TevTcpClient.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace Core {
class Bitmap;
}

namespace Gui {

// The viewer's packet types; the program writes CreateImage and UpdateImageV3 only.
enum class TevPacketType : uint8_t {
    OpenImage = 0,
    ReloadImage = 1,
    CloseImage = 2,
    UpdateImage = 3,
    CreateImage = 4,
    UpdateImageV2 = 5,
    UpdateImageV3 = 6,
    OpenImageV2 = 7,
    VectorGraphics = 8,
};

// "Gray"; "G", "A"; "R", "G", "B"; "R", "G", "B", "A"; none (with an Error log) otherwise.
QStringList TevChannelNames(size_t channelCount);

// Create-image packet: envelope, width, height, channel count and names.
QByteArray BuildTevCreateImagePacket(const QString& name, const Core::Bitmap& bitmap,
                                     bool grabFocus);
// Update-image packet of the whole bitmap: envelope, channel count and names, the rectangle
// (0, 0, width, height), offsets 0..n-1, strides n, then the values in storage order (float
// bitmaps only; other value types send no values).
QByteArray BuildTevUpdateImagePacket(const QString& name, const Core::Bitmap& bitmap,
                                     bool grabFocus);

}  // namespace Gui

Q_DECLARE_METATYPE(Gui::TevPacketType)
