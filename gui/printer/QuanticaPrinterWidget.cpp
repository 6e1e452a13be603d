/*
 * Implements the printer-connection panel: a host field checked by HostnameValidator, a connect
 * exchange that GETs two JSON endpoints under /api and shows the printer's name and type, an
 * upload worker that POSTs one file as multipart form data, and an mDNS search that fills a combo
 * box with matching printers. Every change of the host text drops the connection and republishes
 * an UploadTarget, which the upload worker copies under uploadMutex instead of reading widgets.
 * Each search builds a new Server, Cache and Browser, and each added service gets a ResolveTask
 * that calls DeviceDiscovered when its address resolves or its attributes match mdnsIdentifier.
 * The panel reacts to input and profile changes only after ConnectSignals has been called.
 */
#include "gui/printer/QuanticaPrinterWidget.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QTimer>
#include <algorithm>

#include "base/Logger.h"
#include "base/StringUtils.h"
#include "controller/Controller.h"
#include "gui/jobs/SettingsManager.h"
#include "gui/kit/ApplicationWindowBase.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/Icons.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/kit/WidgetKit.h"
#include "localdiscovery/Browser.h"
#include "localdiscovery/Cache.h"
#include "localdiscovery/Resolver.h"
#include "localdiscovery/Server.h"
#include "localdiscovery/Service.h"

namespace {

// Length of one search window: the search button stays disabled until the discovery timer fires
// after this many milliseconds.
constexpr int DISCOVERY_TIMEOUT_MS = 10000;
constexpr qint64 MAX_REPLY_BYTES = 1024 * 1024;
const char* const API_PATH = "/api";
const char* const MDNS_IDENTIFIER_KEY = "Settings/quanticaPrinterMDNSIdentifier";
const char* const SERVICE_TYPE = "_http._tcp.local.";

// The reply's JSON object; empty for invalid JSON, a non-object or a body above 1 MiB.
QJsonObject ReadReplyObject(QNetworkReply* reply) {
    // Asking for one byte beyond the limit tells a body of exactly 1 MiB (accepted) from a longer
    // one (rejected) without reading the rest.
    const QByteArray body = reply->read(MAX_REPLY_BYTES + 1);
    // bytesAvailable catches data still buffered after the read. An empty object is what callers
    // treat as failure, so oversize bodies fail the connect.
    if (body.size() > MAX_REPLY_BYTES || reply->bytesAvailable() > 0) return {};
    return QJsonDocument::fromJson(body).object();
}

// Escapes the name for a quoted Content-Disposition filename. For example, a"b\c.txt becomes
// a\"b\\c.txt. CR and LF are dropped so the name cannot end the header line.
QString QuotedFileName(const QString& name) {
    QString quoted;
    for (const QChar c : name) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) continue;
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) quoted += QLatin1Char('\\');
        quoted += c;
    }
    return quoted;
}

// A tooltip, as a justified rich-text cell when it is wider than 240 pixels in the widget's font.
void SetWidgetToolTipText(QWidget* widget, const QString& text) {
    widget->setToolTip(Gui::FormatWidgetToolTip(widget, text));
}

}  // namespace

HostnameValidator::HostnameValidator(QObject* parent) : Gui::SpectrumValidator(parent) {}

QString HostnameValidator::Normalize(const QString& text) const {
    QString copy = text;
    if (!copy.contains(QStringLiteral("//"))) copy.prepend(QStringLiteral("//"));
    const QUrl url(copy, QUrl::TolerantMode);
    const QString printed =
        url.toString(QUrl::RemoveScheme | QUrl::RemoveUserInfo | QUrl::RemovePath);
    return printed.mid(2);
}

QValidator::State HostnameValidator::validateImpl(QString& input, int&) const {
    // Text is Acceptable only when normalizing leaves it unchanged. Anything with a scheme, path
    // or user info stays Intermediate, which keeps the connect button disabled.
    return input == Normalize(input) ? Acceptable : Intermediate;
}

void HostnameValidator::fixup(QString& input) const {
    const QString normalized = Normalize(input);
    // An empty normalization leaves the typed text as it was instead of clearing the field.
    if (!normalized.isEmpty()) input = normalized;
}

namespace Gui {

// ---------------------------------------------------------------------------------------------
// Widget

QuanticaPrinterWidget::QuanticaPrinterWidget(QWidget* parent)
    : QWidget(parent),
      gridLayout(new QGridLayout(this)),
      addressCaption(new ElidedLabel(this)),
      hostField(new QLineEdit(this)),
      statusLabel(new ElidedLabel(this)),
      discoveredPrinters(CreateComboBox(this)),
      connectButton(new SpectrumActionButton(this)),
      searchButton(new SpectrumActionButton(this)),
      discoveryTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("QuanticaPrinterWidget"));
    gridLayout->setObjectName(QStringLiteral("layoutQuanticaPrinterWidget"));
    // The validator is parented to the field, so it is deleted with the field.
    hostField->setValidator(new HostnameValidator(hostField));
    statusLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    connectButton->setIcon(GetIcon(QStringLiteral("networkConnect")));
    searchButton->setIcon(GetIcon(QStringLiteral("networkSearch")));
    // Both buttons show text beside the icon and keep a fixed height in the grid.
    for (SpectrumActionButton* button : {connectButton, searchButton}) {
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    }
    discoveryTimer->setInterval(DISCOVERY_TIMEOUT_MS);

    gridLayout->addWidget(addressCaption, 0, 0, 1, 3);
    gridLayout->addWidget(hostField, 1, 0);
    gridLayout->addWidget(connectButton, 1, 1);
    gridLayout->addWidget(discoveredPrinters, 2, 0);
    gridLayout->addWidget(searchButton, 2, 1);
    gridLayout->addWidget(statusLabel, 3, 0, 1, 3);
    // The expanding spacer below the status row pushes all rows to the top of the panel.
    gridLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 6, 0,
                        1, 3);

    // Runs once with the empty field: the connect button starts disabled and the initial target
    // (not connected, empty host) is published for the worker.
    RefreshConnectionState();
    publishTarget();
}

// The tasks' resolvers and the browser were built on the server and cache, so they are destroyed
// first, in this order.
QuanticaPrinterWidget::~QuanticaPrinterWidget() {
    resolveTasks.clear();
    mdnsBrowser.reset();
    mdnsCache.reset();
    mdnsServer.reset();
}

void QuanticaPrinterWidget::ConnectSignals() {
    if (SettingsManagerInstance) {
        connect(SettingsManagerInstance, &SettingsManager::ActivePrinterProfileChanged, this,
                &QuanticaPrinterWidget::onActivePrinterProfileChanged);
    }
    connect(hostField, &QLineEdit::textChanged, this, &QuanticaPrinterWidget::RefreshConnectionState);
    // setText leaves isModified false, so an unedited field showing a cut address skips the
    // write-back. The profile then keeps its full URL. Any user edit sets isModified and lets the
    // field's text be stored.
    connect(hostField, &QLineEdit::editingFinished, this, [this] {
        if (hostShownCut && !hostField->isModified()) return;
        ControllerSingleton.ActivePrinterProfile().SetURL(hostField->text().toStdString());
    });
    connect(hostField, &QLineEdit::returnPressed, this,
            &QuanticaPrinterWidget::onConnectButtonClicked);
    // activated fires only on a user's choice, not when DeviceDiscovered adds items, so filling
    // the list does not overwrite the host field.
    connect(discoveredPrinters, QOverload<int>::of(&QComboBox::activated), this,
            &QuanticaPrinterWidget::onHostComboBoxIndexChanged);
    connect(connectButton, &QToolButton::clicked, this,
            &QuanticaPrinterWidget::onConnectButtonClicked);
    connect(searchButton, &QToolButton::clicked, this,
            &QuanticaPrinterWidget::onDiscoverButtonClicked);
    connect(discoveryTimer, &QTimer::timeout, this, &QuanticaPrinterWidget::onDiscoveryTimeout);
}

void QuanticaPrinterWidget::SetTexts() {
    addressCaption->SetFullText(tr("Network address:"));
    connectButton->SetText(tr("Connect"));
    SetWidgetToolTipText(connectButton, tr("Connect to a Quantica printer over network."));
    searchButton->SetText(tr("Search"));
    SetWidgetToolTipText(searchButton, tr("Discover Quantica printer in local network and populate "
                                      "Hostname field if found"));
    statusLabel->SetFullText(tr("Not connected"));
}

void QuanticaPrinterWidget::SaveUiState(QSettings& settings) {
    settings.setValue(QLatin1String(MDNS_IDENTIFIER_KEY), mdnsIdentifier);
}

void QuanticaPrinterWidget::RestoreUiState(QSettings& settings) {
    const QVariant stored = settings.value(QLatin1String(MDNS_IDENTIFIER_KEY));
    // Without a stored value the identifier keeps its default "Quantica".
    if (stored.isValid()) mdnsIdentifier = stored.toString();
}

// Every text change drops an existing connection, so a later upload cannot reach a host that was
// never connected. The new URL is then published for the worker.
void QuanticaPrinterWidget::RefreshConnectionState() {
    int position = 0;
    QString text = hostField->text();
    // validate takes non-const references, so the text is copied into a local first.
    connectButton->setEnabled(hostField->validator()->validate(text, position) ==
                              QValidator::Acceptable);
    if (connected) setConnected(false);
    publishTarget();
}

QUrl QuanticaPrinterWidget::PrinterUrl() const {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setAuthority(hostField->text(), QUrl::TolerantMode);
    // An address without a port gets port 80 set explicitly. An address given with a port keeps
    // it, for example "host:8080" stays on 8080.
    url.setPort(url.port(80));
    return url;
}

bool QuanticaPrinterWidget::IsUploading() const {
    // Locked because the upload worker sets and clears the flag on its own thread.
    std::lock_guard lock(uploadMutex);
    return uploadActive;
}

UploadTarget QuanticaPrinterWidget::CaptureUploadTarget() const { return {connected, PrinterUrl()}; }

void QuanticaPrinterWidget::setConnected(bool value) {
    // Repeated calls with the same value emit nothing.
    if (connected == value) return;
    connected = value;
    // Publishing before emitting means slots reacting to PrinterConnected or PrinterDisconnected
    // already see the matching target.
    publishTarget();
    if (connected) {
        emit PrinterConnected();
    } else {
        emit PrinterDisconnected();
    }
}

void QuanticaPrinterWidget::publishTarget() {
    // The target is built from widgets outside the lock, and only the copy into the shared field
    // is guarded.
    const UploadTarget target = CaptureUploadTarget();
    std::lock_guard lock(uploadMutex);
    publishedTarget = target;
}

void QuanticaPrinterWidget::onActivePrinterProfileChanged() {
    // An address too long for the field shows cut; the profile keeps it whole until the user
    // edits the field or picks a discovered printer.
    const std::string& url = ControllerSingleton.ActivePrinterProfile().URL();
    hostField->setText(ShownText(url));
    hostShownCut = IsShownCut(url);
    RefreshConnectionState();
}

// ---------------------------------------------------------------------------------------------
// Connect exchange

void QuanticaPrinterWidget::onConnectButtonClicked() {
    // Disabled for the whole exchange, because the nested event loop below can deliver another
    // click.
    connectButton->setEnabled(false);
    QNetworkAccessManager* manager = NetworkAccessManagerInstance;
    if (!manager) {
        // Used when no shared manager exists: created once, parented to the application object,
        // and reused by later connects.
        static QNetworkAccessManager* fallback = nullptr;
        if (!fallback) fallback = new QNetworkAccessManager(QCoreApplication::instance());
        manager = fallback;
    }
    auto makeRequest = [this](const char* endpoint) {
        QUrl url = PrinterUrl();
        url.setPath(QLatin1String(API_PATH) + QLatin1String(endpoint), QUrl::DecodedMode);
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        return request;
    };
    // Both requests are sent before waiting, so they run in parallel under one shared timeout.
    QNetworkReply* profileReply = manager->get(makeRequest("/printer-profile"));
    QNetworkReply* settingReply = manager->get(makeRequest("/printer-setting"));

    QEventLoop loop;
    // Quits when the second reply finishes, whichever order they arrive in. The single-shot timer
    // ends the wait after connectWaitMs even if one reply is still pending.
    auto quitWhenBoth = [&] {
        if (profileReply->isFinished() && settingReply->isFinished()) loop.quit();
    };
    connect(profileReply, &QNetworkReply::finished, &loop, quitWhenBoth);
    connect(settingReply, &QNetworkReply::finished, &loop, quitWhenBoth);
    QTimer::singleShot(connectWaitMs, &loop, &QEventLoop::quit);
    // If both replies already finished, exec is skipped, since no further signal would quit the
    // loop.
    if (!profileReply->isFinished() || !settingReply->isFinished()) loop.exec();

    bool failed = false;
    QJsonObject objects[2];
    QNetworkReply* replies[2] = {profileReply, settingReply};
    // A reply that is unfinished, has a network error, or has an empty or invalid JSON body marks
    // the whole connect as failed. Both replies must succeed.
    for (int i = 0; i < 2; ++i) {
        if (!replies[i]->isFinished() || replies[i]->error() != QNetworkReply::NoError) {
            failed = true;
            continue;
        }
        objects[i] = ReadReplyObject(replies[i]);
        if (objects[i].isEmpty()) failed = true;
    }
    if (failed) {
        statusLabel->SetFullText(tr("Failed to connect"));
        statusLabel->setStyleSheet(QStringLiteral("color: red;"));
        setConnected(false);
    } else {
        // printerName comes from the printer-setting reply (index 1) and printerType from the
        // printer-profile reply (index 0).
        statusLabel->SetFullText(tr("Connected to ") + objects[1][QStringLiteral("printerName")].toString() +
                                 tr(" (Type ") + objects[0][QStringLiteral("printerType")].toString() +
                                 QStringLiteral(")"));
        statusLabel->setStyleSheet(QStringLiteral("color: green;"));
        setConnected(true);
    }
    for (QNetworkReply* reply : replies) {
        if (reply->isFinished()) {
            reply->deleteLater();
        } else {
            // A reply still running after the timeout is deleted once it finishes. The manager is
            // the connection context, so the deletion is dropped if the manager is destroyed
            // first.
            connect(reply, &QNetworkReply::finished, manager, [reply] { reply->deleteLater(); });
        }
    }
    connectButton->setEnabled(true);
}

// ---------------------------------------------------------------------------------------------
// Upload

QHttpMultiPart* BuildPrintJobMultiPart(const QString& path) {
    const QFileInfo info(path);
    // Rejects directories and missing paths before opening.
    if (!info.isFile()) return nullptr;
    auto* file = new QFile(path);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        return nullptr;
    }
    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // From here the file belongs to the multipart object, so deleting the multipart closes and
    // deletes the file.
    file->setParent(multiPart);
    QHttpPart part;
    part.setRawHeader("Content-Disposition",
                      "form-data; name=\"file\"; filename=\"" +
                          QuotedFileName(info.fileName()).toUtf8() + "\"");
    part.setBodyDevice(file);
    multiPart->append(part);
    return multiPart;
}

void QuanticaPrinterWidget::postStatus(const QString& text, const QString& styleSheet) {
    // Runs the label update on the widget's thread, because the upload worker must not touch
    // widgets directly.
    QMetaObject::invokeMethod(
        this,
        [this, text, styleSheet] {
            statusLabel->SetFullText(text);
            statusLabel->setStyleSheet(styleSheet);
        },
        Qt::QueuedConnection);
}

Base::JobEndIndicator QuanticaPrinterWidget::UploadPrintJob(Base::JobHandle handle,
                                                            const QString& path) {
    UploadTarget target;
    {
        std::lock_guard lock(uploadMutex);
        // Copied under the lock, so the worker uses one consistent pair of connection flag and URL
        // even if the GUI republishes meanwhile.
        target = publishedTarget;
    }
    return UploadPrintJob(handle, path, target);
}

Base::JobEndIndicator QuanticaPrinterWidget::UploadPrintJob(Base::JobHandle handle,
                                                            const QString& path,
                                                            const UploadTarget& target) {
    // Checked before claiming the upload slot, so these failures leave uploadActive untouched.
    if (!target.connected) return handle.Failed("Printer is not connected");
    if (path.isEmpty()) return handle.Failed("Path to slices is empty");
    // The job's own calls take the job's lock, which the cancel notifier holds while it takes
    // the upload lock: they are never made under the upload lock.
    bool busy = false;
    {
        std::lock_guard lock(uploadMutex);
        // Test and set happen under one lock, so of two concurrent uploads only one sees busy as
        // false.
        busy = uploadActive;
        uploadActive = true;
    }
    if (busy) return handle.Failed("An upload is already in progress");
    QHttpMultiPart* multiPart = BuildPrintJobMultiPart(path);
    if (!multiPart) {
        {
            std::lock_guard lock(uploadMutex);
            // The slot is released before failing, so a later upload can run.
            uploadActive = false;
        }
        return handle.Failed(Base::Format("Cannot open file %s", path.toUtf8().constData()));
    }

    QMetaObject::invokeMethod(this, [this] { emit UploadStarted(); }, Qt::QueuedConnection);
    {
        std::lock_guard lock(uploadMutex);
        uploadJob = handle;
    }
    // The notifier only queues an abort to the reply's thread and does nothing while no reply is
    // stored yet.
    handle.SetCancelNotifier([this] {
        std::lock_guard lock(uploadMutex);
        if (uploadReply) QMetaObject::invokeMethod(uploadReply, "abort", Qt::QueuedConnection);
    });
    Log(Base::Logger::Severity::Message,
        Base::Format("Uploading slices from file %s to %s", path.toUtf8().constData(),
                     target.url.toDisplayString().toUtf8().constData()));

    QUrl url = target.url;
    url.setPath(QLatin1String(API_PATH) + QLatin1String("/print-jobs"), QUrl::DecodedMode);
    // Created on the worker thread without a parent, so the reply and its events belong to this
    // thread and the local loop. FinishUpload deletes it.
    auto* manager = new QNetworkAccessManager;
    QNetworkReply* reply = manager->post(QNetworkRequest(url), multiPart);
    // Parenting the body to the reply means deleting the reply frees the body and its file.
    multiPart->setParent(reply);

    // The progress handlers run on this thread while the loop below runs and are ended before
    // the worker returns, so they never reach the handle afterwards.
    auto report = [handle](float base, float span, qint64 done, qint64 total) mutable {
        // An unknown or zero total is skipped, which avoids dividing by zero.
        if (total <= 0) return;
        // Upload progress fills 0 to 0.95 and the response download fills the last 0.05. For
        // example, 50 of 100 bytes sent gives 0.475, and 1 of 2 bytes received gives 0.975.
        const float share = span * static_cast<float>(done) / static_cast<float>(total);
        handle.Progress(std::clamp(base + share, 0.0f, 1.0f));
    };
    const QMetaObject::Connection progressConnections[] = {
        connect(reply, &QNetworkReply::uploadProgress,
                [report](qint64 sent, qint64 total) mutable { report(0.0f, 0.95f, sent, total); }),
        connect(reply, &QNetworkReply::downloadProgress,
                [report](qint64 received, qint64 total) mutable {
                    report(0.95f, 0.05f, received, total);
                }),
    };
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    {
        std::lock_guard lock(uploadMutex);
        // Stored only after the progress and finish connections exist, so an abort queued by the
        // notifier is handled by the loop below.
        uploadReply = reply;
    }
    // A cancellation that came before the reply existed found nothing to abort.
    if (handle.IsCanceled()) QMetaObject::invokeMethod(reply, "abort", Qt::QueuedConnection);
    // A reply already finished skips exec, since its finished signal has already been emitted.
    if (!reply->isFinished()) loop.exec();
    // Disconnected before the reply is deleted, so no progress reaches the handle after this
    // point.
    for (const QMetaObject::Connection& connection : progressConnections) disconnect(connection);

    // The error and its text are read here because FinishUpload deletes the reply.
    const QNetworkReply::NetworkError error = reply->error();
    const std::string errorText = reply->errorString().toStdString();
    FinishUpload(manager);
    if (error == QNetworkReply::NoError) {
        postStatus(tr("Print job uploaded"), QStringLiteral("color: green;"));
        return handle.Completed();
    }
    // A canceled operation counts as a cancellation only when the job itself was canceled. Other
    // aborts are reported as failures with the reply's error text.
    if (error == QNetworkReply::OperationCanceledError && handle.IsCanceled()) {
        postStatus(tr("Upload canceled"), QStringLiteral("color: red;"));
        return handle.Canceled();
    }
    postStatus(tr("Upload failed"), QStringLiteral("color: red;"));
    return handle.Failed(errorText);
}

void QuanticaPrinterWidget::FinishUpload(QNetworkAccessManager* manager) {
    QNetworkReply* reply = nullptr;
    {
        std::lock_guard lock(uploadMutex);
        // The reply is taken out under the lock, so the cancel notifier cannot queue an abort to
        // it once it is deleted below.
        reply = uploadReply;
        uploadReply = nullptr;
        uploadJob = Base::JobHandle();
    }
    // Deletes the multipart body and the file with it.
    delete reply;
    delete manager;
    {
        std::lock_guard lock(uploadMutex);
        // uploadActive is cleared only after the reply and manager are gone, so IsUploading stays
        // true until then.
        uploadActive = false;
    }
    // Queued, so UploadEnded is emitted on the widget's thread rather than the worker's.
    QMetaObject::invokeMethod(this, [this] { emit UploadEnded(); }, Qt::QueuedConnection);
}

void QuanticaPrinterWidget::CancelUpload() {
    std::lock_guard lock(uploadMutex);
    // Ending the job as canceled needs a pending request; the job's notifier then aborts.
    if (uploadReply && uploadJob.IsValid()) uploadJob.RequestCancel();
}

// ---------------------------------------------------------------------------------------------
// Discovery

void QuanticaPrinterWidget::SetDiscoveryEndpoint(const LocalDiscovery::Endpoint& endpoint) {
    // Copied, so the caller's endpoint need not outlive the widget. Later searches build their
    // server on it.
    discoveryEndpoint = std::make_unique<LocalDiscovery::Endpoint>(endpoint);
}

void QuanticaPrinterWidget::onDiscoverButtonClicked() {
    searchButton->SetText(tr("Searching..."));
    searchButton->setEnabled(false);
    // Each search starts with an empty list.
    discoveredPrinters->clear();
    // Earlier tasks resolve through the server and cache replaced below: they go first.
    resolveTasks.clear();
    mdnsBrowser.reset();
    // Without an endpoint the server is default-constructed. The header describes that as the mDNS
    // group.
    mdnsServer = discoveryEndpoint ? std::make_unique<LocalDiscovery::Server>(*discoveryEndpoint)
                                   : std::make_unique<LocalDiscovery::Server>();
    mdnsCache = std::make_unique<LocalDiscovery::Cache>();
    mdnsBrowser = std::make_unique<LocalDiscovery::Browser>(mdnsServer.get(), SERVICE_TYPE,
                                                            mdnsCache.get());
    connect(mdnsBrowser.get(), &LocalDiscovery::Browser::serviceAdded, this,
            &QuanticaPrinterWidget::HandleServiceAdded);
    connect(mdnsBrowser.get(), &LocalDiscovery::Browser::serviceUpdated, this,
            &QuanticaPrinterWidget::HandleServiceUpdated);
    // Stopping first restarts the full timeout when a search begins while the timer is still
    // running.
    discoveryTimer->stop();
    discoveryTimer->start(DISCOVERY_TIMEOUT_MS);
}

void QuanticaPrinterWidget::onDiscoveryTimeout() {
    searchButton->SetText(tr("Search"));
    searchButton->setEnabled(true);
}

void QuanticaPrinterWidget::HandleServiceAdded(const LocalDiscovery::Service& service) {
    Log(Base::Logger::Severity::Debug,
        Base::Format("mDNS: Discovered service %s on host %s", service.Name().constData(),
                     service.Hostname().constData()));
    // One task per added service. The service's host is kept for matching later updates.
    auto task = std::make_unique<ResolveTask>(this, QString::fromUtf8(service.Hostname()));
    task->SetResolver(new LocalDiscovery::Resolver(mdnsServer.get(), service.Hostname(),
                                                   mdnsCache.get()));
    // Attributes present at add time are checked at once. The address is usually still null then,
    // so DeviceDiscovered drops that call and the listing happens when the resolver reports an
    // address.
    task->CheckAttributes(service);
    resolveTasks.push_back(std::move(task));
}

void QuanticaPrinterWidget::HandleServiceUpdated(const LocalDiscovery::Service& service) {
    const QString hostname = QString::fromUtf8(service.Hostname());
    // Every task with the same host rechecks the updated attributes.
    for (const std::unique_ptr<ResolveTask>& task : resolveTasks) {
        if (task->Hostname() == hostname) task->CheckAttributes(service);
    }
}

void QuanticaPrinterWidget::DeviceDiscovered(QHostAddress address, QString hostname,
                                             bool isQuanticaPrinter) {
    const QString text = address.toString();
    // A colon marks IPv6 text, and text shorter than seven characters covers the empty string of a
    // null, not-yet-resolved address. Neither is listed.
    if (text.contains(QLatin1Char(':')) || text.size() < 7) return;
    const QString entry = QStringLiteral("%1 (%2)").arg(text, hostname);
    if (!isQuanticaPrinter) {
        Log(Base::Logger::Severity::Debug,
            Base::Format("mDNS: Discovered an unknown device at %s", entry.toUtf8().constData()));
        return;
    }
    Log(Base::Logger::Severity::Message,
        Base::Format("mDNS: Discovered a Quantica printer at %s", entry.toUtf8().constData()));
    const uint value = address.toIPv4Address();
    // The IPv4 value is the item data, so a printer found again (for example by both attribute
    // check and resolution) is added once.
    if (discoveredPrinters->findData(value, Qt::UserRole, Qt::MatchExactly) < 0) {
        discoveredPrinters->addItem(QIcon(), entry, value);
    }
}

void QuanticaPrinterWidget::onHostComboBoxIndexChanged(int index) {
    // Guards itemData on an empty list.
    if (discoveredPrinters->count() == 0) return;
    const QHostAddress address(discoveredPrinters->itemData(index, Qt::UserRole).toUInt());
    // Clearing the flag lets the next editingFinished store this address, since setText leaves the
    // field unmodified. The text change also refreshes the connection state.
    hostShownCut = false;
    hostField->setText(address.toString());
}

// ---------------------------------------------------------------------------------------------
// Resolve task

ResolveTask::ResolveTask(QuanticaPrinterWidget* widgetIn, const QString& hostnameIn)
    : widget(widgetIn), hostname(hostnameIn) {}

// Destroys the owned resolver here, where its type is complete.
ResolveTask::~ResolveTask() = default;

void ResolveTask::SetResolver(LocalDiscovery::Resolver* resolverIn) {
    // Takes ownership of the resolver and destroys any previous one.
    resolver.reset(resolverIn);
    connect(resolver.get(), &LocalDiscovery::Resolver::resolved, this,
            &ResolveTask::HandleResolved);
}

void ResolveTask::CheckAttributes(const LocalDiscovery::Service& service) {
    QString listing;
    const QMap<QByteArray, QByteArray> attributes = service.Attributes();
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        listing += QStringLiteral("\n - \"%1\" : \"%2\"")
                       .arg(QString::fromUtf8(it.key()), QString::fromUtf8(it.value()));
        // A service counts as a Quantica printer when its "desc" attribute equals the widget's
        // identifier exactly. The flag stays set for later resolutions.
        if (it.key() == "desc" && QString::fromUtf8(it.value()) == widget->MdnsIdentifier()) {
            isQuanticaPrinter = true;
            widget->DeviceDiscovered(address, hostname, true);
        }
    }
    Log(Base::Logger::Severity::Debug,
        Base::Format("mDNS: Service attributes: %s", listing.toUtf8().constData()));
}

void ResolveTask::HandleResolved(const QHostAddress& resolved) {
    Log(Base::Logger::Severity::Debug,
        Base::Format("mDNS: Found address %s for host %s", resolved.toString().toUtf8().constData(),
                     hostname.toUtf8().constData()));
    address = resolved;
    // Reports the address with the flag found so far. A device whose attributes matched earlier is
    // listed now, and one not yet matched is only logged.
    widget->DeviceDiscovered(address, hostname, isQuanticaPrinter);
}

}  // namespace Gui
