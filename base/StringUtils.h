// Small byte-string helpers used everywhere: printf-style formatting of log lines and
// exception texts, case mapping for case-insensitive lookups, hashing, replacing and splitting.
// Every function works byte by byte; none decodes a multi-byte encoding.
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

}  // namespace Base
