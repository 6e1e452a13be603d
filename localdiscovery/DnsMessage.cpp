/*
 * Turns DNS datagrams into Message values and back. Reader walks a byte span with a position; each
 * read checks the bytes that remain and records the first reason for failing, which ParseMessage
 * returns with ok false. Writer appends big-endian fields to a growing buffer and compresses names
 * against a map of suffixes already written. Instead of stopping, it sets a sticky failed flag,
 * and WriteMessage then discards everything. The free functions convert names between escaped text
 * and labels and compare them.
 */
#include "localdiscovery/DnsMessage.h"

#include <map>
#include <optional>

namespace LocalDiscovery {

namespace {

constexpr std::size_t HEADER_SIZE = 12;
// The class field's top bit is reused, as cacheFlush in records and unicastResponse in questions;
// 0x8001 reads as class 1 with the bit set.
constexpr uint16_t CLASS_MASK = 0x7fff;
constexpr uint16_t TOP_BIT = 0x8000;

// Only A-Z are folded; bytes of 0x80 and above compare exactly.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

class Reader {
public:
    explicit Reader(std::span<const uint8_t> datagram) : bytes(datagram) {}

    std::size_t Position() const { return position; }
    bool Fail(const char* why) {
        if (error.empty()) error = why;
        return false;
    }
    const std::string& Error() const { return error; }

    bool U8(uint8_t& value) {
        // position never exceeds the size, so this subtraction cannot wrap, and comparing the
        // remaining bytes avoids overflow in position + n.
        if (bytes.size() - position < 1) return Fail("datagram ends inside a field");
        value = bytes[position++];
        return true;
    }
    bool U16(uint16_t& value) {
        if (bytes.size() - position < 2) return Fail("datagram ends inside a field");
        value = static_cast<uint16_t>((bytes[position] << 8) | bytes[position + 1]);
        position += 2;
        return true;
    }
    bool U32(uint32_t& value) {
        if (bytes.size() - position < 4) return Fail("datagram ends inside a field");
        value = (uint32_t{bytes[position]} << 24) | (uint32_t{bytes[position + 1]} << 16) |
                (uint32_t{bytes[position + 2]} << 8) | uint32_t{bytes[position + 3]};
        position += 4;
        return true;
    }
    bool Bytes(std::size_t count, std::vector<uint8_t>& out) {
        if (bytes.size() - position < count) return Fail("datagram ends inside record data");
        out.assign(bytes.begin() + position, bytes.begin() + position + count);
        position += count;
        return true;
    }

    // A possibly compressed name; the reading position moves past its first occurrence only.
    bool Name(std::string& name) {
        std::vector<std::string> labels;
        std::size_t wireLength = 1;  // the final zero byte
        // cursor follows labels and pointers without moving position; position is set once, when
        // the name ends.
        std::size_t cursor = position;
        std::size_t lowestStart = position;  // pointers must point below every label read so far
        std::optional<std::size_t> resume;
        int jumps = 0;
        for (;;) {
            if (cursor >= bytes.size()) return Fail("datagram ends inside a name");
            const uint8_t length = bytes[cursor];
            if ((length & 0xc0) == 0xc0) {
                if (cursor + 1 >= bytes.size()) return Fail("datagram ends inside a name pointer");
                // A pointer carries a 14-bit offset over two bytes: c0 0c points at offset 12, the
                // first name after the header.
                const std::size_t offset = ((length & 0x3fu) << 8) | bytes[cursor + 1];
                // Each pointer must go below the start of the run it interrupts, and lowestStart
                // then drops to its target, so the jumps strictly decrease and cannot loop.
                if (offset >= lowestStart) return Fail("name pointer does not point backwards");
                if (++jumps > MAX_POINTER_JUMPS) return Fail("too many name pointers");
                if (!resume) resume = cursor + 2;
                cursor = offset;
                lowestStart = offset;
                continue;
            }
            // 0x40 and 0x80 are refused; a length that passes has its top two bits clear, so a
            // label is at most 63 bytes.
            if ((length & 0xc0) != 0) return Fail("unknown label type");
            if (length == 0) {
                // A name written as "printer" plus a pointer, starting at 40, occupies bytes 40 to
                // 49 and leaves position at 50, wherever the labels it points to lie.
                position = resume ? *resume : cursor + 1;
                break;
            }
            // wireLength adds up the length bytes and label bytes across pointers, so a name built
            // from pointers is also held to 255.
            wireLength += 1u + length;
            if (wireLength > MAX_NAME_LENGTH) return Fail("name longer than 255 bytes");
            if (bytes.size() - cursor - 1 < length) return Fail("datagram ends inside a label");
            labels.emplace_back(reinterpret_cast<const char*>(bytes.data() + cursor + 1), length);
            cursor += 1u + length;
        }
        name = JoinName(labels);
        return true;
    }

    bool QuestionEntry(Question& question) {
        uint16_t cls = 0;
        if (!Name(question.name) || !U16(question.type) || !U16(cls)) return false;
        question.unicastResponse = (cls & TOP_BIT) != 0;
        question.recordClass = cls & CLASS_MASK;
        return true;
    }

    bool RecordEntry(Record& record) {
        uint16_t cls = 0;
        uint16_t dataLength = 0;
        if (!Name(record.name) || !U16(record.type) || !U16(cls) || !U32(record.ttl) ||
            !U16(dataLength)) {
            return false;
        }
        record.cacheFlush = (cls & TOP_BIT) != 0;
        record.recordClass = cls & CLASS_MASK;
        // The whole record data must lie inside the datagram before any type-specific parsing; end
        // marks where that parsing must stop.
        if (bytes.size() - position < dataLength) return Fail("record data exceeds the datagram");
        const std::size_t end = position + dataLength;
        switch (record.type) {
        case RecordType::A:
        case RecordType::AAAA: {
            const std::size_t expected = record.type == RecordType::A ? 4 : 16;
            if (dataLength != expected) return Fail("address record of the wrong length");
            if (!Bytes(dataLength, record.address)) return false;
            break;
        }
        case RecordType::PTR:
            // A name inside the data may point anywhere earlier in the datagram; only the position
            // after its own bytes is checked against end.
            if (!Name(record.target)) return false;
            break;
        case RecordType::SRV:
            if (!U16(record.priority) || !U16(record.weight) || !U16(record.port) ||
                !Name(record.target)) {
                return false;
            }
            break;
        case RecordType::TXT:
            // TXT data is a run of length-prefixed strings: a zero length adds an empty string,
            // and empty data leaves texts empty.
            while (position < end) {
                const uint8_t length = bytes[position++];
                if (end - position < length) return Fail("text string exceeds its record");
                record.texts.emplace_back(reinterpret_cast<const char*>(bytes.data() + position),
                                          length);
                position += length;
            }
            break;
        default:
            // Other types, NSEC included, are kept as raw bytes.
            if (!Bytes(dataLength, record.data)) return false;
            break;
        }
        // A name inside the data must end exactly where the data ends.
        if (position != end) return Fail("record data length does not match its contents");
        return true;
    }

private:
    std::span<const uint8_t> bytes;
    std::size_t position = 0;
    std::string error;
};

class Writer {
public:
    // failed is sticky: writing continues after a failure, but WriteMessage then returns nothing.
    bool Failed() const { return failed; }
    std::vector<uint8_t> Take() { return std::move(bytes); }

    void U8(uint8_t value) { bytes.push_back(value); }
    void U16(uint16_t value) {
        bytes.push_back(static_cast<uint8_t>(value >> 8));
        bytes.push_back(static_cast<uint8_t>(value));
    }
    void U32(uint32_t value) {
        U16(static_cast<uint16_t>(value >> 16));
        U16(static_cast<uint16_t>(value));
    }
    void PatchU16(std::size_t at, uint16_t value) {
        bytes[at] = static_cast<uint8_t>(value >> 8);
        bytes[at + 1] = static_cast<uint8_t>(value);
    }
    std::size_t Size() const { return bytes.size(); }

    void Name(const std::string& name) {
        std::vector<std::string> labels;
        // Empty labels, as in "a..b.", fail here; an empty name or "." gives no labels and writes
        // only the zero byte.
        if (!SplitName(name, labels)) {
            failed = true;
            return;
        }
        std::size_t wireLength = 1;
        for (const std::string& label : labels) {
            if (label.size() > MAX_LABEL_LENGTH) failed = true;
            wireLength += 1 + label.size();
        }
        if (wireLength > MAX_NAME_LENGTH || failed) {
            failed = true;
            return;
        }
        for (std::size_t first = 0; first < labels.size(); ++first) {
            // The key of a suffix is exact (case kept), so that a name reads back as written.
            std::string key;
            // Each label is prefixed with its length and a colon, so label boundaries are part of
            // the key: "_tcp.local." gives "4:_tcp5:local".
            for (std::size_t i = first; i < labels.size(); ++i) {
                key += std::to_string(labels[i].size());
                key += ':';
                key += labels[i];
            }
            const auto known = suffixes.find(key);
            if (known != suffixes.end()) {
                // A known suffix becomes a pointer, which also ends the name, so no zero byte
                // follows. If "printer.local." was written at 12, "scan.local." writes "scan" and
                // then c0 14, which points at "local" at offset 20.
                U16(static_cast<uint16_t>(0xc000 | known->second));
                return;
            }
            // Only offsets below 0x3fff are remembered, since a pointer carries 14 bits of offset.
            if (bytes.size() < 0x3fff) suffixes.emplace(key, bytes.size());
            U8(static_cast<uint8_t>(labels[first].size()));
            bytes.insert(bytes.end(), labels[first].begin(), labels[first].end());
        }
        U8(0);
    }

    void QuestionEntry(const Question& question) {
        Name(question.name);
        U16(question.type);
        U16(static_cast<uint16_t>((question.recordClass & CLASS_MASK) |
                                  (question.unicastResponse ? TOP_BIT : 0)));
    }

    void RecordEntry(const Record& record) {
        Name(record.name);
        U16(record.type);
        U16(static_cast<uint16_t>((record.recordClass & CLASS_MASK) |
                                  (record.cacheFlush ? TOP_BIT : 0)));
        U32(record.ttl);
        // The data length is known only after the data is written, with names possibly compressed,
        // so a zero placeholder is patched afterwards.
        const std::size_t lengthAt = bytes.size();
        U16(0);
        switch (record.type) {
        case RecordType::A:
        case RecordType::AAAA:
            if (record.address.size() != (record.type == RecordType::A ? 4u : 16u)) failed = true;
            bytes.insert(bytes.end(), record.address.begin(), record.address.end());
            break;
        case RecordType::PTR:
            Name(record.target);
            break;
        case RecordType::SRV:
            U16(record.priority);
            U16(record.weight);
            U16(record.port);
            Name(record.target);
            break;
        case RecordType::TXT:
            for (const std::string& text : record.texts) {
                // A text over 255 bytes cannot take a one-byte length; failed makes the whole
                // message empty.
                if (text.size() > 255) failed = true;
                U8(static_cast<uint8_t>(text.size()));
                bytes.insert(bytes.end(), text.begin(), text.end());
            }
            break;
        default:
            bytes.insert(bytes.end(), record.data.begin(), record.data.end());
            break;
        }
        // An SRV whose target compresses to a bare pointer has 2 + 2 + 2 + 2 = 8 bytes of data.
        const std::size_t length = bytes.size() - lengthAt - 2;
        if (length > 0xffff) failed = true;
        PatchU16(lengthAt, static_cast<uint16_t>(length));
    }

private:
    std::vector<uint8_t> bytes;
    std::map<std::string, std::size_t> suffixes;
    bool failed = false;
};

}  // namespace

bool NamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// TTL and the cache-flush bit are left out, so a refresh or a goodbye matches the stored record.
bool Record::SameRecord(const Record& other) const {
    return type == other.type && recordClass == other.recordClass &&
           NamesEqual(name, other.name) && address == other.address &&
           NamesEqual(target, other.target) && priority == other.priority &&
           weight == other.weight && port == other.port && texts == other.texts &&
           data == other.data;
}

bool SplitName(std::string_view name, std::vector<std::string>& labels) {
    labels.clear();
    if (name.empty() || name == ".") return true;
    std::string label;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // A backslash takes the next character literally, and one at the very end stays in the
        // label; "my\.printer.local." gives "my.printer" and "local".
        if (c == '\\' && i + 1 < name.size()) {
            label += name[++i];
        } else if (c == '.') {
            if (label.empty()) return false;
            labels.push_back(std::move(label));
            label.clear();
        } else {
            label += c;
        }
    }
    if (!label.empty()) labels.push_back(std::move(label));
    return true;
}

std::string JoinName(const std::vector<std::string>& labels) {
    // No labels is the root, written "."; otherwise each label gets a trailing dot, so
    // ["my.printer", "local"] gives "my\.printer.local.".
    if (labels.empty()) return ".";
    std::string name;
    for (const std::string& label : labels) {
        for (char c : label) {
            if (c == '.' || c == '\\') name += '\\';
            name += c;
        }
        name += '.';
    }
    return name;
}

ParseResult ParseMessage(std::span<const uint8_t> datagram, Message& message) {
    // message is reset first, so after a failure it holds only what was parsed before the error.
    message = Message{};
    Reader reader(datagram);
    uint16_t counts[4] = {};
    // The size is checked first, so the header reads below cannot fail and their results go
    // unchecked.
    if (datagram.size() < HEADER_SIZE) return {false, "datagram shorter than a header"};
    reader.U16(message.id);
    reader.U16(message.flags);
    for (uint16_t& count : counts) reader.U16(count);

    // Counts only bound the loops: a count larger than the datagram holds ends in a read failure,
    // not in a large allocation.
    for (uint16_t i = 0; i < counts[0]; ++i) {
        Question question;
        if (!reader.QuestionEntry(question)) return {false, reader.Error()};
        message.questions.push_back(std::move(question));
    }
    std::vector<Record>* sections[3] = {&message.answers, &message.authorities,
                                        &message.additionals};
    for (int section = 0; section < 3; ++section) {
        for (uint16_t i = 0; i < counts[section + 1]; ++i) {
            Record record;
            if (!reader.RecordEntry(record)) return {false, reader.Error()};
            sections[section]->push_back(std::move(record));
        }
    }
    return {true, {}};
}

std::vector<uint8_t> WriteMessage(const Message& message) {
    // Section sizes must fit the 16-bit header counts; larger ones give an empty result before
    // anything is written.
    if (message.questions.size() > 0xffff || message.answers.size() > 0xffff ||
        message.authorities.size() > 0xffff || message.additionals.size() > 0xffff) {
        return {};
    }
    Writer writer;
    writer.U16(message.id);
    writer.U16(message.flags);
    writer.U16(static_cast<uint16_t>(message.questions.size()));
    writer.U16(static_cast<uint16_t>(message.answers.size()));
    writer.U16(static_cast<uint16_t>(message.authorities.size()));
    writer.U16(static_cast<uint16_t>(message.additionals.size()));
    for (const Question& question : message.questions) writer.QuestionEntry(question);
    for (const auto* section : {&message.answers, &message.authorities, &message.additionals}) {
        for (const Record& record : *section) writer.RecordEntry(record);
    }
    if (writer.Failed()) return {};
    return writer.Take();
}

}  // namespace LocalDiscovery
