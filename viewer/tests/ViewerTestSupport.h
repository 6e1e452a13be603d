// Byte strings for the viewer's tests, written out by hand from the packet layout, and the
// application object the socket tests need.
#pragma once

#include <QApplication>
#include <cstdint>
#include <cstring>
#include <string>

namespace ViewerTest {

// "1c000000 04 00" -> bytes; blanks are ignored.
inline std::string Hex(const std::string& text) {
    std::string bytes;
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != '\n') digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes += char(std::stoi(digits.substr(i, 2), nullptr, 16));
    return bytes;
}

// Create "a", 2 x 1, R G B A: 28 bytes.
inline std::string GoldenCreate() {
    return Hex("1c000000 04 00 6100 02000000 01000000 04000000 5200 4700 4200 4100");
}

// Update "a" with grab focus, 2 x 1, R G B A, values 1 0.5 0.25 1 | 2 3 4 0: 132 bytes.
inline std::string GoldenUpdate() {
    return Hex(
        "84000000 06 01 6100 04000000 5200 4700 4200 4100"
        "00000000 00000000 02000000 01000000"
        "0000000000000000 0100000000000000 0200000000000000 0300000000000000"
        "0400000000000000 0400000000000000 0400000000000000 0400000000000000"
        "0000803f 0000003f 0000803e 0000803f 00000040 00004040 00008040 00000000");
}

inline void SetLength(std::string& packet, uint32_t length) {
    std::memcpy(packet.data(), &length, 4);
}

inline QApplication& Application() {
    static int argc = 1;
    static char name[] = "viewer_tests";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    return application;
}

}  // namespace ViewerTest
