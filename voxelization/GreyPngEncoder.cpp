#include "voxelization/GreyPngEncoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <new>
#include <queue>
#include <utility>

namespace Voxelization {

namespace {

// The image data is split into chunks of at most this size, as encoders usually do: readers with
// small buffers cope, and no chunk comes near the format's limit of 2^31 - 1 bytes.
constexpr std::size_t MaxChunkData = std::size_t{1} << 16;

constexpr std::size_t MaxSide = 0x7fffffff;
constexpr unsigned char Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::size_t HeaderDataSize = 13;
constexpr std::size_t ChunkOverhead = 12;  // length, type and CRC around the data

// Deflate's alphabets: literals 0 to 255, end of block 256, repeat lengths 257 to 285; and the
// 19 symbols that describe code lengths.
constexpr int LiteralLengthSymbols = 286;
constexpr int EndOfBlock = 256;
constexpr int MinRepeat = 3;
constexpr int MaxRepeat = 258;
constexpr int MaxCodeBits = 15;
constexpr int CodeLengthSymbols = 19;
constexpr int MaxCodeLengthBits = 7;
constexpr int CodeLengthOrder[CodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

struct RepeatCode {
    std::uint16_t symbol = 0;
    std::uint8_t extraBits = 0;
    std::uint8_t extraValue = 0;
};

// The length symbol and extra bits of every repeat length.
constexpr std::array<RepeatCode, MaxRepeat + 1> makeRepeatCodes() {
    constexpr int bases[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr int extraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    std::array<RepeatCode, MaxRepeat + 1> codes{};
    int code = 0;
    for (int length = MinRepeat; length <= MaxRepeat; ++length) {
        while (code + 1 < 29 && bases[code + 1] <= length) ++code;
        codes[length] = {static_cast<std::uint16_t>(257 + code),
                         static_cast<std::uint8_t>(extraBits[code]),
                         static_cast<std::uint8_t>(length - bases[code])};
    }
    return codes;
}
constexpr std::array<RepeatCode, MaxRepeat + 1> RepeatCodes = makeRepeatCodes();

// Deflate's bit order: values least significant bit first, into a buffer sized beforehand.
class BitWriter {
public:
    explicit BitWriter(unsigned char* out) : out_(out) {}
    void Put(std::uint32_t bits, int count) {
        pending_ |= std::uint64_t{bits} << count_;
        count_ += count;
        while (count_ >= 8) {
            *out_++ = static_cast<unsigned char>(pending_);
            pending_ >>= 8;
            count_ -= 8;
        }
    }
    // Pads the last byte with zero bits; returns the end of the output.
    unsigned char* Finish() {
        if (count_ > 0) *out_++ = static_cast<unsigned char>(pending_);
        pending_ = 0;
        count_ = 0;
        return out_;
    }

private:
    unsigned char* out_;
    std::uint64_t pending_ = 0;
    int count_ = 0;
};

// Huffman code lengths for symbol counts (0: unused), none above maxBits: where the tree comes
// out deeper, the counts are halved (keeping every used symbol) and the tree built again. At
// least two symbols get a code, so the code is complete, as decoders require. Ties go to the
// lower symbol, so equal counts give equal codes.
template <int N>
std::array<std::uint8_t, N> huffmanLengths(std::array<std::uint32_t, N> counts, int maxBits) {
    if (std::count_if(counts.begin(), counts.end(), [](std::uint32_t c) { return c > 0; }) < 2) {
        for (int symbol = 0, added = 0; symbol < N && added < 2; ++symbol) {
            if (counts[symbol] == 0) {
                counts[symbol] = 1;
                ++added;
            }
        }
    }
    std::array<std::uint8_t, N> lengths{};
    for (;;) {
        // Leaves first, then the joined nodes in order of creation; a parent always comes after
        // its children, so depths can be handed down from the root backwards.
        struct Node {
            int left = -1;
            int right = -1;
            int symbol = -1;
        };
        std::vector<Node> nodes;
        using Entry = std::pair<std::uint64_t, int>;  // weight, node
        std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
        for (int symbol = 0; symbol < N; ++symbol) {
            if (counts[symbol] > 0) {
                queue.emplace(counts[symbol], static_cast<int>(nodes.size()));
                nodes.push_back({-1, -1, symbol});
            }
        }
        while (queue.size() > 1) {
            const Entry first = queue.top();
            queue.pop();
            const Entry second = queue.top();
            queue.pop();
            queue.emplace(first.first + second.first, static_cast<int>(nodes.size()));
            nodes.push_back({first.second, second.second, -1});
        }
        std::vector<int> depth(nodes.size(), 0);
        int deepest = 0;
        lengths.fill(0);
        for (int i = static_cast<int>(nodes.size()) - 1; i >= 0; --i) {
            if (nodes[i].symbol >= 0) {
                lengths[nodes[i].symbol] = static_cast<std::uint8_t>(depth[i]);
                deepest = std::max(deepest, depth[i]);
            } else {
                depth[nodes[i].left] = depth[nodes[i].right] = depth[i] + 1;
            }
        }
        if (deepest <= maxBits) return lengths;
        for (std::uint32_t& count : counts) {
            if (count > 0) count = std::max<std::uint32_t>(1, count / 2);
        }
    }
}

// Canonical codes for code lengths, bit-reversed for deflate's output order.
template <int N>
std::array<std::uint16_t, N> canonicalCodes(const std::array<std::uint8_t, N>& lengths) {
    int lengthCount[MaxCodeBits + 1] = {};
    for (std::uint8_t length : lengths) ++lengthCount[length];
    lengthCount[0] = 0;
    int next[MaxCodeBits + 1] = {};
    for (int bits = 1, code = 0; bits <= MaxCodeBits; ++bits) {
        code = (code + lengthCount[bits - 1]) << 1;
        next[bits] = code;
    }
    std::array<std::uint16_t, N> codes{};
    for (int symbol = 0; symbol < N; ++symbol) {
        const int length = lengths[symbol];
        if (length == 0) continue;
        int code = next[length]++;
        int reversed = 0;
        for (int bit = 0; bit < length; ++bit, code >>= 1) reversed = (reversed << 1) | (code & 1);
        codes[symbol] = static_cast<std::uint16_t>(reversed);
    }
    return codes;
}

// How many bytes from p[0] on (at most n) equal p[0], comparing a machine word at a time.
std::size_t runLength(const unsigned char* p, std::size_t n) {
    const std::uint64_t pattern = 0x0101010101010101ull * p[0];
    std::size_t length = 1;
    for (; length + 8 <= n; length += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + length, 8);
        if (const std::uint64_t differ = word ^ pattern; differ != 0) {
            return length + static_cast<std::size_t>(__builtin_ctzll(differ) >> 3);
        }
    }
    while (length < n && p[length] == p[0]) ++length;
    return length;
}

// Turns the byte stream, fed as runs, into literals and repeats of the previous byte.
class RunTokenizer {
public:
    explicit RunTokenizer(std::vector<std::uint16_t>& tokens) : tokens_(tokens) {}
    void Feed(unsigned char value, std::size_t count) {
        if (value == current_) {
            pending_ += count;
            return;
        }
        Finish();
        tokens_.push_back(value);
        current_ = value;
        pending_ = count - 1;
    }
    void Finish() {
        for (; pending_ >= MinRepeat; pending_ -= std::min<std::size_t>(pending_, MaxRepeat)) {
            tokens_.push_back(
                static_cast<std::uint16_t>(256 + std::min<std::size_t>(pending_, MaxRepeat)));
        }
        for (; pending_ > 0; --pending_) tokens_.push_back(static_cast<std::uint16_t>(current_));
    }

private:
    std::vector<std::uint16_t>& tokens_;
    int current_ = -1;  // no byte before the first
    std::size_t pending_ = 0;
};

// The zlib stream (header, one dynamic-Huffman deflate block, Adler-32) of `tokens`.
std::size_t writeZlibStream(const std::vector<std::uint16_t>& tokens, std::uint32_t adler,
                            std::vector<unsigned char>& stream) {
    std::array<std::uint32_t, LiteralLengthSymbols> counts{};
    for (const std::uint16_t token : tokens) {
        ++counts[token < 256 ? token : RepeatCodes[token - 256].symbol];
    }
    counts[EndOfBlock] = 1;
    const auto lengths = huffmanLengths<LiteralLengthSymbols>(counts, MaxCodeBits);
    const auto codes = canonicalCodes<LiteralLengthSymbols>(lengths);
    int literalCodes = LiteralLengthSymbols;
    while (literalCodes > 257 && lengths[literalCodes - 1] == 0) --literalCodes;
    // Every repeat is at distance 1: two distance codes of one bit, the first one used.
    constexpr int distanceCodes = 2;

    // The code lengths of both codes as one sequence, with runs written as repeat symbols
    // (16: the previous length 3 to 6 times, 17: 3 to 10 zeros, 18: 11 to 138 zeros).
    std::vector<std::uint8_t> sequence(lengths.begin(), lengths.begin() + literalCodes);
    sequence.insert(sequence.end(), distanceCodes, 1);
    struct CodeLength {
        std::uint8_t symbol;
        std::uint8_t extra;
    };
    std::vector<CodeLength> described;
    for (std::size_t i = 0; i < sequence.size();) {
        const std::uint8_t value = sequence[i];
        std::size_t run = 1;
        while (i + run < sequence.size() && sequence[i + run] == value) ++run;
        i += run;
        if (value == 0) {
            for (; run >= 11; run -= std::min<std::size_t>(run, 138)) {
                described.push_back(
                    {18, static_cast<std::uint8_t>(std::min<std::size_t>(run, 138) - 11)});
            }
            if (run >= 3) {
                described.push_back({17, static_cast<std::uint8_t>(run - 3)});
                run = 0;
            }
        } else {
            described.push_back({value, 0});
            --run;
            for (; run >= 3; run -= std::min<std::size_t>(run, 6)) {
                described.push_back(
                    {16, static_cast<std::uint8_t>(std::min<std::size_t>(run, 6) - 3)});
            }
        }
        for (; run > 0; --run) described.push_back({value, 0});
    }
    std::array<std::uint32_t, CodeLengthSymbols> describedCounts{};
    for (const CodeLength& entry : described) ++describedCounts[entry.symbol];
    const auto describedLengths =
        huffmanLengths<CodeLengthSymbols>(describedCounts, MaxCodeLengthBits);
    const auto describedCodes = canonicalCodes<CodeLengthSymbols>(describedLengths);
    int describedCodeCount = CodeLengthSymbols;
    while (describedCodeCount > 4 &&
           describedLengths[CodeLengthOrder[describedCodeCount - 1]] == 0) {
        --describedCodeCount;
    }

    // At most 15 + 5 + 1 bits a token; the block header takes well under 1 KB.
    stream.resize(tokens.size() * 3 + 1024);
    stream[0] = 0x78;  // deflate with a 32 KB window
    stream[1] = 0x01;  // fastest level; header check value
    BitWriter bits(stream.data() + 2);
    bits.Put(1, 1);  // last block
    bits.Put(2, 2);  // dynamic Huffman codes
    bits.Put(static_cast<std::uint32_t>(literalCodes - 257), 5);
    bits.Put(distanceCodes - 1, 5);
    bits.Put(static_cast<std::uint32_t>(describedCodeCount - 4), 4);
    for (int i = 0; i < describedCodeCount; ++i) {
        bits.Put(describedLengths[CodeLengthOrder[i]], 3);
    }
    constexpr int extraBitsOf[CodeLengthSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                    0, 0, 0, 0, 0, 0, 2, 3, 7};
    for (const CodeLength& entry : described) {
        bits.Put(describedCodes[entry.symbol], describedLengths[entry.symbol]);
        if (extraBitsOf[entry.symbol] > 0) bits.Put(entry.extra, extraBitsOf[entry.symbol]);
    }
    for (const std::uint16_t token : tokens) {
        if (token < 256) {
            bits.Put(codes[token], lengths[token]);
            continue;
        }
        const RepeatCode& repeat = RepeatCodes[token - 256];
        bits.Put(codes[repeat.symbol], lengths[repeat.symbol]);
        if (repeat.extraBits > 0) bits.Put(repeat.extraValue, repeat.extraBits);
        bits.Put(0, 1);  // distance code 0: distance 1
    }
    bits.Put(codes[EndOfBlock], lengths[EndOfBlock]);
    unsigned char* end = bits.Finish();
    for (int shift = 24; shift >= 0; shift -= 8) {
        *end++ = static_cast<unsigned char>(adler >> shift);
    }
    return static_cast<std::size_t>(end - stream.data());
}

unsigned char* putBigEndian(unsigned char* out, std::uint32_t value) {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
    return out + 4;
}

// Writes one chunk (length, type, data, CRC over type and data) and returns the end.
unsigned char* putChunk(unsigned char* out, const char (&type)[5], const unsigned char* data,
                        std::size_t size) {
    out = putBigEndian(out, static_cast<std::uint32_t>(size));
    unsigned char* typeAndData = out;
    std::memcpy(out, type, 4);
    out += 4;
    if (size > 0) {
        std::memcpy(out, data, size);
        out += size;
    }
    return putBigEndian(out, libdeflate_crc32(0, typeAndData, 4 + size));
}

}  // namespace

bool GreyPngEncoder::Encode(const unsigned char* pixels, std::size_t width, std::size_t height,
                            std::vector<unsigned char>& png) {
    png.clear();
    if (pixels == nullptr || width == 0 || height == 0 || width > MaxSide || height > MaxSide) {
        return false;
    }
    try {
        // The image data: every row after a filter byte 0 (no filter). Runs of zeros carry on
        // through the filter bytes, so empty rows join into one run.
        tokens_.clear();
        RunTokenizer tokenizer(tokens_);
        std::uint32_t adler = 1;
        const unsigned char noFilter = 0;
        for (std::size_t row = 0; row < height; ++row) {
            const unsigned char* rowPixels = pixels + row * width;
            tokenizer.Feed(noFilter, 1);
            adler = libdeflate_adler32(adler, &noFilter, 1);
            adler = libdeflate_adler32(adler, rowPixels, width);
            for (std::size_t column = 0; column < width;) {
                const std::size_t run = runLength(rowPixels + column, width - column);
                tokenizer.Feed(rowPixels[column], run);
                column += run;
            }
        }
        tokenizer.Finish();
        const std::size_t streamSize = writeZlibStream(tokens_, adler, stream_);

        const std::size_t chunks = (streamSize + MaxChunkData - 1) / MaxChunkData;
        png.resize(sizeof(Signature) + (ChunkOverhead + HeaderDataSize) + streamSize +
                   chunks * ChunkOverhead + ChunkOverhead);
        unsigned char* out = png.data();
        std::memcpy(out, Signature, sizeof(Signature));
        out += sizeof(Signature);

        unsigned char header[HeaderDataSize];
        putBigEndian(header, static_cast<std::uint32_t>(width));
        putBigEndian(header + 4, static_cast<std::uint32_t>(height));
        header[8] = 8;   // bits per sample
        header[9] = 0;   // colour type: grey
        header[10] = 0;  // compression: deflate
        header[11] = 0;  // filter method: adaptive, per row
        header[12] = 0;  // no interlace
        out = putChunk(out, "IHDR", header, sizeof(header));

        for (std::size_t offset = 0; offset < streamSize; offset += MaxChunkData) {
            out = putChunk(out, "IDAT", stream_.data() + offset,
                           std::min(MaxChunkData, streamSize - offset));
        }
        putChunk(out, "IEND", nullptr, 0);
    } catch (const std::bad_alloc&) {
        png.clear();
        return false;
    }
    return true;
}

bool EncodeGreyPng(const unsigned char* pixels, std::size_t width, std::size_t height,
                   std::vector<unsigned char>& png) {
    GreyPngEncoder encoder;
    return encoder.Encode(pixels, width, height, png);
}

}  // namespace Voxelization
