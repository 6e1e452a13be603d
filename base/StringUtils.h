// Small byte-string helpers used everywhere: printf-style formatting of log lines and
// exception texts, case mapping for case-insensitive lookups, hashing, replacing and splitting,
// short excerpts of outside text for messages, and names made valid UTF-8. Every function but
// the last two works byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Base {

// printf-style formatting into a string sized exactly for the result. Throws std::runtime_error
// "Error during formatting." when the C library reports an error.
//
// Conversions follow the process's current C locale. The program keeps the "C" numeric locale,
// so "%f" always prints a full stop: whoever constructs a QApplication (which sets the C locale
// from the environment on Linux) must restore LC_NUMERIC to "C" right after.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// 32-bit hash of a NUL-terminated text; bytes count as signed 8-bit values.
uint32_t Hash(const char* text);

// Case mapping through the C library's tolower/toupper in the current C locale.
std::string Lowercase(std::string text);
std::string Lowercase(std::string_view text);
std::string Uppercase(std::string text);
std::string Uppercase(std::string_view text);
// A literal would match both overloads above.
inline std::string Lowercase(const char* text) { return Lowercase(std::string(text)); }
inline std::string Uppercase(const char* text) { return Uppercase(std::string(text)); }

// Replaces every non-overlapping occurrence of pattern, left to right; inserted replacements are
// not searched again. An empty pattern leaves the text unchanged.
std::string ReplaceString(const std::string& text, const std::string& pattern,
                          const std::string& replacement);

// Splits at every separator byte; empty pieces are kept, so the result always holds one piece
// more than the text holds separators.
std::vector<std::string> Split(const std::string& text, char separator);

// Messages that quote text read from outside (a file, a packet) quote at most this many bytes.
inline constexpr size_t kExcerptBytes = 80;

// The text itself when it holds at most maxBytes bytes; otherwise its first maxBytes bytes (cut
// back to a whole UTF-8 sequence) followed by "... (N bytes, cut)". Control bytes are shown as
// '?', so an excerpt never breaks a log line. Invalid UTF-8 is passed on as ToValidUtf8 gives it.
std::string Excerpt(std::string_view text, size_t maxBytes = kExcerptBytes);

// Messages that list items read from outside (object or material names) list at most this many.
inline constexpr size_t kExcerptListItems = 10;

// Items read from outside, listed for a message: each as Excerpt gives it between two quote
// marks, joined by separator. Of more than maxItems items the first maxItems are listed and
// " and N more" follows; when separator breaks the line, "and N more" takes a line of its own.
// {"a", "b", "c"} with maxItems 2 gives "\"a\", \"b\" and 1 more".
std::string ExcerptList(const std::vector<std::string>& items, size_t maxItems = kExcerptListItems,
                        std::string_view separator = ", ", std::string_view quote = "\"");

// Text that is valid UTF-8 and holds only characters an XML 1.0 document may hold. Valid UTF-8
// passes unchanged but for the characters XML refuses (C0 controls other than tab, line feed and
// carriage return, U+FFFE and U+FFFF), which become U+FFFD. Text that is not valid UTF-8
// (overlong forms, encoded surrogates, stray bytes) was written in a single-byte code page:
// every byte is read as Windows-1252, so "caf\xE9" becomes "café".
std::string ToValidUtf8(std::string_view text);

// True when ToValidUtf8 would return the text unchanged.
bool IsValidUtf8(std::string_view text);

}  // namespace Base
