/*
 * Exercises the discovery stack end to end against FakeResponder on the loopback interface, and
 * separately tests the cache with explicit millisecond clocks. The Discovery fixture creates the
 * responder and a Server that talks only to it. Each test then wires a Browser or Resolver to that
 * server and the fixture's Cache. It either scripts the responder's replies or pushes datagrams
 * straight to the server's port. It spins the event loop with WaitFor until QSignalSpy counts
 * reach the expected values, and then uses SpinFor to show that nothing further arrives.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <memory>

#include "localdiscovery/Browser.h"
#include "localdiscovery/Cache.h"
#include "localdiscovery/Resolver.h"
#include "localdiscovery/Server.h"
#include "localdiscovery/tests/FakeResponder.h"

using namespace LocalDiscovery;
using LocalDiscoveryTest::Announcement;
using LocalDiscoveryTest::FakeResponder;

namespace {

// One application serves the whole process. argc and argv are static because QCoreApplication
// keeps references to them for its whole lifetime.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "localdiscovery_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop until the condition holds or the time is up (a safety net for a loaded
// machine).
template <typename Condition>
bool WaitFor(Condition condition, int timeoutMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);  // a loop that only polled would take a core from the responders
    }
    return condition();
}

void SpinFor(int ms) {
    // The condition never holds, so this always runs the event loop for the full ms.
    WaitFor([] { return false; }, ms);
}

// Address records for printer.local. that differ only in their last octet, so the cache holds them
// as distinct records of one name and type.
Record AddressRecord(uint8_t last, uint32_t ttl, bool flush) {
    Record record = LocalDiscoveryTest::MakeRecord("printer.local.", RecordType::A, ttl, flush);
    record.address = {10, 0, 0, last};
    return record;
}

class Discovery : public ::testing::Test {
protected:
    // The sockets are made once the application exists: a socket made before it never hears
    // of its datagrams.
    void SetUp() override {
        App();
        responderPointer = std::make_unique<FakeResponder>();
        server = std::make_unique<Server>(responder().ClientEndpoint());
        ASSERT_TRUE(server->IsBound());
    }
    FakeResponder& responder() { return *responderPointer; }
    std::unique_ptr<FakeResponder> responderPointer;
    std::unique_ptr<Server> server;
    Cache cache;
};

}  // namespace

TEST(DiscoveryCache, TtlExpiryGoodbyeAndCacheFlush) {
    App();
    Cache cache;
    QSignalSpy expired(&cache, &Cache::recordExpired);

    cache.AddRecord(AddressRecord(1, 10, false), 0);
    cache.AddRecord(AddressRecord(2, 10, false), 0);
    // The lookup ignores case in the name.
    EXPECT_EQ(cache.LookupRecords("PRINTER.local.", RecordType::A).size(), 2);

    // A flushing record within a second of the others keeps them (one announcement).
    cache.AddRecord(AddressRecord(3, 10, true), 500);
    EXPECT_EQ(cache.Size(), 3);
    // Later, it drops every other record of its name and type.
    cache.AddRecord(AddressRecord(3, 10, true), 2000);
    // At 2000 the flushing record is 1500 ms newer than records 1 and 2, past the one-second
    // window, so both expire and only record 3 remains.
    ASSERT_EQ(cache.Size(), 1);
    EXPECT_EQ(expired.count(), 2);

    // TTL 0 says goodbye at once.
    cache.AddRecord(AddressRecord(3, 0, false), 2100);
    EXPECT_EQ(cache.Size(), 0);
    EXPECT_EQ(expired.count(), 3);

    // A record leaves when its TTL has run out, not before.
    cache.AddRecord(AddressRecord(4, 2, false), 3000);
    // Added at 3000 with TTL 2, the record lasts until 3000 + 2×1000 = 5000, so it survives at
    // 4999 and is gone at 5000.
    cache.Expire(4999);
    EXPECT_EQ(cache.Size(), 1);
    cache.Expire(5000);
    EXPECT_EQ(cache.Size(), 0);
    EXPECT_EQ(expired.count(), 4);
}

TEST_F(Discovery, BrowserReportsAServiceOnceItsDetailsAreKnownAndUpdatesOnChange) {
    Announcement announcement;
    announcement.withDetails = false;
    // The duplicate desc key checks that the first value wins, which is asserted below.
    announcement.texts = {"path=/", "desc=Quantica", "desc=ignored"};
    bool answerDetails = false;
    // At first only PTR queries are answered; SRV queries get details once answerDetails is set.
    // The handler copies the captured announcement on each call, so it follows the edits made
    // later in the test.
    responder().SetHandler([&](const Message& query) -> std::vector<Message> {
        Announcement reply = announcement;
        if (query.questions.empty()) return {};
        if (query.questions[0].type == RecordType::PTR) return {reply.Build()};
        if (query.questions[0].type == RecordType::SRV && answerDetails) {
            reply.withPointer = false;
            reply.withDetails = true;
            return {reply.Build()};
        }
        return {};
    });
    Browser browser(server.get(), "_http._tcp.local.", &cache);
    QSignalSpy added(&browser, &Browser::serviceAdded);
    QSignalSpy updated(&browser, &Browser::serviceUpdated);

    // The PTR alone reports nothing; the browser asks for the instance's SRV and TXT.
    ASSERT_TRUE(WaitFor([&] {
        for (const Message& query : responder().queries) {
            if (!query.questions.empty() && query.questions[0].type == RecordType::SRV) return true;
        }
        return false;
    }));
    EXPECT_EQ(added.count(), 0);
    // queries[0] is the browser's PTR query; queries[1] asks for the instance's SRV and then its
    // TXT.
    EXPECT_EQ(responder().queries[1].questions[0].name, "Printer._http._tcp.local.");
    EXPECT_EQ(responder().queries[1].questions[1].type, RecordType::TXT);

    answerDetails = true;
    announcement.withPointer = false;
    announcement.withDetails = true;
    // Pushed straight to the server's port rather than sent as an answer, so the browser learns
    // the details unsolicited.
    responder().Send(announcement.Build(), server->LocalPort());
    ASSERT_TRUE(WaitFor([&] { return added.count() == 1; }));
    const auto service = added.at(0).at(0).value<Service>();
    EXPECT_EQ(service.Name(), "Printer");
    EXPECT_EQ(service.Hostname(), "printer.local.");
    EXPECT_EQ(service.Port(), 80);
    // QMap keeps its keys in ascending order.
    EXPECT_EQ(service.Attributes().keys(), (QList<QByteArray>{"desc", "path"}));
    EXPECT_EQ(service.Attributes().value("desc"), "Quantica");

    // The same announcement again changes nothing; a new TXT is an update.
    QSignalSpy received(server.get(), &Server::messageReceived);
    responder().Send(announcement.Build(), server->LocalPort());
    // Waiting on the server alone is not enough; the 100 ms spin gives the browser time to act on
    // the repeated announcement.
    ASSERT_TRUE(WaitFor([&] { return received.count() >= 1; }));
    SpinFor(100);
    EXPECT_EQ(added.count(), 1);
    EXPECT_EQ(updated.count(), 0);
    // The repeat refreshed the old TXT: the new one flushes it only a second after that.
    SpinFor(1000);
    announcement.texts = {"desc=Other"};
    responder().Send(announcement.Build(), server->LocalPort());
    ASSERT_TRUE(WaitFor([&] { return updated.count() == 1; }));
    EXPECT_EQ(updated.at(0).at(0).value<Service>().Attributes().value("desc"), "Other");
    EXPECT_EQ(added.count(), 1);
}

// A PTR with TTL 0 and no other records is a goodbye: the cache drops it at once and the browser
// reports the removal.
TEST_F(Discovery, BrowserDropsAServiceWhenItsPointerSaysGoodbye) {
    Browser browser(server.get(), "_http._tcp.local.", &cache);
    QSignalSpy added(&browser, &Browser::serviceAdded);
    QSignalSpy removed(&browser, &Browser::serviceRemoved);
    Announcement announcement;
    responder().Send(announcement.Build(), server->LocalPort());
    ASSERT_TRUE(WaitFor([&] { return added.count() == 1; }));
    announcement.ttl = 0;
    announcement.withDetails = false;
    announcement.withAddresses = false;
    responder().Send(announcement.Build(), server->LocalPort());
    ASSERT_TRUE(WaitFor([&] { return removed.count() == 1; }));
}

TEST_F(Discovery, ResolverReportsEachAddressOnceFromCacheAndAnswers) {
    Announcement announcement;
    // fe80::7 written out as 16 bytes.
    announcement.ipv6 = std::vector<uint8_t>(16, 0);
    announcement.ipv6[0] = 0xfe, announcement.ipv6[1] = 0x80, announcement.ipv6[15] = 7;
    announcement.withPointer = false;
    announcement.withDetails = false;
    responder().SetHandler([&](const Message& query) -> std::vector<Message> {
        if (!query.questions.empty() && query.questions[0].type == RecordType::A) {
            // Two identical replies to the one query; each address must still be reported only
            // once.
            return {announcement.Build(), announcement.Build()};
        }
        return {};
    });
    // Capitalized on purpose, while the records are named printer.local.
    Resolver resolver(server.get(), "Printer.local.", &cache);
    QSignalSpy resolved(&resolver, &Resolver::resolved);
    ASSERT_TRUE(WaitFor([&] { return resolved.count() == 2; }));
    SpinFor(200);
    ASSERT_EQ(resolved.count(), 2);
    EXPECT_EQ(resolved.at(0).at(0).value<QHostAddress>().toString(), "10.0.0.7");
    EXPECT_EQ(resolved.at(1).at(0).value<QHostAddress>().toString(), "fe80::7");
    // The first answer stops the retry timer, so no second query is sent during the wait.
    ASSERT_EQ(responder().queries.size(), 1u);
    EXPECT_EQ(responder().queries[0].questions[1].type, RecordType::AAAA);

    // A second resolver of the same host finds the addresses in the cache.
    Resolver again(nullptr, "printer.local.", &cache);
    QSignalSpy fromCache(&again, &Resolver::resolved);
    ASSERT_TRUE(WaitFor([&] { return fromCache.count() == 2; }));
}

TEST_F(Discovery, ServerDropsMalformedPacketsAndKeepsListening) {
    QSignalSpy received(server.get(), &Server::messageReceived);
    // Three bytes are shorter than a header.
    responder().SendBytes({0, 1, 2}, server->LocalPort());
    // These are the same bytes as the "pointer to itself" case in the message tests.
    responder().SendBytes({0, 0, 0x84, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xc0, 12, 0, 1, 0, 1},
                        server->LocalPort());
    responder().Send(Announcement().Build(), server->LocalPort());
    ASSERT_TRUE(WaitFor([&] { return received.count() == 1; }));
    // Confirms that neither malformed packet was delivered late.
    SpinFor(50);
    EXPECT_EQ(received.count(), 1);
}
