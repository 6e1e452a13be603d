/*
 * Tests the widget's mDNS printer discovery against a fake responder on a local endpoint. The
 * fixture's handler answers from the devices vector: a PTR question returns every device's full
 * announcement, and an A question returns only the address records of the device whose host
 * matches. Tests fill devices, click the discover button and poll the discovered-printers combo
 * box. They expect the box to list only devices whose description equals the widget's identifier
 * and that have an IPv4 address, with the other devices appearing only in the log.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <map>

#include "gui/kit/SpectrumWidgets.h"
#include "gui/printer/QuanticaPrinterWidget.h"
#include "gui/tests/GuiTestSupport.h"
#include "gui/tests/PrinterTestSupport.h"
#include "localdiscovery/tests/FakeResponder.h"

using LocalDiscoveryTest::Announcement;
using LocalDiscoveryTest::FakeResponder;
using namespace LocalDiscovery;

namespace {

// The responder answers a browse with every device's announcement and an address query with
// the host's addresses.
class PrinterDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        GuiTest::SharedApplication();
        responder = std::make_unique<FakeResponder>();
        // The handler looks only at the first question of the query; a query with no questions
        // gets no answers.
        responder->SetHandler([this](const Message& query) -> std::vector<Message> {
            std::vector<Message> answers;
            for (const Message& question : {query}) {
                if (question.questions.empty()) continue;
                const Question& first = question.questions[0];
                for (const Announcement& device : devices) {
                    if (first.type == RecordType::PTR) {
                        answers.push_back(device.Build());
                    } else if (first.type == RecordType::A && NamesEqual(first.name, device.host)) {
                        // A copy without pointer and details, so the answer carries only the
                        // addresses.
                        Announcement addresses = device;
                        addresses.withPointer = false;
                        addresses.withDetails = false;
                        answers.push_back(addresses.Build());
                    }
                }
            }
            return answers;
        });
        widget = std::make_unique<Gui::QuanticaPrinterWidget>();
        // The widget is pointed at the responder before its signals are connected and any search
        // starts.
        widget->SetDiscoveryEndpoint(responder->ClientEndpoint());
        widget->ConnectSignals();
        widget->SetTexts();
    }
    QStringList Entries() const {
        QStringList texts;
        for (int i = 0; i < widget->DiscoveredPrinters()->count(); ++i) {
            texts << widget->DiscoveredPrinters()->itemText(i);
        }
        return texts;
    }
    // Gives the device the TXT entries desc=<desc> and path=/ and the IPv4 address 10.0.0.<last>.
    static Announcement Device(const std::string& instance, const std::string& host,
                               const std::string& desc, uint8_t last) {
        Announcement device;
        device.instance = instance;
        device.host = host;
        device.texts = {"desc=" + desc, "path=/"};
        device.ipv4 = {10, 0, 0, last};
        return device;
    }

    // Sockets are made once the application object exists.
    std::unique_ptr<FakeResponder> responder;
    std::vector<Announcement> devices;
    std::unique_ptr<Gui::QuanticaPrinterWidget> widget;
};

}  // namespace

TEST_F(PrinterDiscovery, ListsAQuanticaPrinterOnceAndOnlyLogsOtherDevices) {
    const std::filesystem::path log = GuiTest::CaptureLog("discovery");
    BaseLogger.SetMinimumSeverity(Base::Logger::Severity::Debug);
    devices = {Device("Printer", "printer.local.", "Quantica", 7),
               Device("Printer web", "printer.local.", "Quantica", 7),
               Device("Other", "other.local.", "quantica", 8)};
    Announcement ipv6Only = Device("Six", "six.local.", "Quantica", 9);
    ipv6Only.ipv4.clear();
    ipv6Only.ipv6 = std::vector<uint8_t>(16, 0);
    ipv6Only.ipv6[0] = 0xfe, ipv6Only.ipv6[1] = 0x80, ipv6Only.ipv6[15] = 9;
    devices.push_back(ipv6Only);

    widget->onDiscoverButtonClicked();
    EXPECT_EQ(widget->SearchButton()->text().trimmed(), "Searching...");
    EXPECT_FALSE(widget->SearchButton()->isEnabled());
    ASSERT_TRUE(GuiTest::WaitFor([&] { return Entries().size() == 1; }));
    // After the first entry appears, spinning a while checks that no second entry arrives late.
    GuiTest::SpinFor(300);
    EXPECT_EQ(Entries(), QStringList{"10.0.0.7 (printer.local.)"});
    EXPECT_EQ(widget->DiscoveredPrinters()->itemData(0).toUInt(), 0x0a000007u);

    // Picking the entry replaces the typed text with the entry's address.
    widget->HostField()->setText("192.168.1.1");
    widget->DiscoveredPrinters()->setCurrentIndex(0);
    widget->onHostComboBoxIndexChanged(0);
    EXPECT_EQ(widget->HostField()->text(), "10.0.0.7");

    // A 1 ms interval ends the search almost at once, which re-enables the button.
    widget->DiscoveryTimer()->setInterval(1);
    ASSERT_TRUE(GuiTest::WaitFor([&] { return widget->SearchButton()->isEnabled(); }));
    EXPECT_EQ(widget->SearchButton()->text().trimmed(), "Search");
    EXPECT_TRUE(widget->SearchButton()->isEnabled());

    // A second search clears the list and finds the printer again, once.
    widget->onDiscoverButtonClicked();
    EXPECT_TRUE(Entries().isEmpty());
    ASSERT_TRUE(GuiTest::WaitFor([&] { return Entries().size() == 1; }));

    // Shutting the logger down flushes it before the file is read.
    BaseLogger.Shutdown(true);
    const std::vector<std::string> lines = GuiTest::LogLines(log);
    auto count = [&](const std::string& text) {
        return std::count(lines.begin(), lines.end(), text);
    };
    EXPECT_GE(count("Message: mDNS: Discovered a Quantica printer at 10.0.0.7 (printer.local.)"), 1);
    EXPECT_GE(count("Debug: mDNS: Discovered an unknown device at 10.0.0.8 (other.local.)"), 1);
    EXPECT_GE(count("Debug: mDNS: Discovered service Six on host six.local."), 1);
    EXPECT_GE(count("Debug: mDNS: Found address fe80::9 for host six.local."), 1);
    // The IPv6 address never appears in an "at ..." discovery line.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("at fe80"), std::string::npos) << line;
    }
}

// The first answer has no desc entry, so nothing is listed. A later announcement without a pointer
// adds the description, and the printer must be listed from that update alone.
TEST_F(PrinterDiscovery, AttributesThatArriveLaterListThePrinterAtTheUpdate) {
    Announcement device = Device("Printer", "printer.local.", "Quantica", 7);
    device.texts = {"path=/"};
    devices = {device};
    widget->onDiscoverButtonClicked();
    GuiTest::SpinFor(400);
    EXPECT_TRUE(Entries().isEmpty());

    device.texts = {"desc=Quantica", "path=/"};
    device.withPointer = false;
    devices = {device};
    GuiTest::SpinFor(1000);  // past the second in which a flushing record keeps its siblings
    // Sent to the port the widget last queried from.
    responder->Send(device.Build(), responder->lastSenderPort);
    ASSERT_TRUE(GuiTest::WaitFor([&] { return Entries().size() == 1; }));
    EXPECT_EQ(Entries(), QStringList{"10.0.0.7 (printer.local.)"});
}

// Five searches with gaps of 0, 5, 10, 15 and 20 ms overlap their pending answers, yet only one
// entry may result. The widget is then destroyed right after a new search, and the spin lets late
// packets arrive with no widget left.
TEST_F(PrinterDiscovery, NewSearchWithAnswersPendingDropsTheEarlierTasks) {
    devices = {Device("Printer", "printer.local.", "Quantica", 7)};
    for (int i = 0; i < 5; ++i) {
        widget->onDiscoverButtonClicked();
        GuiTest::SpinFor(i * 5);
    }
    ASSERT_TRUE(GuiTest::WaitFor([&] { return Entries().size() == 1; }));
    widget->onDiscoverButtonClicked();
    widget.reset();  // with answers still on their way
    GuiTest::SpinFor(100);
}

TEST_F(PrinterDiscovery, IdentifierComesFromTheSettingsFileAndGoesBack) {
    QTemporaryDir folder;
    QSettings settings(folder.filePath("settings.ini"), QSettings::IniFormat);
    widget->SaveUiState(settings);
    EXPECT_EQ(settings.value("Settings/quanticaPrinterMDNSIdentifier").toString(), "Quantica");
    widget->RestoreUiState(settings);
    settings.remove("Settings/quanticaPrinterMDNSIdentifier");
    widget->RestoreUiState(settings);
    EXPECT_EQ(widget->MdnsIdentifier(), "Quantica");

    settings.setValue("Settings/quanticaPrinterMDNSIdentifier", "Lab");
    widget->RestoreUiState(settings);
    EXPECT_EQ(widget->MdnsIdentifier(), "Lab");
    devices = {Device("Printer", "printer.local.", "Quantica", 7),
               Device("Lab", "lab.local.", "Lab", 8)};
    widget->onDiscoverButtonClicked();
    ASSERT_TRUE(GuiTest::WaitFor([&] { return Entries().size() == 1; }));
    GuiTest::SpinFor(300);
    EXPECT_EQ(Entries(), QStringList{"10.0.0.8 (lab.local.)"});

    QSettings written(folder.filePath("written.ini"), QSettings::IniFormat);
    widget->SaveUiState(written);
    EXPECT_EQ(written.value("Settings/quanticaPrinterMDNSIdentifier").toString(), "Lab");
}
