/*
 * Byte-string helpers: vsnprintf-based formatting, a multiplicative hash, locale-driven case
 * mapping, replacement and splitting, and UTF-8 repair for names and message excerpts. ToValidUtf8
 * takes one of three paths. Text that IsValidUtf8 accepts is returned as it is, well-formed UTF-8
 * is re-encoded with the characters XML refuses replaced, and anything else is read byte by byte
 * as Windows-1252. Excerpt and ExcerptList build on it to quote outside text in messages.
 */
#include "base/StringUtils.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace Base {

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measureArgs;
    // vsnprintf consumes the va_list it is given, so the measuring pass works on a copy and args
    // stays usable for the second call.
    va_copy(measureArgs, args);
    const int length = std::vsnprintf(nullptr, 0, format, measureArgs);
    va_end(measureArgs);
    if (length < 0) {
        va_end(args);
        throw std::runtime_error("Error during formatting.");
    }
    // One byte more holds the terminator that vsnprintf always writes, and the resize drops it
    // again. "%d" with 42 measures 2, writes into 3 bytes and returns "42".
    std::string result(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(result.data(), result.size(), format, args);
    va_end(args);
    result.resize(static_cast<size_t>(length));
    return result;
}

uint32_t Hash(const char* text) {
    uint32_t hash = 37;
    for (; *text != '\0'; ++text) {
        // The byte goes through int8_t, so a byte 0xE9 enters as 0xFFFFFFE9, not 0xE9; an empty
        // text hashes to 37.
        const uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*text)));
        hash = (c * 76963u) ^ (hash * 54059u);
    }
    return hash;
}

std::string Lowercase(std::string text) {
    // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values,
    // for which it is undefined.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Lowercase(std::string_view text) { return Lowercase(std::string(text)); }

std::string Uppercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string Uppercase(std::string_view text) { return Uppercase(std::string(text)); }

std::string ReplaceString(const std::string& text, const std::string& pattern,
                          const std::string& replacement) {
    std::string result = text;
    // An empty pattern would be found at the search position forever.
    if (pattern.empty()) return result;
    size_t position = 0;
    while ((position = result.find(pattern, position)) != std::string::npos) {
        result.replace(position, pattern.size(), replacement);
        // Moving past the inserted text keeps a replacement that contains the pattern from being
        // matched again: replacing "a" by "aa" in "aa" gives "aaaa".
        position += replacement.size();
    }
    return result;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t found; (found = text.find(separator, start)) != std::string::npos;
         start = found + 1) {
        pieces.emplace_back(text, start, found - start);
    }
    // The piece after the last separator is always added, so "a,,b" gives "a", "" and "b", and an
    // empty text gives one empty piece.
    pieces.emplace_back(text, start);
    return pieces;
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the valid UTF-8 sequence at the start of text and its code point, or 0 when the
// bytes there are not one (overlong, surrogate, beyond U+10FFFF, cut short).
size_t DecodeUtf8(std::string_view text, char32_t& codePoint) {
    // text must hold at least one byte, since byte(0) is read before any size check; callers pass
    // substr(i) with i below the size.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t length;
    char32_t minimum;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    // The minimum rejects overlong three- and four-byte forms: E0 80 80 decodes to 0, which is
    // below 0x800, so the result is 0.
    if (codePoint < minimum || codePoint > 0x10FFFF) return 0;
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
    return length;
}

bool IsXmlCharacter(char32_t c) {
    if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
    return c != 0xFFFE && c != 0xFFFF;
}

// c must be at most 0x10FFFF; every caller passes a decoded code point, a table entry, a byte
// value or the replacement character, all within that range.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Windows-1252's characters for the bytes 0x80 to 0x9F; the five it leaves undefined are
// replaced. Every other byte is the Latin-1 code point of the same value.
constexpr char32_t kWindows1252High[32] = {
    0x20AC,       kReplacement, 0x201A, 0x0192, 0x201E, 0x2026,       0x2020, 0x2021,
    0x02C6,       0x2030,       0x0160, 0x2039, 0x0152, kReplacement, 0x017D, kReplacement,
    kReplacement, 0x2018,       0x2019, 0x201C, 0x201D, 0x2022,       0x2013, 0x2014,
    0x02DC,       0x2122,       0x0161, 0x203A, 0x0153, kReplacement, 0x017E, 0x0178};

bool IsWellFormedUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        char32_t c;
        const size_t length = DecodeUtf8(text.substr(i), c);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        char32_t c;
        const size_t length = DecodeUtf8(text.substr(i), c);
        if (length == 0 || !IsXmlCharacter(c)) return false;
        i += length;
    }
    return true;
}

std::string ToValidUtf8(std::string_view text) {
    if (IsValidUtf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    // Well-formed text fails IsValidUtf8 only through characters XML refuses, so this pass
    // replaces just those and keeps every other sequence as it was.
    if (IsWellFormedUtf8(text)) {
        for (size_t i = 0; i < text.size();) {
            char32_t c;
            i += DecodeUtf8(text.substr(i), c);
            AppendUtf8(out, IsXmlCharacter(c) ? c : kReplacement);
        }
        return out;
    }
    // Here every byte becomes one character: 0xE9 becomes U+00E9, written as C3 A9. The table's
    // characters for 0x80 to 0x9F may take three bytes each, so the reserve is only a first
    // estimate.
    for (const char byte : text) {
        const auto value = static_cast<unsigned char>(byte);
        char32_t c = value;
        if (value >= 0x80 && value < 0xA0) c = kWindows1252High[value - 0x80];
        // Bytes below 0x20 other than tab, line feed and carriage return are replaced with U+FFFD
        // on this path as well.
        AppendUtf8(out, IsXmlCharacter(c) ? c : kReplacement);
    }
    return out;
}

std::string Excerpt(std::string_view text, size_t maxBytes) {
    const bool cut = text.size() > maxBytes;
    size_t end = text.size();
    if (cut) {
        // Back to the start of the sequence the limit falls in, so that a character is never
        // split (at most three continuation bytes are stepped over).
        end = maxBytes;
        // text[end] exists because end equals maxBytes, which is below the size. "é" (C3 A9) with
        // maxBytes 1 steps back to 0 and shows nothing of it; with maxBytes 0 the excerpt is only
        // the suffix.
        for (int step = 0;
             step < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80;
             ++step) {
            --end;
        }
    }
    std::string shown = ToValidUtf8(text.substr(0, end));
    // This runs after ToValidUtf8, so tab, line feed and carriage return, which that function
    // keeps, also become '?'. The bytes of U+FFFD are all above 0x7F and stay.
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    // The count is the full length of the text, not of the part shown.
    if (cut) shown += Format("... (%zu bytes, cut)", text.size());
    return shown;
}

std::string ExcerptList(const std::vector<std::string>& items, size_t maxItems,
                        std::string_view separator, std::string_view quote) {
    std::string list;
    for (size_t i = 0; i < items.size() && i < maxItems; ++i) {
        if (i > 0) list += separator;
        list += quote;
        list += Excerpt(items[i]);
        list += quote;
    }
    if (items.size() > maxItems) {
        const bool ownLine = separator.find('\n') != std::string_view::npos;
        // With maxItems 0 nothing comes before the count, so the result is just "and N more". A
        // separator such as ",\n" is appended whole, comma included, before the count.
        if (maxItems > 0) list += ownLine ? std::string(separator) : std::string(" ");
        list += Format("and %zu more", items.size() - maxItems);
    }
    return list;
}

}  // namespace Base
