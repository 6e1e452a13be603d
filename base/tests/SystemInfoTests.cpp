/*
 * Checks how Base reads OS, board, CPU and memory facts by writing a small tree in the layout of
 * /etc, /proc and /sys under a fresh temporary root and passing that root to the readers. The
 * helpers write raw SMBIOS memory-device entries, cache folders for cpu0 and /proc/cpuinfo blocks.
 * One test compares the real machine's memory and caches against /proc, /sys and sysconf.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/SystemInfo.h"

using testing::ElementsAre;
using TestSupport::TemporaryDirectory;
using TestSupport::WriteFile;

namespace {

// A memory-device entry (SMBIOS type 17) of the given formatted length, followed by its strings.
std::string MemoryDevice(uint16_t size, uint16_t configuredSpeed, uint8_t manufacturer,
                         uint8_t serial, uint8_t partNumber, std::vector<std::string> strings,
                         uint8_t length = 0x28, uint32_t extendedSize = 0) {
    // The formatted area is `length` zero bytes with the type in byte 0 and the length in byte 1;
    // fields go in little-endian at their SMBIOS offsets.
    std::string bytes(length, '\0');
    auto put16 = [&](size_t offset, uint16_t value) {
        // A field reaching past the area is left out, so a short length such as 0x15 drops the
        // speed and extended size.
        if (offset + 2 > bytes.size()) return;
        bytes[offset] = static_cast<char>(value & 0xFF);
        bytes[offset + 1] = static_cast<char>(value >> 8);
    };
    bytes[0] = 17;
    bytes[1] = static_cast<char>(length);
    put16(0x0C, size);
    auto put8 = [&](size_t offset, uint8_t value) {
        if (offset < bytes.size()) bytes[offset] = static_cast<char>(value);
    };
    // String numbers: 1 selects the first string that follows, 0 none.
    put8(0x17, manufacturer);
    put8(0x18, serial);
    put8(0x1A, partNumber);
    // The 32-bit extended size in two halves: 32768 puts 0x8000 at 0x1C and 0 at 0x1E.
    put16(0x1C, static_cast<uint16_t>(extendedSize & 0xFFFF));
    put16(0x1E, static_cast<uint16_t>(extendedSize >> 16));
    put16(0x20, configuredSpeed);
    // Each string ends in a NUL, and one more NUL closes the set.
    for (const std::string& text : strings) bytes += text + '\0';
    bytes += '\0';
    return bytes;
}

void WriteCache(const std::filesystem::path& root, int index, int level, const char* type,
                const char* size) {
    // Caches go only under cpu0.
    const auto dir = root / ("sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index));
    WriteFile(dir / "level", std::to_string(level) + "\n");
    WriteFile(dir / "type", std::string(type) + "\n");
    WriteFile(dir / "size", std::string(size) + "\n");
}

// Each block has two siblings on one core, in package `package`.
std::string CpuBlock(int processor, int package) {
    return "processor\t: " + std::to_string(processor) +
           "\nvendor_id\t: GenuineTest\nmodel name\t: Test CPU @ 3.00GHz\nphysical id\t: " +
           std::to_string(package) + "\nsiblings\t: 2\ncpu cores\t: 1\ncpu MHz\t\t: 2999.9\n\n";
}

}  // namespace

TEST(SystemInfo, OperatingSystemFromOsReleaseAndKernel) {
    TemporaryDirectory root;
    // PRETTY_NAME must win over NAME.
    WriteFile(root.path / "etc/os-release",
              "NAME=\"Plain\"\nPRETTY_NAME=\"Test Linux 7 (quiet)\"\nVERSION_ID=7\n# comment\n");
    WriteFile(root.path / "proc/sys/kernel/osrelease", "6.1.0-test\n");
    WriteFile(root.path / "proc/sys/kernel/arch", "aarch64\n");
    const Base::OSInfo os(root.path);
    EXPECT_EQ(os.Name(), "Test Linux 7 (quiet)");
    EXPECT_EQ(os.Version(), "7");
    EXPECT_EQ(os.Kernel(), "6.1.0-test");
    EXPECT_TRUE(os.Is64Bit());
    EXPECT_FALSE(os.Is32Bit());
    EXPECT_TRUE(os.IsLittleEndian());

    WriteFile(root.path / "proc/sys/kernel/arch", "i686\n");
    // The same tree with i686 reads as 32-bit.
    EXPECT_TRUE(Base::OSInfo(root.path).Is32Bit());

    TemporaryDirectory empty;
    // With no files nothing is guessed: names are empty and neither bitness holds.
    const Base::OSInfo unknown(empty.path);
    EXPECT_EQ(unknown.Name(), "");
    EXPECT_EQ(unknown.Kernel(), "");
    EXPECT_FALSE(unknown.Is32Bit());
    EXPECT_FALSE(unknown.Is64Bit());
}

TEST(SystemInfo, MainboardFromDmi) {
    TemporaryDirectory root;
    WriteFile(root.path / "sys/class/dmi/id/board_vendor", "Boards Inc.\n");
    WriteFile(root.path / "sys/class/dmi/id/board_name", "B-1\n");
    WriteFile(root.path / "sys/class/dmi/id/board_version", "rev 2\n");
    // Trailing newlines are dropped.
    const Base::MainboardInfo board(root.path);
    EXPECT_EQ(board.Vendor(), "Boards Inc.");
    EXPECT_EQ(board.Name(), "B-1");
    EXPECT_EQ(board.Version(), "rev 2");
    EXPECT_EQ(board.SerialNumber(), "");  // unreadable without privileges
}

TEST(SystemInfo, OneRecordPerPackageWithTheMachinesCaches) {
    TemporaryDirectory root;
    WriteFile(root.path / "proc/cpuinfo",
              CpuBlock(0, 0) + CpuBlock(1, 0) + CpuBlock(2, 1) + CpuBlock(3, 1));
    // In kHz: 4200 MHz, which also becomes the current speed in place of the 2999.9 in cpuinfo.
    WriteFile(root.path / "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "4200000\n");
    WriteCache(root.path, 0, 1, "Data", "32K");
    WriteCache(root.path, 1, 1, "Instruction", "32K");
    WriteCache(root.path, 2, 2, "Unified", "1024K");
    WriteCache(root.path, 3, 3, "Unified", "32M");

    // Reading must print nothing to standard output.
    testing::internal::CaptureStdout();
    const auto cpus = Base::GetCPUInfos(root.path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(cpus.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(cpus[i].Index(), i);
        EXPECT_EQ(cpus[i].Model(), "Test CPU @ 3.00GHz");
        EXPECT_EQ(cpus[i].Vendor(), "GenuineTest");
        EXPECT_EQ(cpus[i].PhysicalCores(), 1);
        EXPECT_EQ(cpus[i].LogicalCores(), 2);
        // L1 data and instruction add to 64 KB, 32M becomes 32768 KB, and every package gets
        // cpu0's caches.
        EXPECT_THAT(cpus[i].CacheSizes(), ElementsAre(64, 1024, 32768));
    }
    EXPECT_EQ(cpus[0].MaxClockSpeed(), 4200);
    EXPECT_EQ(cpus[0].ClockSpeed(), 4200);
    EXPECT_EQ(cpus[1].MaxClockSpeed(), -1);  // cpu2 has no frequency entry
}

TEST(SystemInfo, MissingCacheSizesStayUnknownQuietly) {
    TemporaryDirectory root;
    WriteFile(root.path / "proc/cpuinfo", CpuBlock(0, 0) + CpuBlock(1, 1));
    WriteCache(root.path, 0, 1, "Data", "48K");
    // No instruction cache at index 1 and no level 3.
    WriteCache(root.path, 2, 2, "Unified", "2048K");

    testing::internal::CaptureStdout();
    const auto cpus = Base::GetCPUInfos(root.path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(cpus.size(), 2u);
    // Level 1 is the data cache alone; the missing level stays -1, and nothing is printed.
    EXPECT_THAT(cpus[1].CacheSizes(), ElementsAre(48, 2048, -1));

    TemporaryDirectory noCpuInfo;
    // No cpuinfo, no records.
    EXPECT_TRUE(Base::GetCPUInfos(noCpuInfo.path).empty());
}

// Without readable module entries the total is the memory the kernel has: its online memory
// blocks, or else its memory total.
TEST(SystemInfo, MemoryWithoutModuleEntriesIsTheKernels) {
    struct Case {
        const char* name;
        bool module, blocks, meminfo;
        int64_t total;
        size_t records;
    };
    // Sources in order: the 8192 MB module gives 8 GiB; two online blocks of 0x8000000 bytes give
    // 2 << 27; MemTotal's 1000 kB gives 1000 * 1024. The kernel's figure still makes one record,
    // and with nothing readable there are none and the total is 0.
    const Case cases[] = {
        {"module entries first", true, true, true, 8LL << 30, 1},
        {"online memory blocks", false, true, true, 2LL << 27, 1},
        {"memory total", false, false, true, 1000LL * 1024, 1},
        {"nothing known", false, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory root;
        if (c.module) {
            WriteFile(root.path / "sys/firmware/dmi/entries/17-0/raw",
                      MemoryDevice(8192, 3200, 1, 2, 3, {"Maker", "SN1", "PART-1"}));
        }
        if (c.blocks) {
            const auto memory = root.path / "sys/devices/system/memory";
            WriteFile(memory / "block_size_bytes", "8000000\n");
            WriteFile(memory / "memory0/state", "online\n");
            // Offline blocks do not count, and block numbers may have gaps.
            WriteFile(memory / "memory1/state", "offline\n");
            WriteFile(memory / "memory7/state", "online\n");
        }
        if (c.meminfo)
            WriteFile(root.path / "proc/meminfo", "MemTotal:   1000 kB\nMemFree: 10 kB\n");
        const auto modules = Base::GetMemoryModules(root.path);
        EXPECT_EQ(modules.size(), c.records);
        EXPECT_EQ(Base::TotalMemorySize(modules), c.total);
    }
}

// What the process can still take is the tightest of the kernel's available memory (with free
// swap), the process's own limits less its use, and its control groups' limits less their use.
TEST(SystemInfo, AvailableMemoryIsTheTightestBound) {
    struct Case {
        const char* name;
        const char* meminfo;  // null: unreadable
        const char* limits;
        const char* status;
        const char* groupMax;  // the process's group and the group above it
        const char* parentMax;
        std::optional<int64_t> expected;
    };
    const char* const Meminfo = "MemTotal: 8000 kB\nMemAvailable: 3000 kB\nSwapFree: 1000 kB\n";
    const char* const Unlimited =
        "Limit                     Soft Limit           Hard Limit           Units\n"
        "Max data size             unlimited            unlimited            bytes\n"
        "Max address space         unlimited            unlimited            bytes\n";
    const char* const Status = "Name:\ttest\nVmSize:\t    2000 kB\nVmData:\t     500 kB\n";
    // In bytes: MemAvailable 3000 kB plus SwapFree 1000 kB gives 4000 kB, and MemFree serves
    // without MemAvailable. Soft limits count: 3072000 less VmSize's 2000 kB, or 1000000 less
    // VmData's 500 kB. The group's 3000000 or its parent's 1500000, less 1000000 in use, is
    // tighter still; use above a limit gives 0, and nothing readable gives no value.
    const Case cases[] = {
        {"available and free swap", Meminfo, Unlimited, Status, "max", "max", 4000 << 10},
        {"no available line: free memory", "MemTotal: 8000 kB\nMemFree: 700 kB\n", nullptr, nullptr,
         nullptr, nullptr, 700 << 10},
        {"address space limit", Meminfo,
         "Max data size             unlimited            unlimited            bytes\n"
         "Max address space         3072000              unlimited            bytes\n",
         Status, nullptr, nullptr, 3072000 - (2000 << 10)},
        {"data size limit", Meminfo,
         "Max data size             1000000              unlimited            bytes\n", Status,
         nullptr, nullptr, 1000000 - (500 << 10)},
        {"group limit", Meminfo, Unlimited, Status, "3000000", "max", 3000000 - 1000000},
        {"limit of the group above", Meminfo, Unlimited, Status, "max", "1500000",
         1500000 - 1000000},
        {"group over its limit", Meminfo, Unlimited, Status, "500000", "max", 0},
        {"nothing known", nullptr, nullptr, nullptr, nullptr, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory root;
        if (c.meminfo) WriteFile(root.path / "proc/meminfo", c.meminfo);
        if (c.limits) WriteFile(root.path / "proc/self/limits", c.limits);
        if (c.status) WriteFile(root.path / "proc/self/status", c.status);
        if (c.groupMax) {
            // A cgroup v2 line placing the process in /app/run, under sys/fs/cgroup.
            WriteFile(root.path / "proc/self/cgroup", "0::/app/run\n");
            const auto groups = root.path / "sys/fs/cgroup";
            WriteFile(groups / "app/run/memory.max", std::string(c.groupMax) + "\n");
            WriteFile(groups / "app/run/memory.current", "1000000\n");
            WriteFile(groups / "app/memory.max", std::string(c.parentMax) + "\n");
            WriteFile(groups / "app/memory.current", "1000000\n");
        }
        EXPECT_EQ(Base::AvailableMemory(root.path), c.expected);
    }
    // On the real root some memory must be available.
    const std::optional<int64_t> here = Base::AvailableMemory();
    ASSERT_TRUE(here.has_value());
    EXPECT_GT(*here, 0);
}

// This machine's own memory and caches, against what its kernel and C library report.
TEST(SystemInfo, ThisMachinesMemoryAndCaches) {
    int64_t memTotal = 0;
    {
        std::ifstream meminfo("/proc/meminfo");
        std::string key;
        meminfo >> key >> memTotal;
        ASSERT_EQ(key, "MemTotal:");
        // MemTotal is in kB.
        memTotal *= 1024;
    }
    int64_t blocksTotal = 0;
    std::error_code error;
    const std::filesystem::path memory = "/sys/devices/system/memory";
    for (const auto& entry : std::filesystem::directory_iterator(memory, error)) {
        std::string state;
        std::ifstream(entry.path() / "state") >> state;
        if (state == "online") {
            std::string size;
            std::ifstream(memory / "block_size_bytes") >> size;
            // Block sizes are hexadecimal; each online block adds one.
            blocksTotal += std::stoll(size, nullptr, 16);
        }
    }
    bool moduleEntriesReadable = false;
    for (const auto& entry :
         std::filesystem::directory_iterator("/sys/firmware/dmi/entries", error)) {
        const std::string name = entry.path().filename().string();
        // True if any type 17 entry can be opened; without one the total must come from the
        // kernel.
        moduleEntriesReadable |=
            name.rfind("17-", 0) == 0 && std::ifstream(entry.path() / "raw").good();
    }
    const int64_t total = Base::TotalMemorySize(Base::GetMemoryModules());
    EXPECT_GE(total, memTotal);
    if (!moduleEntriesReadable) {
        // The same fallback order: online blocks, else MemTotal.
        EXPECT_EQ(total, blocksTotal > 0 ? blocksTotal : memTotal);
    }

    // Per level, data and instruction caches added up, in kilobytes.
    std::map<int, int64_t> levels;
    const std::filesystem::path caches = "/sys/devices/system/cpu/cpu0/cache";
    for (const auto& entry : std::filesystem::directory_iterator(caches, error)) {
        int level = 0;
        std::string size;
        std::ifstream(entry.path() / "level") >> level;
        std::ifstream(entry.path() / "size") >> size;
        if (level > 0 && !size.empty())
            levels[level] += std::stoll(size) * (size.back() == 'M' ? 1024 : 1);
    }
    if (levels.empty()) {
        // Without cache folders, the C library's figures, in bytes, are used.
        levels[1] = (sysconf(_SC_LEVEL1_DCACHE_SIZE) + sysconf(_SC_LEVEL1_ICACHE_SIZE)) / 1024;
        levels[2] = sysconf(_SC_LEVEL2_CACHE_SIZE) / 1024;
        levels[3] = sysconf(_SC_LEVEL3_CACHE_SIZE) / 1024;
    }
    testing::internal::CaptureStdout();
    const auto cpus = Base::GetCPUInfos();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(cpus.empty());
    std::array<int64_t, 3> expected{-1, -1, -1};
    size_t next = 0;
    for (const auto& [level, size] : levels) {
        // The first three levels with a known size fill the array in level order; any left stay
        // -1.
        if (size > 0 && next < expected.size()) expected[next++] = size;
    }
    EXPECT_EQ(cpus[0].CacheSizes(), expected);
}

TEST(SystemInfo, MemoryModulesFromSmbiosEntries) {
    TemporaryDirectory root;
    const auto entries = root.path / "sys/firmware/dmi/entries";
    // 8 GiB in MB units, 3200 MT/s, all strings.
    WriteFile(entries / "17-0/raw", MemoryDevice(8192, 3200, 1, 2, 3, {"Maker", "SN1", "PART-1"}));
    // Empty slot: skipped.
    WriteFile(entries / "17-1/raw", MemoryDevice(0, 0, 0, 0, 0, {}));
    // Extended size (32 GiB), part number but no manufacturer string.
    WriteFile(entries / "17-2/raw", MemoryDevice(0x7FFF, 4800, 0, 0, 1, {"PART-2"}, 0x28, 32768));
    // Size in KB units, manufacturer but no part number.
    WriteFile(entries / "17-10/raw", MemoryDevice(0x8000 | 512, 0, 1, 0, 0, {"Maker"}));
    // Other structure types and broken entries are ignored.
    WriteFile(entries / "16-0/raw", std::string("\x10\x04\x00\x00\x00\x00", 6));
    WriteFile(entries / "17-3/raw", std::string("\x11\x40\x00", 3));

    // Entries come in number order: 17-10 after 17-2, though it sorts first as text; 16-0 and the
    // 3-byte 17-3 give nothing.
    const auto modules = Base::GetMemoryModules(root.path);
    ASSERT_EQ(modules.size(), 3u);
    // Index counts the records kept: 17-10 gets 2.
    EXPECT_EQ(modules[0].Index, 0);
    EXPECT_EQ(modules[0].Manufacturer, "Maker");
    EXPECT_EQ(modules[0].PartNumber, "PART-1");
    // Name joins manufacturer and part number with a space.
    EXPECT_EQ(modules[0].Name, "Maker PART-1");
    EXPECT_EQ(modules[0].SerialNumber, "SN1");
    EXPECT_EQ(modules[0].Capacity, 8LL << 30);
    // MT/s times a million.
    EXPECT_EQ(modules[0].ClockSpeed, 3200LL * 1000000);

    // Without a manufacturer the joining space stays; 0x7FFF sends the size to the extended field,
    // 32768 MB.
    EXPECT_EQ(modules[1].Name, " PART-2");
    EXPECT_EQ(modules[1].Capacity, 32LL << 30);
    EXPECT_EQ(modules[1].ClockSpeed, 4800000000LL);  // beyond 32 bits

    EXPECT_EQ(modules[2].Index, 2);
    EXPECT_EQ(modules[2].Manufacturer, "Maker");
    EXPECT_EQ(modules[2].Name, "");
    // 0x8000 marks the size as KB.
    EXPECT_EQ(modules[2].Capacity, 512LL * 1024);

    EXPECT_EQ(Base::TotalMemorySize(modules), (8LL << 30) + (32LL << 30) + 512LL * 1024);
    EXPECT_EQ(Base::TotalMemorySize({}), 0);
}

TEST(SystemInfo, DamagedSmbiosEntriesAreReadWithinTheirBounds) {
    TemporaryDirectory root;
    const auto entries = root.path / "sys/firmware/dmi/entries";
    // Unknown size: capacity 0 with a warning, the start goes on.
    WriteFile(entries / "17-0/raw", MemoryDevice(0xFFFF, 0, 1, 0, 0, {"Maker"}));
    // String numbers beyond the strings present, and an unterminated string set.
    std::string truncated = MemoryDevice(1024, 0, 5, 6, 7, {"only"});
    // Cuts the last string's NUL and the closing one, leaving the strings unterminated.
    truncated.resize(truncated.size() - 2);
    WriteFile(entries / "17-1/raw", truncated);
    // A short formatted area: the speed and extended size fields are not there.
    WriteFile(entries / "17-2/raw", MemoryDevice(0x7FFF, 0, 0, 0, 0, {}, 0x15));

    // Sends the logger to a file so the warnings can be counted.
    TestSupport::LogCapture log;
    const auto modules = Base::GetMemoryModules(root.path);
    ASSERT_EQ(modules.size(), 3u);
    EXPECT_EQ(modules[0].Capacity, 0);
    // String number 5 has no string, so the manufacturer is empty, though the size of 1024 MB is
    // read.
    EXPECT_EQ(modules[1].Manufacturer, "");
    EXPECT_EQ(modules[1].Capacity, 1024LL << 20);
    // The 0x15-byte area has 0x7FFF but not the extended size it points to, so capacity is 0; the
    // speed field is absent too.
    EXPECT_EQ(modules[2].Capacity, 0);
    EXPECT_EQ(modules[2].ClockSpeed, 0);
    const auto lines = log.Lines();
    // Exactly two warnings; the first names module 0.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], testing::StartsWith("Warning: Could not read the capacity of memory "
                                              "module 0"));
}

// Sizes in messages: no amount reads as nothing ("0.0 MB"), and one beyond its bound never reads
// as the bound alone.
TEST(SystemInfo, MemorySizesForMessages) {
    struct Case {
        double bytes;
        double bound;  // for FormatMemorySizeBeyond; 0: the size alone
        std::string expected;
    };
    // Units are powers of 1024: 78714896 bytes, about 75.07 MB, shows as 75 MB, 20000 bytes as 20
    // KB, and 0.6 MB keeps its decimal. One byte past a bound reads as just over it; 20 MB past 16
    // MB is simply 20 MB.
    const std::vector<Case> cases = {
        {1.5 * (1 << 30), 0, "1.5 GB"}, {78714896, 0, "75 MB"},
        {0.6 * (1 << 20), 0, "0.6 MB"}, {20000, 0, "20 KB"},
        {700, 0, "700 bytes"},          {(16 << 20) + 1, 16 << 20, "just over 16 MB"},
        {20 << 20, 16 << 20, "20 MB"},  {4097, 4096, "just over 4 KB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.bound > 0 ? Base::FormatMemorySizeBeyond(c.bytes, c.bound)
                              : Base::FormatMemorySize(c.bytes),
                  c.expected);
    }
}
