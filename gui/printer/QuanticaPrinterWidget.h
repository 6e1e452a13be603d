// The print workspace's network link to a Quantica printer: the printer's host (typed, or chosen
// from the printers that announce themselves on the local network), the connect exchange over
// HTTP with its connection state, and the upload of one print file as the worker of a job.
//
// Threads: everything runs on the GUI thread except UploadPrintJob, which runs on a job worker
// with its own network manager and event loop. What the worker needs of the GUI (connection state
// and printer URL) is a copy taken on the GUI thread; the reply is guarded by a mutex, aborts are
// queued to the reply's thread, and the worker's texts and signals reach the GUI thread as posted
// calls.
#pragma once

#include <QHostAddress>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <mutex>
#include <vector>

#include "base/Job.h"
#include "gui/kit/InterfaceUiClass.h"
#include "gui/kit/WidgetKit.h"

class QComboBox;
class QGridLayout;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QHttpMultiPart;
class QTimer;

namespace LocalDiscovery {
class Browser;
class Cache;
class Resolver;
class Server;
class Service;
struct Endpoint;
}  // namespace LocalDiscovery

// Accepts a host with an optional port as the URL parser prints it back; fixes a typed URL up to
// that form.
class HostnameValidator : public Gui::SpectrumValidator {
    Q_OBJECT

public:
    explicit HostnameValidator(QObject* parent);
    QString Normalize(const QString& text) const;
    State validateImpl(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
};

namespace Gui {

class ElidedLabel;
class QuanticaPrinterWidget;
class SpectrumActionButton;

// One found service's host: resolves it and lists it once it is known to be a Quantica printer.
class ResolveTask : public QObject {
    Q_OBJECT

public:
    ResolveTask(QuanticaPrinterWidget* widget, const QString& hostname);
    ~ResolveTask() override;

    void CheckAttributes(const LocalDiscovery::Service& service);
    void HandleResolved(const QHostAddress& address);
    void SetResolver(LocalDiscovery::Resolver* resolver);
    const QString& Hostname() const { return hostname; }

private:
    QuanticaPrinterWidget* widget;
    QString hostname;
    std::unique_ptr<LocalDiscovery::Resolver> resolver;
    QHostAddress address;
    bool isQuanticaPrinter = false;
};

// What the upload worker needs of the GUI, copied on the GUI thread.
struct UploadTarget {
    bool connected = false;
    QUrl url;
};

class QuanticaPrinterWidget : public QWidget, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit QuanticaPrinterWidget(QWidget* parent = nullptr);
    ~QuanticaPrinterWidget() override;

    void ConnectSignals() override;
    void SetTexts() override;
    void SaveUiState(QSettings& settings) override;
    void RestoreUiState(QSettings& settings) override;

    void RefreshConnectionState();
    QUrl PrinterUrl() const;
    bool IsConnected() const { return connected; }
    // An upload runs (its reply exists or is about to).
    bool IsUploading() const;
    // GUI thread: the state an upload made now would use.
    UploadTarget CaptureUploadTarget() const;

    // The worker of an upload job (job worker thread). The two-argument form uses the state last
    // published by the GUI thread.
    Base::JobEndIndicator UploadPrintJob(Base::JobHandle handle, const QString& path);
    Base::JobEndIndicator UploadPrintJob(Base::JobHandle handle, const QString& path,
                                         const UploadTarget& target);

    void HandleServiceAdded(const LocalDiscovery::Service& service);
    void HandleServiceUpdated(const LocalDiscovery::Service& service);

    const QString& MdnsIdentifier() const { return mdnsIdentifier; }
    // Where searches talk (tests: a responder on 127.0.0.1); the mDNS group by default.
    void SetDiscoveryEndpoint(const LocalDiscovery::Endpoint& endpoint);
    // How long a connect waits for the printer's two replies before it fails (tests on a busy
    // machine, where a fake printer's replies may take longer, give more).
    static constexpr int DefaultConnectWaitMs = 2500;
    void SetConnectWait(int milliseconds) { connectWaitMs = milliseconds; }

    QLineEdit* HostField() const { return hostField; }
    QComboBox* DiscoveredPrinters() const { return discoveredPrinters; }
    SpectrumActionButton* ConnectButton() const { return connectButton; }
    SpectrumActionButton* SearchButton() const { return searchButton; }
    ElidedLabel* StatusLabel() const { return statusLabel; }
    QTimer* DiscoveryTimer() const { return discoveryTimer; }

signals:
    void PrinterConnected();
    void PrinterDisconnected();
    void UploadStarted();
    void UploadEnded();

public slots:
    void CancelUpload();
    void DeviceDiscovered(QHostAddress address, QString hostname, bool isQuanticaPrinter);
    void onActivePrinterProfileChanged();
    void onConnectButtonClicked();
    void onHostComboBoxIndexChanged(int index);
    void onDiscoverButtonClicked();
    void onDiscoveryTimeout();

private:
    void setConnected(bool value);
    void publishTarget();
    void postStatus(const QString& text, const QString& styleSheet);
    void FinishUpload(QNetworkAccessManager* manager);

    QGridLayout* gridLayout;
    ElidedLabel* addressCaption;
    QLineEdit* hostField;
    ElidedLabel* statusLabel;
    QComboBox* discoveredPrinters;
    SpectrumActionButton* connectButton;
    SpectrumActionButton* searchButton;
    QString mdnsIdentifier = QStringLiteral("Quantica");
    bool connected = false;
    // Whether the field shows the profile's address cut: then it is written back only once the
    // user has edited it.
    bool hostShownCut = false;
    int connectWaitMs = DefaultConnectWaitMs;

    // Guards the upload state and the published target (worker and GUI thread). Recursive:
    // CancelUpload holds it while the job's cancel notifier, called inside, takes it again.
    mutable std::recursive_mutex uploadMutex;
    bool uploadActive = false;
    QNetworkReply* uploadReply = nullptr;
    Base::JobHandle uploadJob;
    UploadTarget publishedTarget;

    QTimer* discoveryTimer;
    std::unique_ptr<LocalDiscovery::Endpoint> discoveryEndpoint;
    std::unique_ptr<LocalDiscovery::Server> mdnsServer;
    std::unique_ptr<LocalDiscovery::Cache> mdnsCache;
    std::unique_ptr<LocalDiscovery::Browser> mdnsBrowser;
    std::vector<std::unique_ptr<ResolveTask>> resolveTasks;
};

// The one form part of a print job: Content-Disposition with the file's name (quotes and
// backslashes escaped, line breaks dropped) and the opened file as body. Null when the file
// cannot be opened as a regular file.
QHttpMultiPart* BuildPrintJobMultiPart(const QString& path);

}  // namespace Gui
