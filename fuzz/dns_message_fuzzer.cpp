// Multicast DNS datagrams as the discovery socket receives them. A datagram the reader accepts
// must survive the writer: written again and read back, it gives the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "localdiscovery/DnsMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LocalDiscovery::Message message;
    if (!LocalDiscovery::ParseMessage(std::span(data, size), message).ok) return 0;
    const std::vector<std::uint8_t> written = LocalDiscovery::WriteMessage(message);
    // Every message read fits the writer's rules (names of at most 255 bytes, labels of 63).
    if (written.empty()) std::abort();
    LocalDiscovery::Message again;
    if (!LocalDiscovery::ParseMessage(std::span(written.data(), written.size()), again).ok ||
        !(again == message)) {
        std::abort();
    }
    return 0;
}
