// The way out of an allocation failure, for every job of the process. A step that runs out of
// memory unwinds, and some of the destructors on the way allocate (the volume library's trees
// gather their leaves into a list before freeing them; the task library allocates the exception
// it carries out of a loop). An allocation that fails inside a destructor ends the process. So a
// reserve of memory is held while memory is plentiful, and the new-handler gives it back at the
// first failure before the failure is thrown: the way out finds room. Every failure is counted,
// so that work elsewhere in the process can tell that the memory ran out while it ran (a
// library's loop that a failure canceled may return as if its work were done). The reserve is
// taken again when a job starts and when it ends.
//
// A worker thread of the task library that the library starts after memory has run out cannot
// start, and the library ends the process then; the workers are started before the work, and
// under a limit on the address space only as many as fit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Base {

// The reserve's size: room for the leaf lists of the largest grids and the loops that free them.
inline constexpr std::size_t MemoryReserveBytes = std::size_t(64) << 20;

// Installs the new-handler (once) and takes the reserve when it is not held; false when it could
// not be had (it is tried again at the next call). Never throws.
bool TakeMemoryReserve() noexcept;

// How many allocations have failed through operator new since the process started.
std::uint64_t MemoryFailures() noexcept;

// Whether an allocation failed anywhere in the process since the watch was made.
class MemoryWatch {
public:
    MemoryWatch() noexcept : mark(MemoryFailures()) {}
    bool RanOut() const noexcept { return MemoryFailures() != mark; }

private:
    std::uint64_t mark;
};

// How many threads the task library may run when `wanted` are asked for. Without a limit on the
// process's address space, `wanted`. Under one, each thread's stack and each of the allocator's
// arenas (64 MB of address space apiece) count against it, and a worker that cannot start ends
// the process. So at the first call, under a limit, the allocator is held to one arena for each
// GB of it, and the threads to as many as take at most an eighth of the room then left (at least
// one), for the rest of the process: no limit set or lifted later lets the library start more.
// Never throws.
std::size_t TaskThreadsWithinAddressLimit(std::size_t wanted) noexcept;

// Starts every worker thread the task library may use (at most once for each allowed
// concurrency, and only until they are all there or a second has passed). Never throws.
void StartTaskWorkers() noexcept;

}  // namespace Base
