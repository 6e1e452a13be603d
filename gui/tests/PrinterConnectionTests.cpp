/*
 * Tests the printer widget's host field, connection and uploads against a local fake HTTP printer
 * server. The PrinterConnection fixture creates the shared application first, then the fake server
 * and the widget, points the host field at the server and shortens the connect wait. Most tests
 * start with Connect, which asserts that the widget reports a connection. Uploads run through
 * UploadRun, which drives a job and collects its progress, while the server records each request
 * and upload so tests can check what arrived. Each case changes how the server answers by passing
 * Knobs to SetKnobs.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "controller/Controller.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/kit/WidgetKit.h"
#include "gui/printer/QuanticaPrinterWidget.h"
#include "gui/tests/FakePrinterServer.h"
#include "gui/tests/GuiTestSupport.h"
#include "gui/tests/JobsTestSupport.h"
#include "gui/tests/PrinterTestSupport.h"
#include "printer/Profile.h"

using GuiTest::FakePrinterServer;
using GuiTest::UploadRun;
using GuiTest::WaitFor;

namespace {

class PrinterConnection : public ::testing::Test {
protected:
    // The order here matters: the application object must exist before the server opens sockets
    // and before any widget is built, and the shortened connect wait keeps each failing connect
    // attempt short.
    void SetUp() override {
        GuiTest::SharedApplication();
        printerHolder = std::make_unique<FakePrinterServer>();
        widget = std::make_unique<Gui::QuanticaPrinterWidget>();
        widget->ConnectSignals();
        widget->SetTexts();
        widget->HostField()->setText(printer().Host());
        widget->SetConnectWait(GuiTest::FakePrinterConnectWaitMs);
    }
    // Every status assertion compares against the label's FullText.
    QString Status() const { return widget->StatusLabel()->FullText(); }
    // ASSERT_TRUE inside a void helper returns only from this helper, so the calling test goes on
    // after a failed connect; the status text is printed to show why it failed.
    void Connect() {
        widget->onConnectButtonClicked();
        ASSERT_TRUE(widget->IsConnected()) << Status().toStdString();
    }
    // A failed open is recorded as a non-fatal expectation and the path is still returned, so a
    // later step sees a missing or empty file.
    QString WriteFile(const QString& name, const QByteArray& bytes) {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Counts the recorded requests whose raw text begins with "POST", that is the upload attempts
    // that reached the server.
    int PostCount() {
        int posts = 0;
        for (const QByteArray& request : printer().Requests()) posts += request.startsWith("POST");
        return posts;
    }

    // Sockets are made once the application object exists.
    std::unique_ptr<FakePrinterServer> printerHolder;
    // Valid only after SetUp has filled the holder.
    FakePrinterServer& printer() { return *printerHolder; }
    QTemporaryDir folder;
    // Members are destroyed in reverse order, so the widget goes first, then the temporary folder,
    // then the server.
    std::unique_ptr<Gui::QuanticaPrinterWidget> widget;
};

// Byte i is the low 8 bits of (i * 7919) >> 3, computed in unsigned 32-bit arithmetic so large
// indexes wrap instead of overflowing; for example i = 1 gives 989, whose low byte is 221. The
// bytes are deterministic and vary along the buffer, so a chunk that is lost or moved changes the
// hash.
QByteArray Payload(int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((static_cast<uint32_t>(i) * 7919u) >> 3);
    return bytes;
}

}  // namespace

// Each case types a host and checks the validator's verdict and its fixup. It then checks the URL
// built from the fixed text: the scheme is always http, the port comes from the text or defaults
// to 80, and the path is empty. A path makes the input Intermediate and fixup drops it. Scheme,
// user info and path are stripped, and the host is lowercased while its port 81 is kept.
TEST(PrinterHostField, ValidatorAndPrinterUrl) {
    GuiTest::SharedApplication();
    Gui::QuanticaPrinterWidget widget;
    widget.SetTexts();
    widget.show();
    struct Case {
        QString typed;
        QValidator::State state;
        QString fixed;
        int port;
    };
    const Case cases[] = {
        {"10.0.0.7", QValidator::Acceptable, "10.0.0.7", 80},
        {"10.0.0.7:8080", QValidator::Acceptable, "10.0.0.7:8080", 8080},
        {"10.0.0.7/api/x", QValidator::Intermediate, "10.0.0.7", 80},
        {"http://user@Printer.Local:81/x", QValidator::Intermediate, "printer.local:81", 81},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        QString text = c.typed;
        // validate takes the cursor position by reference; no check reads it.
        int position = 0;
        const QValidator* validator = widget.HostField()->validator();
        EXPECT_EQ(validator->validate(text, position), c.state);
        validator->fixup(text);
        EXPECT_EQ(text, c.fixed);
        widget.HostField()->setText(text);
        EXPECT_TRUE(widget.ConnectButton()->isEnabled());
        const QUrl url = widget.PrinterUrl();
        EXPECT_EQ(url.scheme(), "http");
        EXPECT_EQ(url.port(), c.port);
        EXPECT_TRUE(url.path().isEmpty());
    }
    // No case connects, so the status keeps its initial text.
    EXPECT_EQ(widget.StatusLabel()->FullText(), "Not connected");
}

// A profile may hold an address of megabytes: the field shows a bounded piece that ends in the
// ellipsis and writes back nothing the user did not edit; what the user types or picks is stored.
TEST(PrinterHostField, LongAddressIsShownCutAndKeptWhole) {
    GuiTest::SharedApplication();
    // The profile lives in the controller singleton, so it must exist; the URL saved in before is
    // restored at the end for the other tests.
    GuiTest::EnsureController();
    Printer::Profile& profile = ControllerSingleton.ActivePrinterProfile();
    const std::string before = profile.URL();
    std::string address;
    while (address.size() < (256u << 10)) address += "drucker.halle.example.";
    Gui::QuanticaPrinterWidget widget;
    widget.ConnectSignals();
    widget.SetTexts();
    widget.show();
    // Puts the address in the profile and runs the change handler, so the field reloads from the
    // profile.
    const auto showLongAddress = [&] {
        profile.SetURL(address);
        widget.onActivePrinterProfileChanged();
    };

    showLongAddress();
    const QString shown = widget.HostField()->text();
    EXPECT_LE(shown.size(), Gui::kShownTextCharacters);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.right(20).toStdString();
    EXPECT_TRUE(shown.startsWith("drucker.halle.example.drucker.")) << shown.left(40).toStdString();
    // The connect button stays disabled while only the cut piece is shown.
    EXPECT_FALSE(widget.ConnectButton()->isEnabled());
    // Ending an edit that changed nothing must leave the whole address in the profile; the check
    // compares with == and prints only the size on failure.
    emit widget.HostField()->editingFinished();
    EXPECT_TRUE(profile.URL() == address) << profile.URL().size();

    // Typed over.
    widget.HostField()->setFocus();
    widget.HostField()->selectAll();
    QTest::keyClicks(widget.HostField(), "10.0.0.9");
    emit widget.HostField()->editingFinished();
    EXPECT_EQ(profile.URL(), "10.0.0.9");

    // Picked from the discovered printers.
    showLongAddress();
    widget.DeviceDiscovered(QHostAddress(QStringLiteral("10.0.0.5")), QStringLiteral("printer"),
                            true);
    widget.onHostComboBoxIndexChanged(0);
    emit widget.HostField()->editingFinished();
    EXPECT_EQ(profile.URL(), "10.0.0.5");
    EXPECT_TRUE(widget.ConnectButton()->isEnabled());
    // Restores the URL saved at the start.
    profile.SetURL(before);
}

TEST_F(PrinterConnection, ConnectsAndDropsTheStateOnceOnAnEdit) {
    QSignalSpy connected(widget.get(), &Gui::QuanticaPrinterWidget::PrinterConnected);
    QSignalSpy disconnected(widget.get(), &Gui::QuanticaPrinterWidget::PrinterDisconnected);
    Connect();
    EXPECT_EQ(Status(), "Connected to Lab printer (Type QX-1)");
    EXPECT_EQ(widget->StatusLabel()->styleSheet(), "color: green;");
    // A click while connected only refreshes the text, so PrinterConnected fires once.
    widget->onConnectButtonClicked();  // again: only the text is refreshed
    EXPECT_EQ(connected.count(), 1);
    EXPECT_TRUE(widget->ConnectButton()->isEnabled());

    // Two edits, away from the host and back, drop the connection once. The status label still
    // shows the last connection text, while IsConnected reports false.
    widget->HostField()->setText(printer().Host() + "0");
    widget->HostField()->setText(printer().Host());
    EXPECT_EQ(disconnected.count(), 1);
    EXPECT_FALSE(widget->IsConnected());
    EXPECT_EQ(Status(), "Connected to Lab printer (Type QX-1)");
}

// Each case first connects with the default knobs, then retries with the faulty ones. Every
// failure must show a red "Failed to connect", leave the widget disconnected and emit exactly one
// PrinterDisconnected.
TEST_F(PrinterConnection, FailsToConnectOnSlowEmptyInvalidOrOversizedReplies) {
    struct Case {
        const char* what;
        FakePrinterServer::Knobs knobs;
        int waitMs = GuiTest::FakePrinterConnectWaitMs;
    };
    std::vector<Case> cases;
    FakePrinterServer::Knobs slow;
    slow.settingDelayMs = 3000;  // counted from the request's arrival: always after the wait
    cases.push_back(
        {"one reply after 3 s", slow, Gui::QuanticaPrinterWidget::DefaultConnectWaitMs});
    FakePrinterServer::Knobs empty;
    empty.settingBody = "{}";
    cases.push_back({"empty object", empty});
    FakePrinterServer::Knobs invalid;
    invalid.profileBody = "{\"printerType\":";
    cases.push_back({"invalid JSON", invalid});
    FakePrinterServer::Knobs array;
    array.profileBody = "[1, 2]";
    cases.push_back({"not an object", array});
    FakePrinterServer::Knobs huge;
    // The printer name alone is 2 * 1024 * 1024 = 2097152 bytes.
    huge.settingBody = "{\"printerName\":\"" + QByteArray(2 * 1024 * 1024, 'x') + "\"}";
    cases.push_back({"a 2 MiB body", huge});
    FakePrinterServer::Knobs status;
    status.profileStatus = 404;
    cases.push_back({"status 404", status});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        printer().SetKnobs(FakePrinterServer::Knobs{});
        Connect();
        // The spy is created after Connect, so it counts only the disconnect caused by the failing
        // attempt.
        QSignalSpy disconnected(widget.get(), &Gui::QuanticaPrinterWidget::PrinterDisconnected);
        printer().SetKnobs(c.knobs);
        widget->SetConnectWait(c.waitMs);
        widget->onConnectButtonClicked();
        // Restores the short wait for the next case's Connect.
        widget->SetConnectWait(GuiTest::FakePrinterConnectWaitMs);
        EXPECT_EQ(Status(), "Failed to connect");
        EXPECT_EQ(widget->StatusLabel()->styleSheet(), "color: red;");
        EXPECT_FALSE(widget->IsConnected());
        EXPECT_EQ(disconnected.count(), 1);
    }
    // The late reply of the slow case arrives after the wait and is released quietly.
    GuiTest::SpinFor(100);
}

TEST_F(PrinterConnection, UploadSendsOneFormPartWithTheFileBytes) {
    Connect();
    QSignalSpy started(widget.get(), &Gui::QuanticaPrinterWidget::UploadStarted);
    QSignalSpy ended(widget.get(), &Gui::QuanticaPrinterWidget::UploadEnded);
    // 3 * 1024 * 1024 + 17 = 3145745 bytes.
    const QByteArray bytes = Payload(3 * 1024 * 1024 + 17);
    const QString path = WriteFile("tray.hdf5.zip", bytes);

    UploadRun run(*widget, path);
    ASSERT_TRUE(run.WaitUntilFinished());
    EXPECT_EQ(run.job.GetStatus(), Base::JobStatus::Completed) << run.job.GetMessage();
    // The job can finish before UploadEnded is emitted, so the test waits on the spy as well.
    ASSERT_TRUE(WaitFor([&] { return ended.count() == 1; }));
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(Status(), "Print job uploaded");
    EXPECT_FALSE(widget->IsUploading());

    // The server must have seen exactly one upload: a single form part named "file" carrying the
    // file's base name, with a byte count and SHA-256 that match the payload.
    const auto uploads = printer().Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].partHeader,
              "Content-Disposition: form-data; name=\"file\"; filename=\"tray.hdf5.zip\"");
    EXPECT_TRUE(uploads[0].onePart);
    EXPECT_EQ(uploads[0].byteCount, bytes.size());
    EXPECT_EQ(uploads[0].sha256, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());

    const std::vector<float> progress = run.Progress();
    ASSERT_FALSE(progress.empty());
    // Reported progress stays within [0, 1] and never decreases, and the job ends at exactly 1.
    for (std::size_t i = 0; i < progress.size(); ++i) {
        EXPECT_GE(progress[i], 0.0f);
        EXPECT_LE(progress[i], 1.0f);
        if (i > 0) {
            EXPECT_GE(progress[i], progress[i - 1]);
        }
    }
    EXPECT_FLOAT_EQ(run.job.GetProgress(), 1.0f);
}

// In the header's filename, quote and backslash are escaped with a backslash, and CR and LF are
// removed. For example, a"b\c.zip becomes filename="a\"b\\c.zip".
TEST_F(PrinterConnection, UploadFileNamesAreQuotedSafely) {
    Connect();
    struct Case {
        QString name;
        QByteArray header;
    };
    const Case cases[] = {
        {"a\"b\\c.zip", "filename=\"a\\\"b\\\\c.zip\""},
        {"line\r\nbreak.zip", "filename=\"linebreak.zip\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        UploadRun run(*widget, WriteFile(c.name, "data"));
        ASSERT_TRUE(run.WaitUntilFinished());
        EXPECT_EQ(run.job.GetStatus(), Base::JobStatus::Completed);
        // Only the end of the part header is compared, which is the filename parameter.
        EXPECT_TRUE(printer().Uploads().back().partHeader.endsWith(c.header))
            << printer().Uploads().back().partHeader.toStdString();
    }
}

// Each refusal must fail the job with its message before anything is sent: the status stays as it
// was, UploadStarted never fires and the server records no POST. The unconnected case runs first,
// before any Connect.
TEST_F(PrinterConnection, UploadRefusalsSendNothing) {
    const QString file = WriteFile("tray.hdf5", "data");
    const QString missing = folder.filePath("missing.hdf5");
    struct Case {
        const char* what;
        bool connect;
        QString path;
        std::string message;
    };
    const Case cases[] = {
        {"not connected", false, file, "Printer is not connected"},
        {"empty path", true, "", "Path to slices is empty"},
        {"missing file", true, missing, "Cannot open file " + missing.toStdString()},
        {"folder", true, folder.path(), "Cannot open file " + folder.path().toStdString()},
    };
    QSignalSpy started(widget.get(), &Gui::QuanticaPrinterWidget::UploadStarted);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.connect) Connect();
        if (!c.connect) widget->RefreshConnectionState();
        ASSERT_EQ(widget->IsConnected(), c.connect);
        const QString statusBefore = Status();
        UploadRun run(*widget, c.path);
        ASSERT_TRUE(run.WaitUntilFinished());
        EXPECT_EQ(run.job.GetStatus(), Base::JobStatus::Failed);
        EXPECT_EQ(run.job.GetMessage(), c.message);
        // Lets any queued status update land before the status is compared.
        GuiTest::SpinFor(20);
        EXPECT_EQ(Status(), statusBefore);
        EXPECT_FALSE(widget->IsUploading());
    }
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(PostCount(), 0);
}

// With holdUploadOpen the server takes the whole body without answering, so the upload is still
// running when it is cancelled. The first pass cancels through the job, after checking that a
// second upload is refused; the second pass cancels through CancelUpload.
TEST_F(PrinterConnection, UploadCancelFailureAndSecondUpload) {
    Connect();
    const QString path = WriteFile("tray.hdf5.zip", Payload(256 * 1024));
    FakePrinterServer::Knobs held;
    held.holdUploadOpen = true;
    printer().SetKnobs(held);

    // Cancelled through the job, and through the widget's slot.
    for (bool throughSlot : {false, true}) {
        SCOPED_TRACE(throughSlot ? "slot" : "job");
        const std::size_t before = printer().Uploads().size();
        // Clears the status so that the later wait for "Upload canceled" can only match the text
        // this pass produces.
        widget->StatusLabel()->SetFullText(QString());
        UploadRun run(*widget, path);
        // Waits until the server has a new upload that is complete.
        ASSERT_TRUE(WaitFor([&] {
            const auto uploads = printer().Uploads();
            return uploads.size() > before && uploads.back().complete;
        }));
        if (throughSlot) {
            widget->CancelUpload();
        } else {
            // A second upload while one runs fails at once and leaves the first alone.
            UploadRun second(*widget, path);
            ASSERT_TRUE(second.WaitUntilFinished());
            EXPECT_EQ(second.job.GetMessage(), "An upload is already in progress");
            EXPECT_TRUE(widget->IsUploading());
            run.job.Cancel();
        }
        ASSERT_TRUE(run.WaitUntilFinished());
        EXPECT_EQ(run.job.GetStatus(), Base::JobStatus::Canceled);
        ASSERT_TRUE(WaitFor([&] { return Status() == "Upload canceled"; }));
        EXPECT_FALSE(widget->IsUploading());
    }

    // The server answers the upload with status 500. The job fails with a non-empty message and
    // the status turns red with "Upload failed".
    FakePrinterServer::Knobs failing;
    failing.uploadStatus = 500;
    printer().SetKnobs(failing);
    UploadRun run(*widget, path);
    ASSERT_TRUE(run.WaitUntilFinished());
    EXPECT_EQ(run.job.GetStatus(), Base::JobStatus::Failed);
    EXPECT_FALSE(run.job.GetMessage().empty());
    ASSERT_TRUE(WaitFor([&] { return Status() == "Upload failed"; }));
    EXPECT_EQ(widget->StatusLabel()->styleSheet(), "color: red;");
}
