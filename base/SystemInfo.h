// Gathering of the start-up "System information" report: operating system, main board,
// processor packages with their caches, and memory modules. Everything is read from files below a
// root folder (the real root by default; tests point it at a small fake tree): os-release, the
// kernel's identity, DMI data, /proc/cpuinfo, the CPU cache and frequency entries in sysfs and the
// SMBIOS memory-device entries, with the kernel's memory blocks or memory total standing in for
// module entries that cannot be read. A source that is missing keeps the record's defaults.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Base {

class OSInfo {
public:
    explicit OSInfo(const std::filesystem::path& root = "/");

    std::string Name() const { return name; }
    std::string Version() const { return version; }  // build or version id
    std::string Kernel() const { return kernel; }    // kernel release
    bool Is32Bit() const { return is32Bit; }
    bool Is64Bit() const { return is64Bit; }
    bool IsLittleEndian() const { return isLittleEndian; }

private:
    std::string name;
    std::string version;
    std::string kernel;
    bool is32Bit = false;  // both flags stay false when the architecture is unknown
    bool is64Bit = false;
    bool isLittleEndian = true;
};

// The first main board.
class MainboardInfo {
public:
    explicit MainboardInfo(const std::filesystem::path& root = "/");

    std::string Vendor() const { return vendor; }
    std::string Name() const { return name; }
    std::string Version() const { return version; }
    std::string SerialNumber() const { return serialNumber; }

private:
    std::string vendor;
    std::string name;
    std::string version;
    std::string serialNumber;
};

// One processor package.
class CPUInfo {
public:
    int32_t Index() const { return index; }
    std::string Model() const { return model; }
    std::string Vendor() const { return vendor; }
    int32_t PhysicalCores() const { return physicalCores; }
    int32_t LogicalCores() const { return logicalCores; }
    int64_t ClockSpeed() const { return clockSpeed; }        // MHz
    int64_t MaxClockSpeed() const { return maxClockSpeed; }  // MHz
    // The first three cache sizes of the machine in kilobytes, -1 where missing.
    const std::array<int64_t, 3>& CacheSizes() const { return cacheSizes; }

private:
    friend std::vector<CPUInfo> GetCPUInfos(const std::filesystem::path& root);
    friend void ReadCPUCacheSizes(CPUInfo& info, const std::filesystem::path& root);

    int32_t index = 0;
    std::string model;
    std::string vendor;
    int32_t physicalCores = -1;
    int32_t logicalCores = -1;
    int64_t clockSpeed = -1;
    int64_t maxClockSpeed = -1;
    std::array<int64_t, 3> cacheSizes{-1, -1, -1};
};

struct MemoryModuleInfo {
    int32_t Index = 0;
    std::string Manufacturer;
    std::string Name;  // manufacturer, a blank, part number; empty without a part number
    std::string PartNumber;
    std::string SerialNumber;
    int64_t Capacity = 0;    // bytes; 0 when unknown
    int64_t ClockSpeed = 0;  // hertz; 0 when unknown
};

std::vector<CPUInfo> GetCPUInfos(const std::filesystem::path& root = "/");
// Every processor record receives the same machine-wide sizes, from sysfs or (on this machine,
// when sysfs lists none) from the C library; sizes that are not known stay -1.
void ReadCPUCacheSizes(CPUInfo& info, const std::filesystem::path& root = "/");
// The firmware's memory modules; when it lists none that can be read, one record whose capacity
// is the memory the kernel reports (and no other details), or none when that is unknown too.
std::vector<MemoryModuleInfo> GetMemoryModules(const std::filesystem::path& root = "/");
int64_t TotalMemorySize(const std::vector<MemoryModuleInfo>& modules);

// The memory this process can still take, in bytes: what the kernel can hand out without taking
// it from anyone (MemAvailable plus free swap), bounded by the process's own limits (address
// space and data size, less what it uses of them) and by the memory limits of its control group
// and of the groups above it (less what they use). Nothing when /proc/meminfo cannot be read.
std::optional<int64_t> AvailableMemory(const std::filesystem::path& root = "/");
// A memory size for messages: "1.5 GB" from one gibibyte on, "300 MB" below, "0.6 MB" below
// ten mebibytes, "12 KB" below a tenth of a mebibyte and "700 bytes" below a kibibyte.
std::string FormatMemorySize(double bytes);
// FormatMemorySize of an amount beyond its bound, for "needs X, more than the Y": "just over Y"
// when the two would read the same.
std::string FormatMemorySizeBeyond(double bytes, double bound);

}  // namespace Base
