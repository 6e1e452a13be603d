#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>
#include <cstring>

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

// A create of image "z", sent after the packet under test: it arrives only when the connection
// survived that packet.
std::string CreateZ() { return Patched(GoldenCreate(), 6, "7a"); }

struct Session {
    QApplication& application = ViewerTest::Application();
    QStringList lines;
    ViewerServer server;
    QTcpSocket client;

    explicit Session(uint64_t imageBudget = ImageBudgetBytes)
        : server([this](const QString& line) { lines << line; }, nullptr, imageBudget) {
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

    // Runs the event loop until a line starting with one of the texts arrived.
    void WaitFor(const QStringList& starts) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            for (const QString& start : starts)
                if (Has(start)) return;
            QThread::msleep(2);
        }
    }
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
    // Room for two of the 2 x 1 RGBA images.
    Session session(2 * 2 * 4 * sizeof(float));
    ViewerWindow window(session.server);
    const auto create = [](const std::string& nameHex) {
        return Patched(GoldenCreate(), 6, nameHex);
    };
    const std::string tooLarge = Patched(create("63"), 8, "04000000 04000000");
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

}  // namespace
}  // namespace Viewer
