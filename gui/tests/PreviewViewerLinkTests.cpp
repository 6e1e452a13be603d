// The viewer link: packet bytes, the client's queue and retries, and starting the viewer
// process from "bin" (missing, silent, and our own viewer).
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QtEndian>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "GuiTestSupport.h"
#include "core/Bitmap.h"
#include "gui/preview/PreviewRefreshTasks.h"
#include "gui/preview/TevIpc.h"
#include "gui/preview/TevPackets.h"
#include "gui/preview/TevTcpClient.h"

namespace {

using Bitmap4f = Core::BitmapImplementation<float, 4>;

QByteArray Hex(const char* text) {
    QByteArray digits(text);
    digits.replace(' ', "");
    return QByteArray::fromHex(digits);
}

Bitmap4f TwoPixels() { return Bitmap4f(2, 1, std::vector<float>{1, 0.5f, 0.25f, 1, 2, 3, 4, 0}); }

using GuiTest::WaitUntil;

// Packets cut out of the bytes a listener received: image name -> types in arrival order.
std::map<std::string, std::vector<QByteArray>> SplitPackets(const QByteArray& bytes) {
    std::map<std::string, std::vector<QByteArray>> packets;
    int position = 0;
    while (bytes.size() - position >= 4) {
        const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + position);
        if (length < 7 || position + int(length) > bytes.size()) break;
        const QByteArray packet = bytes.mid(position, int(length));
        packets[packet.constData() + 6].push_back(packet);
        position += int(length);
    }
    return packets;
}

TEST(PreviewViewerPackets, CreateAndUpdateOfATwoPixelImageAreTheGoldenBytes) {
    const Bitmap4f bitmap = TwoPixels();
    const QByteArray create = Gui::BuildTevCreateImagePacket("a", bitmap, false);
    EXPECT_EQ(create.toHex(' '),
              Hex("1c000000 04 00 6100 02000000 01000000 04000000 5200 4700 4200 4100").toHex(' '));
    const QByteArray update = Gui::BuildTevUpdateImagePacket("a", bitmap, true);
    EXPECT_EQ(update.toHex(' '),
              Hex("84000000 06 01 6100 04000000 5200 4700 4200 4100"
                  "00000000 00000000 02000000 01000000"
                  "0000000000000000 0100000000000000 0200000000000000 0300000000000000"
                  "0400000000000000 0400000000000000 0400000000000000 0400000000000000"
                  "0000803f 0000003f 0000803e 0000803f 00000040 00004040 00008040 00000000")
                  .toHex(' '));
}

TEST(PreviewViewerPackets, AFourChannelUpdateIsItsHeaderAndTheBitmapsFloats) {
    Bitmap4f bitmap(32, 32);
    float* values = bitmap.DataValues();
    for (size_t index = 0; index < bitmap.ValueCount(); ++index)
        values[index] = float(index) * 0.25f;
    const QByteArray update = Gui::BuildTevUpdateImagePacket("Raw 14:03:59 (00)", bitmap, false);
    const int header = 4 + 1 + 1 + 18 + 4 + 8 + 16 + 32 + 32;
    ASSERT_EQ(update.size(), header + 32 * 32 * 4 * 4);
    EXPECT_EQ(qFromLittleEndian<quint32>(update.constData()), quint32(update.size()));
    EXPECT_EQ(update.mid(header - 80, 16).toHex(' '),
              Hex("00000000 00000000 20000000 20000000").toHex(' '));
    EXPECT_EQ(std::memcmp(update.constData() + header, values, bitmap.ByteCount()), 0);
}

TEST(PreviewViewerPackets, ChannelNamesFollowTheChannelCount) {
    const std::filesystem::path log = GuiTest::CaptureLog("channel-names");
    struct Case {
        size_t channels;
        QStringList names;
    };
    const std::vector<Case> cases = {
        {1, {"Gray"}}, {2, {"G", "A"}}, {3, {"R", "G", "B"}}, {4, {"R", "G", "B", "A"}},
        {0, {}},       {5, {}}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.channels);
        EXPECT_EQ(Gui::TevChannelNames(test.channels), test.names);
    }
    BaseLogger.Shutdown(true);
    const std::string text = GuiTest::ReadFile(log);
    EXPECT_NE(text.find("Unreachable default statement!"), std::string::npos) << text;
}

TEST(PreviewViewerClient, HoldsOneCreateAndTheLatestUpdatePerImageUntilConnected) {
    GuiTest::SharedApplication();
    const std::filesystem::path log = GuiTest::CaptureLog("client-queue");
    const Bitmap4f bitmap = TwoPixels();
    auto create = [&](const char* name) {
        return Gui::BuildTevCreateImagePacket(name, bitmap, false);
    };
    auto update = [&](const char* name, bool focus) {
        return Gui::BuildTevUpdateImagePacket(name, bitmap, focus);
    };
    using Type = Gui::TevPacketType;
    Gui::TevTcpClient client;
    client.Send(Type::CreateImage, "a", create("a"));
    client.Send(Type::UpdateImageV3, "a", update("a", false));
    client.Send(Type::UpdateImageV3, "a", update("a", true));   // replaces the first update
    client.Send(Type::UpdateImageV3, "b", update("b", false));  // no create: dropped
    client.Send(Type::UpdateImageV3, "c", update("c", false));  // dropped as well
    client.Send(Type::CreateImage, "c", create("c"));           // a create after it
    client.Send(Type::CreateImage, "d", create("d"));
    client.Send(Type::UpdateImageV3, "d", update("d", false));
    client.Send(Type::CreateImage, "d", create("d"));  // drops d's pending update
    client.Send(Type::CreateImage, "e", create("e"));
    client.Send(Type::CloseImage, "e", {});
    client.Send(Type::VectorGraphics, "a", QByteArray("xyz"));  // refused, nothing thrown

    ASSERT_EQ(client.Queue().size(), 3);
    EXPECT_EQ(client.Queue()["a"].pendingUpdate, update("a", true));
    EXPECT_TRUE(client.Queue()["c"].pendingUpdate.isEmpty());
    EXPECT_TRUE(client.Queue()["d"].pendingUpdate.isEmpty());

    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    QTcpSocket* peer = nullptr;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        peer = listener.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, [&] { received += peer->readAll(); });
    });
    client.Start(QHostAddress::LocalHost, listener.serverPort());
    EXPECT_TRUE(client.IsConnected());
    EXPECT_TRUE(client.Queue().isEmpty());
    const int expected = 3 * 28 + 132;
    EXPECT_TRUE(WaitUntil([&] { return received.size() >= expected; }, 5000));
    EXPECT_EQ(received.size(), expected);
    const auto packets = SplitPackets(received);
    ASSERT_EQ(packets.size(), 3u);
    ASSERT_EQ(packets.at("a").size(), 2u);
    EXPECT_EQ(packets.at("a")[0], create("a"));
    EXPECT_EQ(packets.at("a")[1], update("a", true));
    EXPECT_EQ(packets.at("c"), std::vector<QByteArray>{create("c")});
    EXPECT_EQ(packets.at("d"), std::vector<QByteArray>{create("d")});

    // Connected: a second Start warns and keeps the connection; packets go out at once.
    client.Start(QHostAddress::LocalHost, listener.serverPort());
    EXPECT_TRUE(client.IsConnected());
    client.Send(Type::UpdateImageV3, "b", update("b", false));
    EXPECT_TRUE(WaitUntil([&] { return received.size() >= expected + 132; }, 5000));

    BaseLogger.Shutdown(true);
    const std::string text = GuiTest::ReadFile(log);
    EXPECT_NE(text.find("[tev] Packet type 8 cannot be queued; dropped."), std::string::npos);
    EXPECT_NE(text.find("[tev] Tried to start client while not unconnected from the host!"),
              std::string::npos);
}

TEST(PreviewViewerClient, GivesUpAfterFiveTriesOfOneSecond) {
    GuiTest::SharedApplication();
    const std::filesystem::path log = GuiTest::CaptureLog("client-retries");
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    Gui::TevTcpClient client;
    QSignalSpy failed(&client, &Gui::TevTcpClient::FailedToConnect);
    QElapsedTimer timer;
    timer.start();
    client.Start(QHostAddress::LocalHost, closedPort);
    const qint64 elapsed = timer.elapsed();
    EXPECT_EQ(failed.count(), 1);
    EXPECT_GE(elapsed, 4900);  // five tries, each padded to a second
    EXPECT_FALSE(client.IsConnected());
    BaseLogger.Shutdown(true);
    const std::string text = GuiTest::ReadFile(log);
    EXPECT_NE(text.find("[tev] Could not connect to Tev client at 127.0.0.1 " +
                        std::to_string(closedPort) + " after 5 retries!"),
              std::string::npos)
        << text;
}

// A "bin" folder of the test's own for the viewer link, restored afterwards.
class PreviewViewerProcess : public ::testing::Test {
protected:
    void SetUp() override {
        GuiTest::SharedApplication();
        log = GuiTest::CaptureLog("viewer-process");
        savedBin = PathManager.AbsolutePath("bin");
        bin = GuiTest::MakeTemporaryDirectory();
        PathManager.RegisterAbsolutePath("bin", bin);
    }
    void TearDown() override { PathManager.RegisterAbsolutePath("bin", savedBin); }

    void WriteScript(const std::string& body) {
        const std::filesystem::path script = bin / Gui::ViewerExecutableName;
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    std::string ViewerLog() const {
        return GuiTest::ReadFile(PathManager.AbsolutePath("log") / "tev.log");
    }
    std::string ProgramLog() {
        BaseLogger.Shutdown(true);
        return GuiTest::ReadFile(log);
    }

    std::filesystem::path log;
    std::filesystem::path savedBin;
    std::filesystem::path bin;
};

TEST_F(PreviewViewerProcess, AMissingProgramFailsToStart) {
    Gui::TevIpc link;
    QSignalSpy failures(&link, &Gui::TevIpc::FailedToStart);
    link.UpdateImage("a", TwoPixels(), false);  // nothing runs: nothing to send to
    link.CreateImage("a", TwoPixels(), true);
    ASSERT_TRUE(WaitUntil([&] { return failures.count() > 0; }, 3000));
    EXPECT_EQ(failures.at(0).at(0).toString(), "Process failed to start.");
    EXPECT_FALSE(link.IsRunning());
    link.Stop();
    const std::string text = ProgramLog();
    EXPECT_NE(text.find("[tev] failed to start!"), std::string::npos) << text;
}

TEST_F(PreviewViewerProcess, AProgramThatNeverListensIsKilled) {
    WriteScript("echo \"arguments: $*\"\nexec sleep 60");
    Gui::TevIpc link;
    QSignalSpy failures(&link, &Gui::TevIpc::FailedToStart);
    link.CreateImage("a", TwoPixels(), true);
    EXPECT_TRUE(link.IsRunning());
    ASSERT_TRUE(WaitUntil([&] { return failures.count() > 0; }, 9000));
    EXPECT_EQ(failures.at(0).at(0).toString(), "Connection was not established.");
    EXPECT_TRUE(WaitUntil([&] { return !link.IsRunning(); }, 3000));
    const std::string arguments = "arguments: --hostname 127.0.0.1:" + std::to_string(link.Port());
    EXPECT_NE(ViewerLog().find(arguments), std::string::npos) << ViewerLog();
    link.Stop();
    const std::string text = ProgramLog();
    EXPECT_NE(text.find("[tev] finished with exit status: 1"), std::string::npos) << text;
}

TEST_F(PreviewViewerProcess, OurViewerStartsOnceAndReceivesTheImages) {
    const std::filesystem::path starts = bin / "starts";
    const std::filesystem::path viewer = savedBin / Gui::ViewerExecutableName;
    ASSERT_TRUE(std::filesystem::exists(viewer)) << viewer;
    WriteScript("echo started >> '" + starts.string() + "'\nexec '" + viewer.string() + "' \"$@\"");
    Gui::TevIpc link;
    QSignalSpy failures(&link, &Gui::TevIpc::FailedToStart);
    const Bitmap4f bitmap = TwoPixels();
    link.CreateImage("Raw", bitmap, true);
    link.CreateImage("Denoised", bitmap, true);
    link.UpdateImage("Raw", bitmap, false);
    const bool updated =
        WaitUntil([&] { return ViewerLog().find("update \"Raw\"") != std::string::npos; }, 10000);
    EXPECT_TRUE(updated) << ViewerLog();
    EXPECT_EQ(failures.count(), 0);
    EXPECT_EQ(GuiTest::ReadFile(starts), "started\n");
    const std::string viewerLog = ViewerLog();
    EXPECT_NE(viewerLog.find("listening on 127.0.0.1:" + std::to_string(link.Port())),
              std::string::npos);
    EXPECT_NE(viewerLog.find("create \"Raw\" 2x1 R,G,B,A focus"), std::string::npos);
    EXPECT_NE(viewerLog.find("create \"Denoised\" 2x1 R,G,B,A focus"), std::string::npos);
    link.Stop();
    EXPECT_FALSE(link.IsRunning());
}

// Holds every thread of Qt's global pool until the end of the scope, so that a task started
// meanwhile is certain to be still waiting. The tasks share the state, as they may still be
// leaving it when the scope has ended.
class GlobalPoolHold {
public:
    GlobalPoolHold() {
        const int threads = QThreadPool::globalInstance()->maxThreadCount();
        for (int thread = 0; thread < threads; ++thread)
            QThreadPool::globalInstance()->start([state = state] {
                std::unique_lock<std::mutex> lock(state->mutex);
                ++state->started;
                state->changed.notify_all();
                state->changed.wait(lock, [&] { return state->released; });
            });
        std::unique_lock<std::mutex> lock(state->mutex);
        state->changed.wait(lock, [&] { return state->started == threads; });
    }
    ~GlobalPoolHold() {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->released = true;
        state->changed.notify_all();
    }
    GlobalPoolHold(const GlobalPoolHold&) = delete;
    GlobalPoolHold& operator=(const GlobalPoolHold&) = delete;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        bool released = false;
    };
    const std::shared_ptr<State> state = std::make_shared<State>();
};

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Refreshes of a 512 x 512 pair: a refresh scheduled while the previous one has not finished is
// skipped, one that may wait runs after it, and the tasks keep the images until they are done.
TEST_F(PreviewViewerProcess, RefreshesAreSkippedWhileOneRunsAndTheTasksKeepTheImages) {
    const std::filesystem::path viewer = savedBin / Gui::ViewerExecutableName;
    WriteScript("exec '" + viewer.string() + "' \"$@\"");
    Gui::TevIpc link;
    auto raw = std::make_shared<Bitmap4f>(512, 512);
    auto denoised = std::make_shared<Bitmap4f>(512, 512);
    link.CreateImage("Raw", *raw, true);
    link.CreateImage("Denoised", *denoised, true);
    ASSERT_TRUE(WaitUntil([&] {
        return ViewerLog().find("create \"Denoised\"") != std::string::npos;
    })) << ViewerLog();

    std::weak_ptr<Bitmap4f> watch = raw;
    {
        Gui::PreviewRefreshTasks tasks(link, raw, denoised);
        tasks.SetNames("Raw", "Denoised");
        raw.reset();
        denoised.reset();
        {
            // The first refresh cannot start before the pool is released: it is still on its
            // way when the second comes, however fast the machine.
            GlobalPoolHold hold;
            EXPECT_TRUE(tasks.Schedule(false, false));
            EXPECT_FALSE(tasks.Schedule(false, false));  // skipped
        }
        EXPECT_TRUE(tasks.Schedule(true, true));  // waits for the first if it runs, then refreshes
        tasks.ScheduleFinal();
        EXPECT_FALSE(watch.expired());
        // Leaving the scope waits for the running tasks before the images go.
    }
    EXPECT_TRUE(watch.expired());
    // The last refresh (with focus) arrives. The client replaces an update that it has not
    // started to write by a newer one of the same image, either way round: one to three updates
    // of each image arrive (never the skipped one), at most one of them without focus.
    const bool arrived = WaitUntil([&] {
        return ViewerLog().find("update \"Denoised\" 0,0 512x512 R,G,B,A focus") !=
               std::string::npos;
    });
    EXPECT_TRUE(arrived) << ViewerLog();
    const std::string text = ViewerLog();
    const size_t focused = Occurrences(text, "update \"Raw\" 0,0 512x512 R,G,B,A focus");
    const size_t all = Occurrences(text, "update \"Raw\"");
    EXPECT_GE(all, 1u) << text;
    EXPECT_LE(all, 3u) << text;
    EXPECT_LE(all - focused, 1u) << text;
    link.Stop();
}

// A viewer that accepts the connection and never reads: its socket fills up, and neither the
// refreshes ("Open image" waits for the running one, a cancel for all) nor the shutdown wait on it.
TEST_F(PreviewViewerProcess, AViewerThatNeverReadsHoldsNobodyUp) {
    // perl of the base system starts fast enough for the client's five tries on a busy machine.
    WriteScript(
        "exec perl -MIO::Socket::INET -e '($h, $p) = split /:/, $ARGV[0]; "
        "$s = IO::Socket::INET->new(LocalAddr => $h, LocalPort => $p, Listen => 1, ReuseAddr => 1) "
        "or die; $c = $s->accept; $| = 1; print \"accepted\\n\"; sleep 600' \"$2\"");
    Gui::TevIpc link;
    auto raw = std::make_shared<Bitmap4f>(512, 512);  // 4 MiB per update: the socket fills up
    auto denoised = std::make_shared<Bitmap4f>(512, 512);
    link.CreateImage("Raw", *raw, true);
    link.CreateImage("Denoised", *denoised, true);
    ASSERT_TRUE(WaitUntil([&] { return ViewerLog().find("accepted") != std::string::npos; }, 30000))
        << ViewerLog();

    QElapsedTimer timer;
    timer.start();
    {
        Gui::PreviewRefreshTasks tasks(link, raw, denoised);
        tasks.SetNames("Raw", "Denoised");
        for (int refresh = 0; refresh < 3; ++refresh) EXPECT_TRUE(tasks.Schedule(true, false));
        tasks.ScheduleFinal();
        tasks.Stop();
    }
    for (int refresh = 0; refresh < 3; ++refresh) link.UpdateImage("Raw", *raw, false);
    // A client that waited on the socket would hold these calls for its write time-out of 30 s.
    EXPECT_LT(timer.elapsed(), 20000);
    link.Stop();
    EXPECT_LT(timer.elapsed(), 25000);
    EXPECT_FALSE(link.IsRunning());
}

TEST_F(PreviewViewerProcess, StoppedRefreshesSendNothing) {
    Gui::TevIpc link;  // never started: updates are dropped
    auto raw = std::make_shared<Bitmap4f>(4, 4);
    Gui::PreviewRefreshTasks tasks(link, raw, nullptr);
    EXPECT_TRUE(tasks.Schedule(false, false));
    tasks.Stop();
    EXPECT_FALSE(tasks.HasImages());
    EXPECT_EQ(raw.use_count(), 1);
}

}  // namespace
