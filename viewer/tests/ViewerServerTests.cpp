#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <cstring>
#include <functional>
#include <memory>

#include "ViewerTestSupport.h"
#include "viewer/ViewerServer.h"
#include "viewer/ViewerWindow.h"

namespace Viewer {
namespace {

using ViewerTest::GoldenCreate;
using ViewerTest::GoldenUpdate;
using ViewerTest::Hex;

std::string Patched(std::string bytes, size_t offset, const std::string& hex) {
    const std::string patch = Hex(hex);
    bytes.replace(offset, patch.size(), patch);
    return bytes;
}

std::string Resized(std::string bytes, size_t size) {
    bytes.resize(size);
    ViewerTest::SetLength(bytes, uint32_t(size));
    return bytes;
}

// The packet with the one-letter name at offset replaced by a name of length letters.
std::string LongName(std::string bytes, size_t offset, size_t length) {
    bytes.replace(offset, 1, std::string(length, 'n'));
    ViewerTest::SetLength(bytes, uint32_t(bytes.size()));
    return bytes;
}

void Append(std::string& bytes, int32_t value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

void Append(std::string& bytes, int64_t value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

std::string Envelope(uint8_t type, const std::string& name) {
    std::string bytes(4, '\0');
    bytes += char(type);
    bytes += '\0';
    bytes += name;
    bytes += '\0';
    return bytes;
}

// Create of a width x height image with the channels R G B A.
std::string CreatePacket(const std::string& name, int32_t width, int32_t height) {
    std::string bytes = Envelope(CreateImageType, name);
    Append(bytes, width);
    Append(bytes, height);
    Append(bytes, int32_t(4));
    bytes += Hex("5200 4700 4200 4100");
    ViewerTest::SetLength(bytes, uint32_t(bytes.size()));
    return bytes;
}

// Update of a whole width x height R G B A image with zeros.
std::string UpdatePacket(const std::string& name, int32_t width, int32_t height) {
    std::string bytes = Envelope(UpdateImageType, name);
    Append(bytes, int32_t(4));
    bytes += Hex("5200 4700 4200 4100");
    for (int32_t value : {0, 0, width, height}) Append(bytes, value);
    for (int64_t offset = 0; offset < 4; ++offset) Append(bytes, offset);
    for (int channel = 0; channel < 4; ++channel) Append(bytes, int64_t(4));
    bytes.resize(bytes.size() + size_t(width) * size_t(height) * 4 * sizeof(float), '\0');
    ViewerTest::SetLength(bytes, uint32_t(bytes.size()));
    return bytes;
}

// Update of the R channel of a whole width x height image from one value (stride 0): a few
// dozen bytes that write width x height values.
std::string StrideZeroUpdate(const std::string& name, int32_t width, int32_t height) {
    std::string bytes = Envelope(UpdateImageType, name);
    Append(bytes, int32_t(1));
    bytes += Hex("5200");
    for (int32_t value : {0, 0, width, height}) Append(bytes, value);
    Append(bytes, int64_t(0));  // offset
    Append(bytes, int64_t(0));  // stride
    bytes += Hex("0000803f");
    ViewerTest::SetLength(bytes, uint32_t(bytes.size()));
    return bytes;
}

// A create of image "z", sent after the packet under test: it arrives only when the connection
// survived that packet.
std::string CreateZ() { return Patched(GoldenCreate(), 6, "7a"); }

struct Session {
    QApplication& application = ViewerTest::Application();
    QStringList lines;
    ViewerServer server;
    QTcpSocket client;

    explicit Session(ServerLimits limits = {})
        : server([this](const QString& line) { lines << line; }, nullptr, limits) {
        EXPECT_TRUE(server.Listen(QHostAddress::LocalHost, 0));
        client.connectToHost(QHostAddress::LocalHost, server.Port());
        EXPECT_TRUE(client.waitForConnected(2000));
    }

    void Send(const std::string& bytes) {
        client.write(bytes.data(), qint64(bytes.size()));
        client.flush();
    }

    bool Has(const QString& start) const {
        for (const QString& line : lines)
            if (line.startsWith(start)) return true;
        return false;
    }

    int Count(const QString& start) const {
        int count = 0;
        for (const QString& line : lines) count += line.startsWith(start) ? 1 : 0;
        return count;
    }

    // Runs the event loop until a line starting with one of the texts arrived.
    void WaitFor(const QStringList& starts) {
        WaitUntil([&] {
            for (const QString& start : starts)
                if (Has(start)) return true;
            return false;
        });
    }

    // The default deadline is only a safety net for a loaded machine.
    bool WaitUntil(const std::function<bool()>& done, int milliseconds = 60000) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (done()) return true;
            QThread::msleep(2);
        }
        return done();
    }

    // Another client on the loopback address, connected.
    std::unique_ptr<QTcpSocket> Connect() {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, server.Port());
        EXPECT_TRUE(socket->waitForConnected(2000));
        return socket;
    }

    static void Send(QTcpSocket& socket, const std::string& bytes) {
        socket.write(bytes.data(), qint64(bytes.size()));
        socket.flush();
    }

    std::string Log() const { return lines.join('\n').toStdString(); }
};

TEST(ViewerServer, KeepsTheImagesOfCreateAndUpdatePackets) {
    Session session;
    session.Send(GoldenCreate() + GoldenUpdate());
    session.WaitFor({"update"});
    EXPECT_TRUE(session.Has("create \"a\" 2x1 R,G,B,A")) << session.lines.join('\n').toStdString();
    EXPECT_TRUE(session.Has("update \"a\" 0,0 2x1 R,G,B,A focus"));
    const Image* image = session.server.FindImage("a");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->values, (std::vector<float>{1, 0.5f, 0.25f, 1, 2, 3, 4, 0}));
}

TEST(ViewerServer, PacketsSplitAcrossWritesAreJoined) {
    Session session;
    const std::string bytes = GoldenCreate() + GoldenUpdate();
    for (size_t start = 0; start < bytes.size(); start += 5) {
        session.Send(bytes.substr(start, 5));
        session.client.waitForBytesWritten(100);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    session.WaitFor({"update"});
    EXPECT_TRUE(session.Has("update \"a\""));
}

TEST(ViewerServer, MalformedPacketsCloseTheConnectionWithoutHarm) {
    struct Case {
        const char* what;
        std::string packet;
        const char* error;
    };
    const std::string create = GoldenCreate();
    const std::string update = GoldenUpdate();
    const std::vector<Case> cases = {
        {"length below the envelope", Hex("03000000"), "error: packet length 3 not allowed"},
        {"length above the cap", Hex("ffffffff 04 00"), "error: packet length 4294967295"},
        {"name without its 0 byte", Hex("08000000 04 00 6162"), "error: image name not terminated"},
        {"no channels", Resized(Patched(create, 16, "00000000"), 20), "error: channel count 0"},
        {"five channels", Patched(create, 16, "05000000"), "error: channel count 5"},
        {"width 0", Patched(create, 8, "00000000"), "error: image size 0x1"},
        {"negative width", Patched(create, 8, "ffffffff"), "error: image size -1x1"},
        {"width above the cap", Patched(create, 8, "01400000"), "error: image size 16385x1"},
        {"image too large", Patched(create, 8, "00400000 00400000"), "error: image too large"},
        {"channel name past the end", Resized(create, 27), "error: channel name not terminated"},
        {"update size missing", Resized(update, 30), "error: rectangle missing"},
        {"rectangle beyond the image", Patched(update, 20, "01000000"),
         "error: rectangle outside image"},
        {"negative rectangle", Patched(update, 24, "ffffffff"),
         "error: rectangle outside the largest"},
        {"offset beyond the values", Patched(update, 60, "0800000000000000"),
         "error: channel offset"},
        {"negative offset", Patched(update, 36, "ffffffffffffffff"), "error: channel offset"},
        {"negative stride", Patched(update, 68, "ffffffffffffffff"), "error: channel offset"},
        {"huge stride", Patched(update, 68, "ffffffffffffff7f"), "error: channel offset"},
        {"values missing", Resized(update, 128), "error: pixels of channel A run past"},
        {"offsets missing", Resized(update, 60), "error: channel offsets missing"},
        {"five update channels", Patched(update, 8, "05000000"), "error: channel count 5"},
        {"image name past its cap", LongName(create, 6, MaxImageNameBytes + 1),
         "error: image name longer than 4096 bytes"},
        {"channel name past its cap", LongName(create, 20, MaxChannelNameBytes + 1),
         "error: channel name longer than 256 bytes"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Session session;
        session.Send(create + test.packet + CreateZ());
        session.WaitFor({"error:"});
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const QString log = session.lines.join('\n');
        EXPECT_TRUE(session.Has(test.error)) << log.toStdString();
        EXPECT_TRUE(log.contains("connection closed")) << log.toStdString();
        EXPECT_FALSE(session.Has("create \"z\"")) << log.toStdString();
        EXPECT_NE(session.server.FindImage("a"), nullptr);
        if (session.client.state() != QAbstractSocket::UnconnectedState) {
            EXPECT_TRUE(session.client.waitForDisconnected(2000));
        }
    }
}

TEST(ViewerServer, OtherPacketTypesAreSkippedByLength) {
    struct Case {
        const char* what;
        std::string packet;
    };
    std::string graphics = Hex("28000000 08 00 6100");
    graphics.resize(40, '\x7f');
    const std::vector<Case> cases = {
        {"close image", Hex("08000000 02 00 6100")},
        {"vector graphics", graphics},
        {"unknown type", Hex("0a000000 63 00 0102 0304")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Session session;
        session.Send(test.packet + CreateZ());
        session.WaitFor({"create \"z\"", "error:"});
        EXPECT_TRUE(session.Has("skip type")) << session.lines.join('\n').toStdString();
        EXPECT_TRUE(session.Has("create \"z\""));
    }
}

// Images beyond the budget push out the oldest ones, each with a line; an image larger than
// the whole budget is refused and the connection goes on.
TEST(ViewerServer, ImagesStayWithinTheirBudget) {
    // Room for the connection, two of the 2 x 1 RGBA images and the window's picture of one.
    ServerLimits limits;
    limits.budget = ConnectionBytes + 2 * ImageHeldBytes("a", {"R", "G", "B", "A"}, 2 * 4) + 16;
    Session session(limits);
    ViewerWindow window(session.server);
    const auto create = [](const std::string& nameHex) {
        return Patched(GoldenCreate(), 6, nameHex);
    };
    const std::string tooLarge = Patched(create("63"), 8, "00040000 00040000");
    session.Send(create("61") + create("62") + create("62") + create("7a") + tooLarge +
                 create("64"));
    session.WaitFor({"create \"d\""});
    const QString log = session.lines.join('\n');
    EXPECT_EQ(session.lines.filter("drop").join('\n').toStdString(),
              "drop \"a\" to stay within the image budget\n"
              "drop \"b\" to stay within the image budget");
    EXPECT_TRUE(session.Has("error: image \"c\" is larger than the image budget; refused"))
        << log.toStdString();
    EXPECT_FALSE(log.contains("connection closed")) << log.toStdString();
    EXPECT_EQ(session.server.ImageNames(), (QStringList{"z", "d"}));
    EXPECT_EQ(session.server.FindImage("a"), nullptr);
    EXPECT_NE(session.server.FindImage("d"), nullptr);
    EXPECT_EQ(window.SelectedImage(), "z");
}

// Clients that announce large packets and stop sending: each packet's whole length is set aside
// when it is announced, what does not fit closes its connection, and a normal client is answered.
TEST(ViewerServer, PacketsInFlightStayWithinTheBudget) {
    constexpr uint32_t PacketBytes = 3 << 20;
    ServerLimits limits;
    limits.budget = 8 << 20;
    limits.idleMs = 60000;  // none of them counts as stalled here
    Session session(limits);
    std::string partial = GoldenCreate();
    ViewerTest::SetLength(partial, PacketBytes);
    partial.resize(1 << 20, '\0');
    std::vector<std::unique_ptr<QTcpSocket>> senders;
    for (int sender = 0; sender < 4; ++sender) {
        senders.push_back(session.Connect());
        Session::Send(*senders.back(), partial);
    }
    const QString refused = "error: a packet of 3145728 bytes does not fit the memory budget";
    EXPECT_TRUE(session.WaitUntil([&] { return session.Count(refused) == 2; })) << session.Log();
    session.WaitUntil([] { return false; }, 200);
    EXPECT_EQ(session.Count(refused), 2) << session.Log();
    EXPECT_LE(session.server.PeakHeldBytes(), limits.budget);
    EXPECT_GE(session.server.HeldBytes(), 2 * uint64_t(PacketBytes));

    session.Send(GoldenCreate());
    EXPECT_TRUE(session.WaitUntil([&] { return session.Has("create \"a\""); })) << session.Log();
    // The senders go: their room comes back.
    senders.clear();
    const uint64_t left = ConnectionBytes + ImageHeldBytes("a", {"R", "G", "B", "A"}, 8);
    EXPECT_TRUE(session.WaitUntil([&] { return session.server.HeldBytes() == left; }))
        << session.server.HeldBytes();
    EXPECT_LE(session.server.PeakHeldBytes(), limits.budget);
}

// A create whose name runs past its cap is refused from its first bytes: nothing is set aside
// for the rest of it.
TEST(ViewerServer, AnOverlongNameIsRefusedBeforeItsPacketArrives) {
    Session session;
    std::string start = LongName(GoldenCreate(), 6, 8192);
    ViewerTest::SetLength(start, 50 << 20);
    session.Send(start);
    session.WaitFor({"error:"});
    EXPECT_TRUE(session.Has("error: image name longer than 4096 bytes; connection closed"))
        << session.Log();
    EXPECT_LT(session.server.PeakHeldBytes(), 2 * ConnectionBytes);
    auto normal = session.Connect();
    Session::Send(*normal, GoldenCreate());
    EXPECT_TRUE(session.WaitUntil([&] { return session.Has("create \"a\""); })) << session.Log();
}

// Room for an image comes from a packet that stopped arriving before it comes from images, and
// room for an update from the oldest images other than its own.
TEST(ViewerServer, StalledPacketsThenOldImagesMakeRoom) {
    ServerLimits limits;
    limits.budget = 8 << 20;
    limits.idleMs = 300;
    Session session(limits);
    auto stalled = session.Connect();
    std::string partial = GoldenCreate();
    ViewerTest::SetLength(partial, 5 << 20);
    partial.resize(1 << 20, '\0');
    Session::Send(*stalled, partial);
    ASSERT_TRUE(session.WaitUntil([&] { return session.server.HeldBytes() > (5u << 20); }));
    session.WaitUntil([] { return false; }, 2 * limits.idleMs);

    // 384 x 512 R G B A: 3 MiB of values each.
    session.Send(CreatePacket("a", 384, 512) + CreatePacket("b", 384, 512) +
                 UpdatePacket("b", 384, 512));
    EXPECT_TRUE(session.WaitUntil([&] { return session.Has("update \"b\""); })) << session.Log();
    EXPECT_EQ(session.Count("error: packet stalled while its room is needed; connection closed"), 1)
        << session.Log();
    EXPECT_TRUE(session.Has("drop \"a\" to stay within the image budget")) << session.Log();
    EXPECT_EQ(session.server.ImageNames(), QStringList{"b"});
    EXPECT_LE(session.server.PeakHeldBytes(), limits.budget);
    EXPECT_TRUE(stalled->state() == QAbstractSocket::UnconnectedState ||
                stalled->waitForDisconnected(2000));
}

// A flood of tiny images from one client: the count stays capped, and another client is answered
// long before the flood is through.
TEST(ViewerServer, AFloodOfImagesKeepsTheViewerAnswering) {
    constexpr int FloodCount = 20000;
    ServerLimits limits;
    limits.maxImages = 100;
    Session session(limits);
    ViewerWindow window(session.server);
    std::string flood;
    for (int image = 0; image < FloodCount; ++image)
        flood += CreatePacket("f" + std::to_string(image), 1, 1);
    session.Send(flood);
    auto other = session.Connect();
    Session::Send(*other, CreateZ());
    ASSERT_TRUE(session.WaitUntil([&] { return session.Has("create \"z\""); }, 30000))
        << session.Count("create \"f");
    EXPECT_LT(session.Count("create \"f"), FloodCount / 10);

    EXPECT_TRUE(
        session.WaitUntil([&] { return session.Count("create \"f") == FloodCount; }, 120000))
        << session.Count("create \"f");
    EXPECT_EQ(session.server.ImageNames().size(), limits.maxImages);
    EXPECT_EQ(session.server.ImageNames().back(), "f19999");
    EXPECT_TRUE(session.Has("drop \"f0\" to stay within 100 images"));
    EXPECT_LE(session.server.PeakHeldBytes(),
              2 * ConnectionBytes + 101 * ImageHeldBytes("f19999", {"R", "G", "B", "A"}, 4));
}

// An update of a few bytes may write a whole large image: what it writes counts in a turn's
// work as the values of a create do, so another client waits for a few such updates, not for a
// turn of dozens.
TEST(ViewerServer, TheValuesAnUpdateWritesCountInATurnsWork) {
    constexpr int Side = 2048;  // 16 MiB of values per update: 4 updates make a turn's work
    constexpr int UpdateCount = 80;
    Session session;
    auto other = session.Connect();
    ASSERT_TRUE(session.WaitUntil([&] { return session.Count("connection from") == 2; }));
    session.Send(CreatePacket("big", Side, Side));
    ASSERT_TRUE(session.WaitUntil([&] { return session.Has("create \"big\""); }));
    std::string updates;
    for (int update = 0; update < UpdateCount; ++update)
        updates += StrideZeroUpdate("big", Side, Side);
    ASSERT_LT(updates.size(), SmallBufferBytes);  // all of them arrive for the first turn
    session.Send(updates);
    ASSERT_TRUE(session.WaitUntil([&] { return session.Has("update \"big\""); }, 30000));
    Session::Send(*other, CreateZ());
    ASSERT_TRUE(session.WaitUntil([&] { return session.Has("create \"z\""); }, 60000))
        << session.Count("update \"big\"");
    int beforeZ = 0;
    for (const QString& line : session.lines) {
        if (line.startsWith("create \"z\"")) break;
        beforeZ += line.startsWith("update \"big\"") ? 1 : 0;
    }
    // Counted by their length alone, the first turn would take 64 of them before the create.
    EXPECT_LT(beforeZ, MaxPacketsPerTurn);

    EXPECT_TRUE(
        session.WaitUntil([&] { return session.Count("update \"big\"") == UpdateCount; }, 120000))
        << session.Count("update \"big\"");
    EXPECT_EQ(session.server.FindImage("big")->values[4 * (Side * Side - 1)], 1.0f);
}

// At the connection cap the idle connection that never delivered a packet makes way for a new
// one; while none is idle, newcomers are refused. The client that sent images keeps its link.
TEST(ViewerServer, TheConnectionCapClosesIdleOnesAndRefusesWhenNoneIs) {
    ServerLimits limits;
    limits.maxConnections = 8;
    limits.idleMs = 1000;
    Session session(limits);
    session.Send(GoldenCreate());
    ASSERT_TRUE(session.WaitUntil([&] { return session.Has("create \"a\""); }));
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int client = 0; client < 20; ++client) idle.push_back(session.Connect());
    EXPECT_TRUE(session.WaitUntil([&] { return session.Count("refuse connection") == 13; }))
        << session.Log();
    EXPECT_TRUE(
        session.Has("refuse connection from 127.0.0.1: 8 connections are open and none is idle"));

    session.WaitUntil([] { return false; }, limits.idleMs + 200);
    auto newcomer = session.Connect();
    Session::Send(*newcomer, CreateZ());
    EXPECT_TRUE(session.WaitUntil([&] { return session.Has("create \"z\""); })) << session.Log();
    EXPECT_EQ(session.Count("error: idle while 8 connections are open; connection closed"), 1);
    EXPECT_EQ(session.Count("refuse connection"), 13);
    EXPECT_EQ(session.server.HeldBytes(),
              8 * ConnectionBytes + 2 * ImageHeldBytes("a", {"R", "G", "B", "A"}, 8));

    session.Send(GoldenUpdate());
    EXPECT_TRUE(session.WaitUntil([&] { return session.Has("update \"a\""); })) << session.Log();
}

// Names come from any local program: every line quotes them cut short, whatever they are.
TEST(ViewerServer, LinesQuoteLongNamesCutShort) {
    const std::string name(4000, 'n');
    const QString shown = QString::fromStdString(std::string(80, 'n') + "... (4000 bytes, cut)");
    std::string create = LongName(GoldenCreate(), 6, name.size());
    std::string update = LongName(GoldenUpdate(), 6, name.size());
    Session session;
    session.Send(create + update);
    session.WaitFor({"update", "error:"});
    EXPECT_TRUE(session.Has("create \"" + shown + "\" 2x1 R,G,B,A")) << session.Log();
    EXPECT_TRUE(session.Has("update \"" + shown + "\" 0,0 2x1 R,G,B,A focus")) << session.Log();
    for (const QString& line : session.lines) EXPECT_LT(line.size(), 200) << line.toStdString();
}

// An image the machine cannot allocate is reported as such, not as an update that does not fit.
// Run in the viewer program under an address-space limit, which the address sanitizer's own
// reservations do not allow.
TEST(ViewerProgram, AnImageThatDoesNotFitInMemoryIsReportedAsSuch) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit cannot be set under the address sanitizer";
#else
    ViewerTest::Application();
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    QProcess viewer;
    viewer.setProcessChannelMode(QProcess::MergedChannels);
    // 768 MiB of address space: the program starts, an image of 1 GiB cannot be allocated.
    viewer.start("/bin/sh", {"-c", "ulimit -v 786432 && exec \"$0\" --hostname 127.0.0.1:$1",
                             LUMETRA_VIEWER_PATH, QString::number(port)});
    ASSERT_TRUE(viewer.waitForStarted(5000));
    QString output;
    const auto waitFor = [&](const QString& text) {
        QElapsedTimer timer;
        timer.start();
        while (!output.contains(text) && timer.elapsed() < 10000 &&
               viewer.state() != QProcess::NotRunning) {
            viewer.waitForReadyRead(100);
            output += QString::fromUtf8(viewer.readAll());
        }
        return output.contains(text);
    };
    ASSERT_TRUE(waitFor("listening on")) << output.toStdString();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(client.waitForConnected(2000));
    // 16384 x 16384 pixels of one channel: within the packet's and the budget's caps.
    std::string create = Envelope(CreateImageType, "big");
    Append(create, int32_t(16384));
    Append(create, int32_t(16384));
    Append(create, int32_t(1));
    create += Hex("5900");
    ViewerTest::SetLength(create, uint32_t(create.size()));
    client.write(create.data(), qint64(create.size()));
    client.waitForBytesWritten(2000);
    EXPECT_TRUE(waitFor("connection closed")) << output.toStdString();
    EXPECT_TRUE(
        output.contains("error: image \"big\" of 16384 x 16384 x 1 channels does not fit "
                        "in memory; connection closed"))
        << output.toStdString();
    EXPECT_FALSE(output.contains("update does not fit")) << output.toStdString();
    viewer.kill();
    viewer.waitForFinished(5000);
#endif
}

TEST(ViewerWindow, GrabFocusSelectsTheImageAndTheDisplayIsSrgbWithExposure) {
    Session session;
    ViewerWindow window(session.server);
    session.Send(GoldenCreate() + CreateZ() + GoldenUpdate());
    session.WaitFor({"update"});
    EXPECT_EQ(window.SelectedImage(), "a");

    const Image* image = session.server.FindImage("a");
    ASSERT_NE(image, nullptr);
    const QImage shown = ToDisplayImage(*image, 0.0);
    EXPECT_EQ(shown.pixel(0, 0), qRgb(255, 188, 137));
    const QImage darker = ToDisplayImage(*image, -1.0);
    EXPECT_EQ(darker.pixel(0, 0), qRgb(188, 137, 99));
    EXPECT_EQ(darker.pixel(1, 0), qRgb(255, 255, 255));
}

// The window's picture of the image shown counts beside the images: showing a larger one drops
// the oldest image to make room for its picture.
TEST(ViewerWindow, ThePictureShownCountsInTheBudget) {
    const QStringList rgba = {"R", "G", "B", "A"};
    const uint64_t smallImage = ImageHeldBytes("a", rgba, 64 * 64 * 4);
    const uint64_t largeImage = ImageHeldBytes("b", rgba, 128 * 64 * 4);
    ServerLimits limits;
    limits.budget = ConnectionBytes + smallImage + largeImage + (40 << 10);
    Session session(limits);
    ViewerWindow window(session.server);
    std::string showA = CreatePacket("a", 64, 64);
    showA[5] = 1;  // grab focus
    session.Send(showA);
    ASSERT_TRUE(session.WaitUntil([&] { return window.SelectedImage() == "a"; }));
    EXPECT_EQ(session.server.HeldBytes(), ConnectionBytes + smallImage + 64 * 64 * 8);

    std::string showB = CreatePacket("b", 128, 64);
    showB[5] = 1;
    session.Send(showB);
    ASSERT_TRUE(session.WaitUntil([&] { return window.SelectedImage() == "b"; }));
    EXPECT_TRUE(session.Has("drop \"a\" to stay within the image budget")) << session.Log();
    EXPECT_EQ(session.server.ImageNames(), QStringList{"b"});
    EXPECT_EQ(session.server.HeldBytes(), ConnectionBytes + largeImage + 128 * 64 * 8);
    EXPECT_LE(session.server.PeakHeldBytes(), limits.budget);
}

}  // namespace
}  // namespace Viewer
