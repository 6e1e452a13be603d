/*
 * Keeps one link to the external image viewer: starting the viewer process, choosing its port and
 * running a TCP client on a thread of its own. CreateImage launches the viewer on first use
 * through StartViewer, which calls Init once to build the process, the client thread and the
 * signal wiring. When the process reports it has started, the client is told the address and port;
 * packets then reach it through queued signals. UpdateImage may run on any thread and shares
 * pendingUpdates with the client thread under pendingMutex. Stop ends the process before the
 * thread.
 */
#include "gui/preview/TevIpc.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <filesystem>

#include "base/Logger.h"
#include "base/PathManager.h"
#include "base/StringUtils.h"
#include "core/Bitmap.h"
#include "gui/preview/TevTcpClient.h"

#ifndef LUMETRA_VIEWER_NAME
#define LUMETRA_VIEWER_NAME "lumetra-viewer"
#endif

Base::Singleton<Gui::TevIpc> TevIpcInstance;

namespace Gui {

const char* const ViewerExecutableName = LUMETRA_VIEWER_NAME;

namespace {

constexpr int StartCheckMilliseconds = 5000;
constexpr int StopWaitMilliseconds = 1000;

}  // namespace

TevIpc::TevIpc() { setObjectName("TevIpc"); }

TevIpc::~TevIpc() { Stop(); }

void TevIpc::Init() {
    if (initialised) return;
    initialised = true;
    process = new QProcess(this);
    clientThread = new QThread(this);
    // The client has no parent so it can move to clientThread; the finished connection below
    // deletes it there.
    auto* client = new TevTcpClient();
    client->moveToThread(clientThread);

    // These types cross threads in queued signals, so they must be registered with the meta-object
    // system.
    qRegisterMetaType<QHostAddress>("QHostAddress");
    qRegisterMetaType<Gui::TevPacketType>("TevPacketType");
    qRegisterMetaType<Gui::TevPacketType>("Gui::TevPacketType");

    connect(this, &TevIpc::StartTevClient, client, &TevTcpClient::Start);
    connect(this, &TevIpc::SendWithTevClient, client, &TevTcpClient::Send);
    // Updates of several MiB each would pile up in the client thread's event queue behind a
    // slow viewer: the queue carries only the news that an image has one waiting, and the client
    // takes the newest when it gets there.
    connect(this, &TevIpc::UpdatePending, client, [this, client](const QString& name) {
        QByteArray packet;
        {
            std::lock_guard<std::mutex> lock(pendingMutex);
            // take removes the entry, so the next UpdateImage of this name emits UpdatePending
            // again.
            packet = pendingUpdates.take(name);
        }
        // An empty packet means nothing is left waiting for this name.
        if (!packet.isEmpty()) client->Send(TevPacketType::UpdateImageV3, name, std::move(packet));
    });
    connect(clientThread, &QThread::finished, client, &QObject::deleteLater);
    connect(client, &TevTcpClient::FailedToConnect, this, &TevIpc::OnClientFailedToConnect);
    connect(process, &QProcess::started, this, &TevIpc::OnProcessStarted);
    connect(process, &QProcess::errorOccurred, this,
            [this](QProcess::ProcessError error) { OnProcessError(int(error)); });
    connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            [this](int exitCode, QProcess::ExitStatus status) {
                OnProcessFinished(exitCode, int(status));
            });
    clientThread->start(QThread::InheritPriority);
}

void TevIpc::StartViewer() {
    Init();
    // running stays true until OnProcessError sees FailedToStart or OnProcessFinished runs, so
    // repeated CreateImage calls start one process.
    if (running) return;
    running = true;

    const QString program =
        QString::fromStdString((PathManager.AbsolutePath("bin") / ViewerExecutableName).string());
    // A new port is chosen at every start; OnProcessStarted hands it to the client.
    port = FindUnusedPort();
    const QStringList arguments = {"--hostname", address.toString() + ":" + QString::number(port)};
    const std::filesystem::path logFile = PathManager.AbsolutePath("log") / "tev.log";
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardOutputFile(QString::fromStdString(logFile.string()), QIODevice::Truncate);
    Log(Base::Logger::Severity::Debug,
        Base::Format("[tev] Starting: %s %s", program.toStdString().c_str(),
                     arguments.join(' ').toStdString().c_str()));

    process->start(program, arguments, QIODevice::ReadWrite);
    // Each attempt is stamped. A timer left over from an earlier attempt finds a newer startTime
    // and does nothing, so it cannot kill a later process.
    const QTime attempt = QTime::currentTime();
    startTime = attempt;
    QTimer::singleShot(StartCheckMilliseconds, this, [this, attempt] {
        if (startTime != attempt || !running || process->state() == QProcess::Running) return;
        process->kill();
        Log(Base::Logger::Severity::Error, "[tev] failed to start in time!");
        emit FailedToStart(tr("Failed to start in time."));
    });
}

quint16 TevIpc::FindUnusedPort() {
    QTcpServer server;
    // Port 0 lets the system pick a free port.
    server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    const quint16 freePort = server.serverPort();
    QTcpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    probe.connectToHost(QHostAddress(QHostAddress::LocalHost), freePort);
    // The probe's accepted and closed connection leaves the port in TIME_WAIT, so the system does
    // not hand it out again before the viewer binds it.
    if (server.waitForNewConnection(0)) {
        QTcpSocket* accepted = server.nextPendingConnection();
        accepted->close();
        delete accepted;
    } else {
        Log(Base::Logger::Severity::Warning,
            "[tev] Provided unused port was not put into a TIME_WAIT state!");
    }
    Log(Base::Logger::Severity::Debug, Base::Format("[tev] Providing unused port: %hu", freePort));
    return freePort;
}

void TevIpc::OnProcessStarted() {
    emit StartTevClient(address, port);
    Log(Base::Logger::Severity::Message, "[tev] Client started");
}

void TevIpc::OnProcessError(int error) {
    if (error == int(QProcess::FailedToStart)) {
        running = false;
        Log(Base::Logger::Severity::Error, "[tev] failed to start!");
        emit FailedToStart(tr("Process failed to start."));
    }
    Log(Base::Logger::Severity::Debug, Base::Format("[tev] process reports error: %i", error));
}

void TevIpc::OnProcessFinished(int /*exitCode*/, int exitStatus) {
    running = false;
    Log(Base::Logger::Severity::Message,
        Base::Format("[tev] finished with exit status: %i", exitStatus));
}

void TevIpc::OnClientFailedToConnect() {
    // Killing the process makes OnProcessFinished clear running, so a later CreateImage starts a
    // new viewer.
    if (process != nullptr) process->kill();
    emit FailedToStart(tr("Connection was not established."));
}

void TevIpc::CreateImage(const QString& name, const Core::Bitmap& bitmap, bool grabFocus) {
    StartViewer();
    emit SendWithTevClient(TevPacketType::CreateImage, name,
                           BuildTevCreateImagePacket(name, bitmap, grabFocus));
}

void TevIpc::UpdateImage(const QString& name, const Core::Bitmap& bitmap, bool grabFocus) {
    if (!running || clientThread == nullptr) return;
    // The packet is built before the lock is taken, so encoding does not hold up the client
    // thread.
    QByteArray packet = BuildTevUpdateImagePacket(name, bitmap, grabFocus);
    if (!clientThread->isRunning()) return;
    bool announced = false;
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        // If the name is already present, an UpdatePending signal is still queued. Only the packet
        // is replaced: three updates before the client runs give one signal, and the third packet
        // is sent.
        announced = pendingUpdates.contains(name);
        pendingUpdates.insert(name, std::move(packet));
    }
    if (!announced) emit UpdatePending(name);
}

void TevIpc::Stop() {
    if (process != nullptr && process->state() != QProcess::NotRunning) {
        // The wait is bounded to StopWaitMilliseconds, so shutdown does not hang on a viewer that
        // does not exit.
        process->kill();
        process->waitForFinished(StopWaitMilliseconds);
    }
    if (clientThread != nullptr && clientThread->isRunning()) {
        // wait has no timeout; after the thread finishes, the client is deleted through
        // deleteLater.
        clientThread->quit();
        clientThread->wait();
    }
}

}  // namespace Gui
