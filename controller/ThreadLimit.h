// The cap the controller puts on the data-parallel pool at start-up, from the number of hardware
// threads: the user interface and the job threads keep a core or two to themselves.
#pragma once

#include <cstddef>

namespace Controller {

// 1 for up to 2 hardware threads (0: unknown), n - 1 for 3 to 7, n - 2 for 8 or more.
constexpr std::size_t ThreadLimitForHardware(unsigned hardwareThreads) {
    if (hardwareThreads <= 2) return 1;
    if (hardwareThreads <= 7) return hardwareThreads - 1;
    return hardwareThreads - 2;
}

}  // namespace Controller
