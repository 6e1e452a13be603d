// DNS messages as multicast DNS speaks them: the reader of untrusted datagrams and the writer with
// name compression. Plain C++ without Qt, so that the fuzz target builds it alone. Names are text
// with a trailing dot ("printer.local."); a dot or a backslash inside a label is escaped with a
// backslash, so that every name round-trips.
//
// The reader trusts nothing: every length is checked against the datagram, compression pointers
// must point strictly backwards (no loops) and at most MAX_POINTER_JUMPS of them are followed, a
// name holds at most 255 bytes on the wire, a label at most 63, and record counts only bound the
// loops (nothing is reserved from them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace LocalDiscovery {

namespace RecordType {
enum : uint16_t { A = 1, PTR = 12, TXT = 16, AAAA = 28, SRV = 33, NSEC = 47, ANY = 255 };
}

constexpr uint16_t CLASS_IN = 1;
constexpr std::size_t MAX_NAME_LENGTH = 255;
constexpr std::size_t MAX_LABEL_LENGTH = 63;
constexpr int MAX_POINTER_JUMPS = 32;

struct Question {
    std::string name;
    uint16_t type = 0;
    uint16_t recordClass = CLASS_IN;
    bool unicastResponse = false;  // the top bit of the class

    bool operator==(const Question&) const = default;
};

struct Record {
    std::string name;
    uint16_t type = 0;
    uint16_t recordClass = CLASS_IN;
    bool cacheFlush = false;  // the top bit of the class
    uint32_t ttl = 0;

    std::vector<uint8_t> address;    // A (4 bytes) and AAAA (16 bytes)
    std::string target;              // PTR, SRV
    uint16_t priority = 0;           // SRV
    uint16_t weight = 0;             // SRV
    uint16_t port = 0;               // SRV
    std::vector<std::string> texts;  // TXT: the character strings in order
    std::vector<uint8_t> data;       // every other type: the raw record data

    bool operator==(const Record&) const = default;
    // Same name (ignoring ASCII case), type, class and data: the same record, TTL aside.
    bool SameRecord(const Record& other) const;
};

struct Message {
    uint16_t id = 0;
    uint16_t flags = 0;  // 0x8000: response, 0x0400: authoritative answer
    std::vector<Question> questions;
    std::vector<Record> answers;
    std::vector<Record> authorities;
    std::vector<Record> additionals;

    bool IsResponse() const { return (flags & 0x8000) != 0; }
    bool operator==(const Message&) const = default;
};

struct ParseResult {
    bool ok = false;
    std::string error;  // why the datagram was refused
};

// Reads one datagram. Bytes after the last record are ignored.
ParseResult ParseMessage(std::span<const uint8_t> datagram, Message& message);

// The wire form, names compressed against earlier ones. Empty when a name cannot be written (a
// label longer than 63 bytes or an empty label, more than 255 bytes) or a field does not fit.
std::vector<uint8_t> WriteMessage(const Message& message);

// DNS names compare ASCII letters without case.
bool NamesEqual(std::string_view a, std::string_view b);

// The labels of a name in text form (escapes removed); false for an empty label.
bool SplitName(std::string_view name, std::vector<std::string>& labels);
// The text form of labels.
std::string JoinName(const std::vector<std::string>& labels);

}  // namespace LocalDiscovery
