// The program's one link to the external HDR viewer in which preview renders are shown. It
// starts the viewer (the executable named by ViewerExecutableName in the "bin" folder) on demand
// on a free local port, owns the thread of the TCP client that carries the packets, turns image
// requests into packets and reports start failures. The viewer is optional: when it is missing
// or does not come up, listeners of FailedToStart are told and the program goes on.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTime>
#include <atomic>
#include <mutex>

#include "base/Singleton.h"
#include "gui/preview/TevPackets.h"

class QProcess;
class QThread;

namespace Gui {

// File name of the viewer executable in the "bin" folder, fixed when the program is built.
extern const char* const ViewerExecutableName;

class TevIpc : public QObject {
    Q_OBJECT

public:
    TevIpc();
    ~TevIpc() override;

    // Starts the viewer when it is not running, then sends a create-image packet.
    void CreateImage(const QString& name, const Core::Bitmap& bitmap, bool grabFocus);
    // Sends the bitmap's pixels, only while a viewer is running. Callable from any thread; never
    // waits for the viewer. An update that has not reached the client yet is replaced by a newer
    // one of the same image, so updates cannot pile up behind a slow viewer.
    void UpdateImage(const QString& name, const Core::Bitmap& bitmap, bool grabFocus);
    // Stops the viewer and the client thread; called by the shell's shutdown.
    void Stop();

    bool IsRunning() const { return running.load(); }
    quint16 Port() const { return port; }

signals:
    void StartTevClient(QHostAddress hostAdress, quint16 port);
    void SendWithTevClient(Gui::TevPacketType type, QString imgName, QByteArray packet);
    // An update of the image waits in pendingUpdates for the client.
    void UpdatePending(QString imgName);
    void FailedToStart(QString failureMessage);

private:
    void Init();
    void StartViewer();
    quint16 FindUnusedPort();
    void OnProcessStarted();
    void OnProcessError(int error);
    void OnProcessFinished(int exitCode, int exitStatus);
    void OnClientFailedToConnect();

    bool initialised = false;
    // Written on the GUI thread, read by the refresh tasks of the global thread pool.
    std::atomic<bool> running = false;
    QProcess* process = nullptr;
    QThread* clientThread = nullptr;
    QTime startTime;
    // The newest update per image not yet taken by the client (written by the refresh tasks).
    std::mutex pendingMutex;
    QHash<QString, QByteArray> pendingUpdates;
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 14158;
};

}  // namespace Gui

// The process's one viewer link.
extern Base::Singleton<Gui::TevIpc> TevIpcInstance;
