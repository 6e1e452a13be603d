/*
 * Checks the DNS wire codec directly, with no sockets involved. A hand-built announcement pins
 * down both directions: parsing must yield the expected records, and writing the parsed message
 * must reproduce the same bytes, compression included. Further tests round-trip unusual content
 * and check that the writer returns no bytes for names it cannot encode. The parser is fed a table
 * of malformed datagrams, each paired with the exact error text it must report, and then every
 * truncation of the announcement.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "localdiscovery/DnsMessage.h"
#include "localdiscovery/tests/FakeResponder.h"

using namespace LocalDiscovery;

namespace {

using Bytes = std::vector<uint8_t>;

// Values go in as ints and are narrowed to one byte each, so pointer bytes such as 0xc0 can be
// written inline.
void Append(Bytes& bytes, std::initializer_list<int> values) {
    for (int value : values) bytes.push_back(static_cast<uint8_t>(value));
}
void AppendText(Bytes& bytes, const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// A printer's announcement as it arrives: the PTR answer, then SRV and TXT with the cache-flush
// bit, and an A record that says goodbye (TTL 0). Every name after the first is compressed.
Bytes GoldenAnnouncement() {
    Bytes b;
    Append(b, {0, 0, 0x84, 0x00, 0, 0, 0, 1, 0, 0, 0, 3});
    // 12: PTR "_http._tcp.local." -> "Quantica" + pointer to 12
    Append(b, {5}), AppendText(b, "_http"), Append(b, {4}), AppendText(b, "_tcp");
    Append(b, {5}), AppendText(b, "local"), Append(b, {0});
    Append(b, {0, 12, 0, 1, 0, 0, 0x11, 0x94, 0, 11});
    Append(b, {8}), AppendText(b, "Quantica"), Append(b, {0xc0, 12});
    // 51: SRV, name pointer to 40, target "printer" + pointer to "local." at 23
    Append(b, {0xc0, 40, 0, 33, 0x80, 1, 0, 0, 0, 120, 0, 16, 0, 0, 0, 0, 0, 80});
    Append(b, {7}), AppendText(b, "printer"), Append(b, {0xc0, 23});
    // 79: TXT
    Append(b, {0xc0, 40, 0, 16, 0x80, 1, 0, 0, 0, 120, 0, 14, 13});
    AppendText(b, "desc=Quantica");
    // A "printer.local." (pointer to 69) with TTL 0
    Append(b, {0xc0, 69, 0, 1, 0x80, 1, 0, 0, 0, 0, 0, 4, 10, 0, 0, 7});
    return b;
}

// Views the vector as a span, without copying it.
ParseResult Parse(const Bytes& bytes, Message& message) {
    return ParseMessage(std::span(bytes.data(), bytes.size()), message);
}

}  // namespace

TEST(DnsMessage, GoldenAnnouncementReadsWithCompressionFlushBitAndGoodbye) {
    const Bytes golden = GoldenAnnouncement();
    Message message;
    const ParseResult result = Parse(golden, message);
    // On failure, the parser's error text is printed with the assertion.
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(message.IsResponse());
    ASSERT_EQ(message.answers.size(), 1u);
    ASSERT_EQ(message.additionals.size(), 3u);

    const Record& pointer = message.answers[0];
    EXPECT_EQ(pointer.name, "_http._tcp.local.");
    EXPECT_EQ(pointer.type, RecordType::PTR);
    // The PTR is a shared record, so it carries no flush bit, unlike the SRV, TXT and A records
    // that follow it.
    EXPECT_FALSE(pointer.cacheFlush);
    EXPECT_EQ(pointer.ttl, 4500u);
    // The instance name ends in a pointer back to the PTR's owner name, which the parser must
    // follow.
    EXPECT_EQ(pointer.target, "Quantica._http._tcp.local.");

    const Record& location = message.additionals[0];
    EXPECT_EQ(location.name, "Quantica._http._tcp.local.");
    EXPECT_TRUE(location.cacheFlush);
    EXPECT_EQ(location.recordClass, CLASS_IN);
    EXPECT_EQ(location.port, 80);
    EXPECT_EQ(location.target, "printer.local.");

    EXPECT_EQ(message.additionals[1].texts, std::vector<std::string>{"desc=Quantica"});

    const Record& address = message.additionals[2];
    EXPECT_EQ(address.name, "printer.local.");
    EXPECT_EQ(address.ttl, 0u);
    EXPECT_EQ(address.address, (Bytes{10, 0, 0, 7}));

    // The writer compresses the same way, byte for byte.
    EXPECT_EQ(WriteMessage(message), golden);
}

TEST(DnsMessage, WriterRoundTripsQuestionsEscapedLabelsAndUnknownTypes) {
    Message message;
    message.id = 0x1234;
    // The escaped dot is part of the first label, not a separator.
    message.questions.push_back({"My\\.Printer._http._tcp.local.", RecordType::SRV, CLASS_IN, true});
    message.questions.push_back({"printer.local.", RecordType::AAAA, CLASS_IN, false});
    // An NSEC record is written and read back as opaque data bytes.
    Record other = LocalDiscoveryTest::MakeRecord("printer.local.", RecordType::NSEC, 10);
    other.data = {1, 2, 3};
    message.answers.push_back(other);
    Record text = LocalDiscoveryTest::MakeRecord("x.local.", RecordType::TXT, 1);
    // An empty string and a string with two equals signs must both survive unchanged.
    text.texts = {"", "flag", "a=b=c"};
    message.additionals.push_back(text);

    const Bytes written = WriteMessage(message);
    ASSERT_FALSE(written.empty());
    Message read;
    ASSERT_TRUE(Parse(written, read).ok);
    // Message equality compares every section, so any field lost in the round trip fails here.
    EXPECT_EQ(read, message);
    std::vector<std::string> labels;
    ASSERT_TRUE(SplitName(read.questions[0].name, labels));
    // SplitName removes the escape, so the first label reads My.Printer.
    EXPECT_EQ(labels.front(), "My.Printer");
}

TEST(DnsMessage, WriterRefusesNamesItCannotEncode) {
    // A label can hold at most 63 bytes, and this one has 64.
    const std::string longLabel(64, 'a');
    std::string longName;
    // Five 60-byte labels with their dots make a 305-character name, past the 255-byte limit.
    for (int i = 0; i < 5; ++i) longName += std::string(60, 'b') + ".";
    // The third name has an empty label in the middle.
    for (const std::string& name : {longLabel + ".local.", longName, std::string("a..b.")}) {
        SCOPED_TRACE(name.substr(0, 20));
        Message message;
        message.questions.push_back({name, RecordType::A, CLASS_IN, false});
        EXPECT_TRUE(WriteMessage(message).empty());
    }
}

TEST(DnsMessage, MalformedPacketsAreRefused) {
    const Bytes golden = GoldenAnnouncement();
    auto header = [](int questions, int answers) {
        Bytes b;
        // The counts fit in the low byte only, which is enough for these cases.
        Append(b, {0, 0, 0x84, 0, 0, questions, 0, answers, 0, 0, 0, 0});
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        const char* error;
    };
    std::vector<Case> cases;
    cases.push_back({"short header", {0, 1, 2, 3, 4}, "datagram shorter than a header"});
    {
        Bytes b = header(1, 0);
        // The pointer at offset 12 names offset 12 itself; pointers must point strictly backwards.
        Append(b, {0xc0, 12, 0, 1, 0, 1});
        cases.push_back({"pointer to itself", b, "name pointer does not point backwards"});
    }
    {
        Bytes b = header(1, 0);
        // This pointer names offset 20, which lies after itself.
        Append(b, {0xc0, 20, 0, 1, 0, 1, 1, 'a', 0});
        cases.push_back({"forward pointer", b, "name pointer does not point backwards"});
    }
    {
        // Question k's name points at question k-1's: a chain longer than the jump limit.
        Bytes b = header(40, 0);
        Append(b, {1, 'a', 0, 0, 1, 0, 1});
        for (int k = 1; k < 40; ++k) {
            // Question 1 takes 7 bytes starting at offset 12, so question 2 starts at 19. Each
            // later question is a 2-byte pointer plus type and class, 6 bytes in all, so question
            // k-1 begins at 19 + (k-2)*6.
            const int previous = k == 1 ? 12 : 19 + (k - 2) * 6;
            Append(b, {0xc0, previous, 0, 1, 0, 1});
        }
        cases.push_back({"pointer chain", b, "too many name pointers"});
    }
    {
        Bytes b = header(1, 0);
        // 0x40 has top bits 01, which mark neither a plain length nor a pointer.
        Append(b, {0x40});
        AppendText(b, std::string(64, 'a'));
        Append(b, {0, 0, 1, 0, 1});
        cases.push_back({"label of 64", b, "unknown label type"});
    }
    {
        Bytes b = header(1, 0);
        // Five labels of 63 bytes plus their length bytes give 320, and the root byte makes 321.
        for (int i = 0; i < 5; ++i) Append(b, {63}), AppendText(b, std::string(63, 'a'));
        Append(b, {0, 0, 1, 0, 1});
        cases.push_back({"name of 321 bytes", b, "name longer than 255 bytes"});
    }
    {
        Bytes b = header(0, 1);
        Append(b, {0, 0, 1, 0, 1, 0, 0, 0, 9, 0, 5, 10, 0, 0, 7, 1});
        cases.push_back({"A of 5 bytes", b, "address record of the wrong length"});
    }
    {
        Bytes b = header(0, 1);
        Append(b, {0, 0, 1, 0, 1, 0, 0, 0, 9, 0, 200, 10, 0, 0, 7});
        // The declared data length is far longer than the bytes that follow it.
        cases.push_back({"data past the end", b, "record data exceeds the datagram"});
    }
    {
        Bytes b = header(0, 1);
        Append(b, {0, 0, 12, 0, 1, 0, 0, 0, 9, 0, 5, 1, 'a', 0, 7, 7});
        cases.push_back({"PTR shorter than its data", b,
                         "record data length does not match its contents"});
    }
    {
        Bytes b = header(0, 1);
        Append(b, {0, 0, 12, 0, 1, 0, 0, 0, 9, 0, 2, 1, 'a', 0});
        cases.push_back({"PTR name past its data", b,
                         "record data length does not match its contents"});
    }
    {
        Bytes b = header(0, 1);
        Append(b, {0, 0, 16, 0, 1, 0, 0, 0, 9, 0, 3, 5, 'a', 'b'});
        cases.push_back({"TXT string past its record", b, "text string exceeds its record"});
    }
    {
        Bytes b;
        // Every count is set to 65535 with no body, so the first question's name fails.
        Append(b, {0, 0, 0x84, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
        cases.push_back({"counts without records", b, "datagram ends inside a name"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Message message;
        const ParseResult result = Parse(c.bytes, message);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
    }
    // Every cut of the announcement ends inside one of its four records.
    for (std::size_t size = 12; size < golden.size(); ++size) {
        SCOPED_TRACE(size);
        Message message;
        EXPECT_FALSE(Parse(Bytes(golden.begin(), golden.begin() + size), message).ok);
    }
}
