// A printer's HTTP service for tests and benchmarks, on 127.0.0.1 and an ephemeral port, in a
// thread of its own. It answers GET /api/printer-profile and /api/printer-setting with bodies,
// statuses and delays set by knobs (or never, when held open), and streams POST /api/print-jobs:
// it keeps the form part's header, counts and hashes the part's bytes without storing them and
// checks that exactly one part came.
#pragma once

#include <QCryptographicHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace GuiTest {

// What a test gives a printer widget's connect to the fake printer: the replies come from a thread
// of the test program, which a loaded machine may leave waiting for seconds.
constexpr int FakePrinterConnectWaitMs = 120000;

// A fake printer whose server and sockets live in their own thread. The constructor returns only
// once the server listens. Each request is parsed and answered by socket events in that thread.
// The test thread sets knobs and reads what came in only through the mutex-guarded accessors, or
// through the atomic byte counter.
class FakePrinterServer {
public:
    // Copied under the mutex each time a reply is made, so a SetKnobs call between requests
    // changes only the replies that follow it.
    struct Knobs {
        QByteArray profileBody = R"({"printerType":"QX-1"})";
        QByteArray settingBody = R"({"printerName":"Lab printer"})";
        int profileStatus = 200;
        int settingStatus = 200;
        int profileDelayMs = 0;
        int settingDelayMs = 0;
        bool holdOpen = false;        // GET requests are never answered
        int uploadStatus = 200;
        bool holdUploadOpen = false;  // the upload is read but never answered
        bool hashUploads = true;
    };
    // One entry per POST, added as soon as its request header is parsed, so Uploads() can show an
    // entry that is still streaming with complete false.
    struct Upload {
        QByteArray partHeader;
        qint64 byteCount = 0;
        // Stays empty when hashUploads was off at the time the request header was parsed.
        QByteArray sha256;  // hex
        // True when the bytes held back at the end of the body equal the closing delimiter
        // exactly.
        bool onePart = false;
        bool complete = false;
    };

    // Run blocks until the lambda has run in the thread, so the server is created there and port
    // is set before the constructor returns. Port 0 lets the system choose a free port.
    FakePrinterServer() {
        anchor.moveToThread(&thread);
        thread.start();
        Run([this] {
            server = new QTcpServer;
            server->listen(QHostAddress::LocalHost, 0);
            port = server->serverPort();
            QObject::connect(server, &QTcpServer::newConnection, server, [this] { accept(); });
        });
    }
    // The server is deleted inside its own thread before that thread is stopped. Sockets from
    // nextPendingConnection are the server's children, so they go with it.
    ~FakePrinterServer() {
        Run([this] { delete server; });
        thread.quit();
        thread.wait();
    }

    quint16 Port() const { return port; }
    QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(port); }

    void SetKnobs(const Knobs& value) {
        std::lock_guard lock(mutex);
        knobs = value;
    }
    std::vector<QByteArray> Requests() const {
        std::lock_guard lock(mutex);
        return requests;
    }
    std::vector<Upload> Uploads() const {
        std::lock_guard lock(mutex);
        return uploads;
    }
    // Read without the mutex, so a test can poll progress while an upload streams. It counts body
    // bytes after the part header, across all uploads.
    qint64 UploadBytesReceived() const { return uploadBytes.load(); }

private:
    // Parse state of one socket. It is owned by a shared_ptr captured in the readyRead lambda, so
    // it lasts as long as that connection and is reset after each finished request.
    struct Connection {
        QByteArray buffer;
        bool headerDone = false;
        QByteArray method, path, boundary;
        qint64 contentLength = 0;
        // Body bytes counted against contentLength, including the opening boundary line and the
        // part header.
        qint64 consumed = 0;
        bool partHeaderDone = false;
        QByteArray held;  // bytes that may belong to the closing delimiter
        std::unique_ptr<QCryptographicHash> hash;
        // An index rather than a reference, so growing the uploads vector for another connection
        // cannot invalidate it.
        std::size_t uploadIndex = 0;
    };

    template <typename Function>
    void Run(Function function) {
        // With a blocking queued call the caller waits for the thread to run the function, so Run
        // must not be called from inside that thread itself.
        QMetaObject::invokeMethod(&anchor, function, Qt::BlockingQueuedConnection);
    }

    // Loops because one newConnection signal can stand for several pending connections.
    void accept() {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            // Bounded, so that the printer's side holds at most this much of an upload.
            socket->setReadBufferSize(1 << 20);
            auto connection = std::make_shared<Connection>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [this, socket, connection] { read(socket, *connection); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    // Data arrives in arbitrary chunks, so it is appended to the buffer and parsing waits until
    // the blank line ending the request header has arrived.
    void read(QTcpSocket* socket, Connection& c) {
        c.buffer += socket->readAll();
        if (!c.headerDone) {
            const int end = c.buffer.indexOf("\r\n\r\n");
            if (end < 0) return;
            // Lines are split on '\n' only; trimmed() later drops the '\r' left at each line's
            // end.
            const QList<QByteArray> lines = c.buffer.left(end).split('\n');
            // value() returns an empty array when a part is missing, so a malformed request line
            // gives an empty method or path instead of failing.
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            c.method = requestLine.value(0);
            c.path = requestLine.value(1);
            for (const QByteArray& line : lines.mid(1)) {
                const int colon = line.indexOf(':');
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                if (name == "content-length") c.contentLength = value.toLongLong();
                if (name == "content-type" && value.contains("boundary=")) {
                    // The 9 skips "boundary=" itself. A quoted value such as "abc" in quotes loses
                    // its first and last characters, leaving abc.
                    c.boundary = value.mid(value.indexOf("boundary=") + 9);
                    if (c.boundary.startsWith('"')) c.boundary = c.boundary.mid(1).chopped(1);
                }
            }
            // Drops the header and its 4-byte blank line, so whatever is left is the start of the
            // body.
            c.buffer.remove(0, end + 4);
            c.headerDone = true;
            std::lock_guard lock(mutex);
            requests.push_back(c.method + ' ' + c.path);
            if (c.method == "POST") {
                c.uploadIndex = uploads.size();
                uploads.emplace_back();
                if (knobs.hashUploads) {
                    c.hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
                }
            }
        }
        // A GET is answered as soon as its header is complete. Resetting the connection lets a
        // later request on the same socket be parsed from scratch.
        if (c.method == "GET") {
            answerGet(socket, c.path);
            c = Connection{};
            return;
        }
        // On later readyRead calls headerDone skips the header parse, so each new chunk of the
        // body comes straight here.
        streamUpload(socket, c);
    }

    void answerGet(QTcpSocket* socket, const QByteArray& path) {
        Knobs current;
        {
            std::lock_guard lock(mutex);
            current = knobs;
        }
        // The socket is left open with no reply at all.
        if (current.holdOpen) return;
        const bool profile = path.endsWith("/printer-profile");
        const QByteArray body = profile ? current.profileBody : current.settingBody;
        const int status = profile ? current.profileStatus : current.settingStatus;
        const int delay = profile ? current.profileDelayMs : current.settingDelayMs;
        // The timer is bound to the socket and fires after delay ms (0 means the next pass of the
        // event loop). The QPointer check skips a socket that is already gone.
        QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(delay, socket, [guarded, status, body] {
            if (guarded) Respond(guarded, status, body);
        });
    }

    // With boundary abc the closing delimiter is "\r\n--abc--\r\n", 11 bytes long.
    void streamUpload(QTcpSocket* socket, Connection& c) {
        const QByteArray closing = "\r\n--" + c.boundary + "--\r\n";
        if (!c.partHeaderDone) {
            const int end = c.buffer.indexOf("\r\n\r\n");
            if (end < 0) return;
            // Skips the opening "--boundary" line, so partHeader holds only the part's header
            // lines.
            const int headerStart = c.buffer.indexOf("\r\n") + 2;
            {
                std::lock_guard lock(mutex);
                uploads[c.uploadIndex].partHeader = c.buffer.mid(headerStart, end - headerStart);
            }
            c.consumed += end + 4;
            c.buffer.remove(0, end + 4);
            c.partHeaderDone = true;
        }
        // The last closing.size() bytes are always held back because they may be the delimiter.
        // With 100 bytes held and an 11-byte delimiter, 89 are released to the hash and byteCount.
        c.held += c.buffer;
        c.consumed += c.buffer.size();
        uploadBytes += c.buffer.size();
        c.buffer.clear();
        if (c.held.size() > closing.size()) {
            const int release = c.held.size() - closing.size();
            if (c.hash) c.hash->addData(c.held.constData(), release);
            {
                std::lock_guard lock(mutex);
                uploads[c.uploadIndex].byteCount += release;
            }
            c.held.remove(0, release);
        }
        // The upload stays open until Content-Length bytes have been consumed. Only then is the
        // held tail compared with the delimiter.
        if (c.consumed < c.contentLength) return;
        Knobs current;
        {
            std::lock_guard lock(mutex);
            Upload& upload = uploads[c.uploadIndex];
            upload.onePart = c.held == closing;
            upload.complete = true;
            if (c.hash) upload.sha256 = c.hash->result().toHex();
            current = knobs;
        }
        // Reset before responding, so the finished upload leaves no state on this socket.
        c = Connection{};
        if (!current.holdUploadOpen) Respond(socket, current.uploadStatus, "{}");
    }

    // Any status other than 200 gets the reason "Error". disconnectFromHost closes only after
    // pending writes are sent, so the reply goes out before the socket shuts.
    static void Respond(QTcpSocket* socket, int status, const QByteArray& body) {
        const QByteArray reason = status == 200 ? "OK" : "Error";
        socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                      "\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QThread thread;
    QObject anchor;  // lives in the thread: the context of the calls made there
    QTcpServer* server = nullptr;
    quint16 port = 0;
    // Mutable so the const accessors can lock it.
    mutable std::mutex mutex;
    Knobs knobs;
    std::vector<QByteArray> requests;
    std::vector<Upload> uploads;
    // The only result shared without the mutex.
    std::atomic<qint64> uploadBytes{0};
};

}  // namespace GuiTest
