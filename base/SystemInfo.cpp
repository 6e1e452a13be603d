/*
 * Builds the system-information records from plain files under a root folder, so the same code can
 * read the running machine or a small fake tree. Small readers turn files into text, bytes, key
 * maps or per-processor blocks, and SmbiosEntry decodes raw firmware memory-device entries with
 * bounds checks. The record constructors and Get functions combine these readers. Calls that
 * describe the live machine (uname, sysconf) run only when IsRealRoot finds the root is "/", so a
 * fake tree never mixes in host values. AvailableMemory starts from the kernel's free memory and
 * narrows it by the process's resource limits and control-group limits, and FormatMemorySize turns
 * byte counts into text for messages.
 */
#include "base/SystemInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "base/Logger.h"
#include "base/StringUtils.h"

namespace Base {

namespace {

using std::filesystem::path;

// The file's content without its trailing line end, or nothing when it cannot be read.
std::optional<std::string> ReadText(const path& file) {
    // Binary mode keeps "\r" bytes as they are, and the loop below removes any run of trailing
    // "\n" and "\r", so "5.15.0\r\n" becomes "5.15.0".
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // bad() is set only by a read error, not by reaching the end, so an empty file still gives an
    // empty string rather than nothing.
    if (stream.bad()) return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Works like ReadText but keeps every byte, NULs included, which the SMBIOS raw entries need.
std::optional<std::vector<uint8_t>> ReadBytes(const path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(stream)),
                               std::istreambuf_iterator<char>());
    if (stream.bad()) return std::nullopt;
    return bytes;
}

// Strips spaces and tabs only, so " \t32 KB\t" becomes "32 KB"; text made only of blanks gives an
// empty string.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// The error_code overload returns false when either path cannot be checked, for example when a
// test's root folder does not exist, so the live-machine fallbacks are skipped then.
bool IsRealRoot(const path& root) {
    std::error_code error;
    return std::filesystem::equivalent(root, "/", error);
}

// KEY=value lines; values may be quoted.
std::map<std::string, std::string> ReadOsRelease(const path& root) {
    // etc/os-release wins, and usr/lib/os-release is read only when the first cannot be read; with
    // neither, the map is empty and OSInfo keeps its empty name and version.
    std::optional<std::string> text = ReadText(root / "etc/os-release");
    if (!text) text = ReadText(root / "usr/lib/os-release");
    std::map<std::string, std::string> values;
    if (!text) return values;
    for (const std::string& line : Split(*text, '\n')) {
        const size_t equals = line.find('=');
        // Comments, blank lines and lines without "=" are skipped; a repeated key keeps its last
        // value.
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        std::string value = line.substr(equals + 1);
        // Only one matching outer pair of quotes is removed, so NAME="Ubuntu" gives Ubuntu; a
        // value with unmatched quotes keeps them, and escapes inside are left as they are.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        values[line.substr(0, equals)] = value;
    }
    return values;
}

// stoll skips leading blanks and stops at the first non-digit, so "32K" gives 32; text with no
// leading number, such as "max", or a number out of range throws and becomes nothing.
std::optional<int64_t> ParseInteger(const std::string& text) {
    try {
        size_t used = 0;
        const long long value = std::stoll(text, &used);
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// One block of /proc/cpuinfo, one per logical processor.
using CpuInfoBlock = std::map<std::string, std::string>;

std::vector<CpuInfoBlock> ReadCpuInfoBlocks(const path& root) {
    std::vector<CpuInfoBlock> blocks;
    const std::optional<std::string> text = ReadText(root / "proc/cpuinfo");
    if (!text) return blocks;
    CpuInfoBlock block;
    // Any line without a colon, normally the blank line between processors, closes the current
    // block; keys and values are trimmed, so "model name\t: X" is stored under "model name".
    for (const std::string& line : Split(*text, '\n')) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            if (!block.empty()) blocks.push_back(std::move(block));
            block.clear();
            continue;
        }
        block[Trim(line.substr(0, colon))] = Trim(line.substr(colon + 1));
    }
    // ReadText removed the trailing line ends, so the last block has no blank line after it and is
    // flushed here.
    if (!block.empty()) blocks.push_back(std::move(block));
    return blocks;
}

std::optional<std::string> Field(const CpuInfoBlock& block, const std::string& key) {
    const auto found = block.find(key);
    if (found == block.end()) return std::nullopt;
    return found->second;
}

// Cache sizes like "32K", "1M" in kilobytes.
std::optional<int64_t> ParseCacheSize(const std::string& text) {
    const std::optional<int64_t> number = ParseInteger(text);
    if (!number) return std::nullopt;
    // The number comes from ParseInteger and the unit from the last character: "512K" gives 512,
    // "16M" gives 16384 and "1G" gives 1048576; any other ending counts as kilobytes.
    const char unit = text.empty() ? 'K' : text.back();
    if (unit == 'M') return *number * 1024;
    if (unit == 'G') return *number * 1024 * 1024;
    return *number;
}

// SMBIOS structure: the formatted area (its length in byte 1) followed by NUL-terminated
// strings; every read is checked against the entry's real size.
class SmbiosEntry {
public:
    explicit SmbiosEntry(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}

    // Call this before Type and the readers: it ensures byte 1 lies between 4 and the entry's
    // size, so Word, DoubleWord and String, which compare offsets with Length, stay inside the
    // vector.
    bool Valid() const { return bytes.size() >= 4 && bytes[1] >= 4 && bytes[1] <= bytes.size(); }
    uint8_t Type() const { return bytes[0]; }
    size_t Length() const { return bytes[1]; }

    // Little-endian, so bytes 0x00 0x20 give 0x2000; a field that does not lie wholly in the
    // formatted area gives nothing, so shorter entries simply lack later fields.
    std::optional<uint16_t> Word(size_t offset) const {
        if (offset + 2 > Length()) return std::nullopt;
        return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
    }
    std::optional<uint32_t> DoubleWord(size_t offset) const {
        if (offset + 4 > Length()) return std::nullopt;
        return static_cast<uint32_t>(bytes[offset]) |
               (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
               (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
               (static_cast<uint32_t>(bytes[offset + 3]) << 24);
    }
    // The string whose number is stored at offset; nothing for number 0 or a missing string.
    std::optional<std::string> String(size_t offset) const {
        if (offset + 1 > Length()) return std::nullopt;
        const uint8_t number = bytes[offset];
        if (number == 0) return std::nullopt;
        // The string set begins right after the formatted area, with strings numbered from 1, and
        // two NULs in a row end the set. For "Acme\0X1\0\0", number 2 skips "Acme" and returns
        // "X1".
        size_t position = Length();
        for (uint8_t current = 1; position < bytes.size(); ++current) {
            const auto end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(position),
                                       bytes.end(), uint8_t{0});
            if (end == bytes.end()) return std::nullopt;  // unterminated
            const size_t endPosition = static_cast<size_t>(end - bytes.begin());
            if (endPosition == position) return std::nullopt;  // end of the string set
            if (current == number) {
                return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(position), end);
            }
            position = endPosition + 1;
        }
        return std::nullopt;
    }

private:
    std::vector<uint8_t> bytes;
};

// Kilobytes per cache level as the C library reports them (data and instruction caches of a
// level added up); levels it does not know are left out.
std::map<int64_t, int64_t> CacheSizesFromLibrary() {
    struct Level {
        int64_t level;
        int name;
    };
    // Both level-1 caches map to level 1 so their sizes add up: 32768 plus 32768 bytes give 64 KB.
    const Level levels[] = {{1, _SC_LEVEL1_DCACHE_SIZE},
                            {1, _SC_LEVEL1_ICACHE_SIZE},
                            {2, _SC_LEVEL2_CACHE_SIZE},
                            {3, _SC_LEVEL3_CACHE_SIZE},
                            {4, _SC_LEVEL4_CACHE_SIZE}};
    std::map<int64_t, int64_t> sizes;
    for (const Level& entry : levels) {
        const long bytes = sysconf(entry.name);
        // sysconf gives 0 or -1 for sizes it does not know; those are skipped, so the map holds
        // only the levels that were reported.
        if (bytes > 0) sizes[entry.level] += bytes / 1024;
    }
    return sizes;
}

// The memory the kernel knows when the firmware's module list cannot be read (no SMBIOS
// table, or entries readable by the administrator only): the online memory blocks of sysfs,
// or else the total of /proc/meminfo. Nothing when neither can be read.
std::optional<int64_t> KernelMemorySize(const path& root) {
    const path blocks = root / "sys/devices/system/memory";
    // The block size is hexadecimal text; if it cannot be read, the meminfo total is used.
    const std::optional<std::string> blockSize = ReadText(blocks / "block_size_bytes");
    if (blockSize) {
        int64_t online = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(blocks, error)) {
            // Only "memoryN" folders are blocks, and a block counts only when its state file reads
            // exactly "online".
            if (entry.path().filename().string().rfind("memory", 0) != 0) continue;
            if (ReadText(entry.path() / "state").value_or("") == "online") ++online;
        }
        try {
            // For example, "8000000" is 134217728 bytes (128 MiB), and 16 online blocks give
            // 2147483648 bytes; an iteration error, no online block or a size that cannot be
            // parsed falls through to /proc/meminfo.
            const int64_t bytesPerBlock = std::stoll(*blockSize, nullptr, 16);
            if (!error && online > 0 && bytesPerBlock > 0) return online * bytesPerBlock;
        } catch (const std::exception&) {
        }
    }
    if (const std::optional<std::string> meminfo = ReadText(root / "proc/meminfo")) {
        for (const std::string& line : Split(*meminfo, '\n')) {
            if (line.rfind("MemTotal:", 0) != 0) continue;
            // The nine characters of "MemTotal:" are dropped, and the value is in kibibytes, so
            // "MemTotal:  8000000 kB" gives 8192000000 bytes.
            const std::optional<int64_t> kiloBytes = ParseInteger(Trim(line.substr(9)));
            if (kiloBytes && *kiloBytes > 0) return *kiloBytes * 1024;
        }
    }
    return std::nullopt;
}

// SMBIOS structure type 17 is the Memory Device entry; the same number forms the "17-" prefix of
// the sysfs entry folders.
constexpr uint8_t SmbiosMemoryDevice = 17;

// The capacity as the decimal text of its byte count; empty when the size is unknown.
std::string MemoryCapacityText(const SmbiosEntry& entry) {
    // For the size word at 0x0C, 0xFFFF means unknown and 0x7FFF points to the extended size in
    // mebibytes at 0x1C. Otherwise, with bit 15 set the rest counts kibibytes, and without it
    // mebibytes. So 0x2000 gives 8589934592 bytes and 0x8200 gives 524288 bytes.
    const std::optional<uint16_t> size = entry.Word(0x0C);
    if (!size || *size == 0xFFFF) return {};
    int64_t bytes = 0;
    if (*size == 0x7FFF) {
        const std::optional<uint32_t> extended = entry.DoubleWord(0x1C);
        if (!extended) return {};
        bytes = static_cast<int64_t>(*extended & 0x7FFFFFFFu) * 1024 * 1024;
    } else if (*size & 0x8000) {
        bytes = static_cast<int64_t>(*size & 0x7FFF) * 1024;
    } else {
        bytes = static_cast<int64_t>(*size) * 1024 * 1024;
    }
    return std::to_string(bytes);
}

// Configured speed in MHz (MT/s); 0 when unknown.
int64_t MemoryConfiguredSpeed(const SmbiosEntry& entry) {
    const std::optional<uint16_t> speed = entry.Word(0x20);
    if (!speed) return 0;
    // A speed word of 0xFFFF sends the reader to the 32-bit extended speed at 0x58; an entry too
    // short for that field gives 0.
    if (*speed == 0xFFFF) return entry.DoubleWord(0x58).value_or(0);
    return *speed;
}

bool ModuleInstalled(const SmbiosEntry& entry) {
    const std::optional<uint16_t> size = entry.Word(0x0C);
    // A size of 0 marks an empty slot, and a missing size word also counts as not installed, so
    // either way the entry is not listed as a module.
    return size && *size != 0;
}

// Entry folders "17-0", "17-1", ... in numeric order.
std::vector<path> MemoryDeviceEntries(const path& root) {
    std::vector<std::pair<int64_t, path>> numbered;
    std::error_code error;
    // A missing or unreadable entries folder gives no paths, and GetMemoryModules then falls back
    // to the kernel's memory size.
    std::filesystem::directory_iterator entries(root / "sys/firmware/dmi/entries", error);
    if (error) return {};
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        const std::string prefix = std::to_string(SmbiosMemoryDevice) + "-";
        if (name.rfind(prefix, 0) != 0) continue;
        const std::optional<int64_t> number = ParseInteger(name.substr(prefix.size()));
        if (number) numbered.emplace_back(*number, entry.path());
    }
    // Pairs sort by number first, so "17-10" comes after "17-2", where name order would put it
    // before.
    std::sort(numbered.begin(), numbered.end());
    std::vector<path> paths;
    for (auto& [number, entryPath] : numbered) paths.push_back(std::move(entryPath));
    return paths;
}

}  // namespace

OSInfo::OSInfo(const path& root) {
    const std::map<std::string, std::string> release = ReadOsRelease(root);
    // PRETTY_NAME is preferred over NAME, and BUILD_ID over VERSION_ID; when both keys of a pair
    // are missing, that field stays empty.
    if (auto found = release.find("PRETTY_NAME"); found != release.end()) {
        name = found->second;
    } else if (auto plain = release.find("NAME"); plain != release.end()) {
        name = plain->second;
    }
    if (auto build = release.find("BUILD_ID"); build != release.end()) {
        version = build->second;
    } else if (auto id = release.find("VERSION_ID"); id != release.end()) {
        version = id->second;
    }

    std::optional<std::string> release_ = ReadText(root / "proc/sys/kernel/osrelease");
    std::optional<std::string> architecture = ReadText(root / "proc/sys/kernel/arch");
    // uname reports the running kernel, so it fills gaps only when the root is the real one; a
    // fake tree without these files keeps empty values.
    if ((!release_ || !architecture) && IsRealRoot(root)) {
        utsname system{};
        if (uname(&system) == 0) {
            if (!release_) release_ = system.release;
            if (!architecture) architecture = system.machine;
        }
    }
    if (release_) kernel = *release_;
    if (architecture) {
        // Any architecture name containing "64", such as x86_64 or aarch64, sets is64Bit; others,
        // such as i686, set is32Bit.
        is64Bit = architecture->find("64") != std::string::npos;
        is32Bit = !is64Bit;
    }
}

MainboardInfo::MainboardInfo(const path& root) {
    const path dmi = root / "sys/class/dmi/id";
    // Each file is read on its own, so one that cannot be read leaves only its own field empty.
    vendor = ReadText(dmi / "board_vendor").value_or("");
    name = ReadText(dmi / "board_name").value_or("");
    version = ReadText(dmi / "board_version").value_or("");
    serialNumber = ReadText(dmi / "board_serial").value_or("");
}

std::vector<CPUInfo> GetCPUInfos(const path& root) {
    // Logical processors grouped by package, packages in order of first appearance.
    std::vector<std::pair<std::string, std::vector<CpuInfoBlock>>> packages;
    for (CpuInfoBlock& block : ReadCpuInfoBlocks(root)) {
        if (!Field(block, "processor")) continue;
        // Without "physical id", every processor falls into package "0", giving a single record.
        const std::string package = Field(block, "physical id").value_or("0");
        // A linear search over the vector keeps packages in the order they first appear, which
        // also becomes their Index order.
        auto found = std::find_if(packages.begin(), packages.end(),
                                  [&](const auto& entry) { return entry.first == package; });
        if (found == packages.end()) {
            packages.emplace_back(package, std::vector<CpuInfoBlock>{});
            found = std::prev(packages.end());
        }
        found->second.push_back(std::move(block));
    }

    std::vector<CPUInfo> infos;
    for (const auto& [package, processors] : packages) {
        CPUInfo info;
        info.index = static_cast<int32_t>(infos.size());
        const CpuInfoBlock& first = processors.front();
        info.model = Field(first, "model name").value_or("");
        info.vendor = Field(first, "vendor_id").value_or("");
        // A package's fields come from its first block; a "cpu cores" value that does not parse
        // becomes -1, and a missing one keeps the default -1.
        if (auto cores = Field(first, "cpu cores")) {
            info.physicalCores = static_cast<int32_t>(ParseInteger(*cores).value_or(-1));
        }
        if (auto siblings = Field(first, "siblings")) {
            info.logicalCores = static_cast<int32_t>(ParseInteger(*siblings).value_or(-1));
        } else {
            info.logicalCores = static_cast<int32_t>(processors.size());
        }
        const std::string processor = Field(first, "processor").value_or("0");
        // The frequency file of the package's first processor holds kHz, so 3600000 becomes 3600
        // MHz, which is stored as both speeds.
        const std::optional<std::string> maxKHz = ReadText(
            root / "sys/devices/system/cpu" / ("cpu" + processor) / "cpufreq/cpuinfo_max_freq");
        if (maxKHz) {
            if (const std::optional<int64_t> kHz = ParseInteger(*maxKHz)) {
                info.clockSpeed = *kHz / 1000;
                info.maxClockSpeed = *kHz / 1000;
            }
        }
        ReadCPUCacheSizes(info, root);
        infos.push_back(info);
    }
    return infos;
}

void ReadCPUCacheSizes(CPUInfo& info, const path& root) {
    // One size per cache level of the first processor (a level's data and instruction caches
    // added up), in level order.
    std::map<int64_t, int64_t> levels;
    std::error_code error;
    // Each "indexN" folder of cpu0 describes one cache with its level and size. With 32K data and
    // 32K instruction at level 1, 512K at level 2 and 16384K at level 3, the map becomes {1:64,
    // 2:512, 3:16384}.
    std::filesystem::directory_iterator entries(root / "sys/devices/system/cpu/cpu0/cache", error);
    if (!error) {
        for (const auto& entry : entries) {
            if (entry.path().filename().string().rfind("index", 0) != 0) continue;
            const std::optional<std::string> level = ReadText(entry.path() / "level");
            const std::optional<std::string> size = ReadText(entry.path() / "size");
            if (!level || !size) continue;
            const std::optional<int64_t> levelNumber = ParseInteger(*level);
            const std::optional<int64_t> kiloBytes = ParseCacheSize(*size);
            if (levelNumber && kiloBytes) levels[*levelNumber] += *kiloBytes;
        }
    }
    // Machines that list no cache in sysfs (virtual ones, often) still tell the C library.
    if (levels.empty() && IsRealRoot(root)) levels = CacheSizesFromLibrary();
    // The map iterates in ascending level order, so the first slot holds the lowest level found; a
    // list of only levels 2 and 3 puts level 2 first.
    std::vector<int64_t> sizes;
    for (const auto& [level, size] : levels) sizes.push_back(size);

    // Reset first so that a record filled earlier keeps no stale sizes; levels beyond the third
    // are dropped.
    info.cacheSizes = {-1, -1, -1};
    for (size_t i = 0; i < info.cacheSizes.size() && i < sizes.size(); ++i) {
        info.cacheSizes[i] = sizes[i];
    }
}

std::vector<MemoryModuleInfo> GetMemoryModules(const path& root) {
    std::vector<MemoryModuleInfo> modules;
    for (const path& entryPath : MemoryDeviceEntries(root)) {
        std::optional<std::vector<uint8_t>> bytes = ReadBytes(entryPath / "raw");
        if (!bytes) continue;
        const SmbiosEntry entry(std::move(*bytes));
        // Valid is checked first because Type reads byte 0; the type check also rejects a folder
        // whose contents do not match its name.
        if (!entry.Valid() || entry.Type() != SmbiosMemoryDevice || !ModuleInstalled(entry)) {
            continue;
        }
        MemoryModuleInfo module;
        // Index counts only the kept modules, so skipped slots leave no gaps.
        module.Index = static_cast<int32_t>(modules.size());
        module.Manufacturer = entry.String(0x17).value_or("");
        // Name is built only when the part-number string exists; otherwise it stays empty even if
        // a manufacturer is known.
        if (const std::optional<std::string> partNumber = entry.String(0x1A)) {
            module.PartNumber = *partNumber;
            module.Name = module.Manufacturer + " " + module.PartNumber;
        }
        // An unknown size gives empty text, which stoll rejects by throwing; that path logs the
        // warning and stores 0.
        const std::string capacity = MemoryCapacityText(entry);
        try {
            module.Capacity = std::stoll(capacity);
        } catch (const std::exception& exception) {
            // One unreadable module must not stop the start.
            BaseLogger.Log(Logger::Severity::Warning,
                           Format("Could not read the capacity of memory module %d: %s",
                                  module.Index, exception.what()),
                           "", 0);
            module.Capacity = 0;
        }
        // MHz to hertz: 3200 becomes 3200000000.
        module.ClockSpeed = MemoryConfiguredSpeed(entry) * int64_t{1000000};
        module.SerialNumber = entry.String(0x18).value_or("");
        modules.push_back(std::move(module));
    }
    if (modules.empty()) {
        // One record of the whole memory, so that the total is what the machine has.
        if (const std::optional<int64_t> bytes = KernelMemorySize(root)) {
            MemoryModuleInfo memory;
            memory.Capacity = *bytes;
            modules.push_back(std::move(memory));
        }
    }
    return modules;
}

int64_t TotalMemorySize(const std::vector<MemoryModuleInfo>& modules) {
    int64_t total = 0;
    // Modules with an unknown capacity add 0; with the fallback record, the total equals the
    // kernel's figure.
    for (const MemoryModuleInfo& module : modules) total += module.Capacity;
    return total;
}

namespace {

// The number after "key" in a text of "key value [unit]" lines, times `scale`.
std::optional<int64_t> KeyedValue(const std::string& text, const std::string& key, int64_t scale) {
    for (const std::string& line : Split(text, '\n')) {
        // Only the first line that starts with the key counts: if its first field is not a
        // non-negative number, the result is nothing and later lines are not tried. "MemAvailable:
        // 4000000 kB" with scale 1024 gives 4096000000.
        if (line.rfind(key, 0) != 0) continue;
        std::istringstream fields(line.substr(key.size()));
        int64_t value = 0;
        if (fields >> value && value >= 0) return value * scale;
        return std::nullopt;
    }
    return std::nullopt;
}

// The soft limit of one row of /proc/self/limits ("Max address space  unlimited  ...  bytes");
// nothing when unlimited or unknown.
std::optional<int64_t> SoftLimit(const std::string& limits, const std::string& name) {
    // The soft limit is the first field after the row name; "unlimited" does not parse as a
    // number, so it gives nothing, and so does 0.
    std::optional<int64_t> value = KeyedValue(limits, name, 1);
    return value && *value > 0 ? value : std::nullopt;
}

// Headroom under the memory limits of the process's version-2 control group and its ancestors.
std::optional<int64_t> ControlGroupHeadroom(const path& root) {
    const std::optional<std::string> groups = ReadText(root / "proc/self/cgroup");
    if (!groups) return std::nullopt;
    std::optional<int64_t> headroom;
    for (const std::string& line : Split(*groups, '\n')) {
        // Only the version-2 line "0::/path" is used, and its path is joined under sys/fs/cgroup.
        if (line.rfind("0::/", 0) != 0) continue;
        const path top = root / "sys/fs/cgroup";
        // The loop walks up to sys/fs/cgroup itself: for "0::/user.slice/app.scope" it checks
        // app.scope, then user.slice, then the top, and stops once the path is no longer than the
        // top's.
        for (path group = top / line.substr(4);; group = group.parent_path()) {
            const std::optional<std::string> max = ReadText(group / "memory.max");
            const std::optional<std::string> current = ReadText(group / "memory.current");
            // A group missing either file adds no bound.
            if (max && current) {
                const std::optional<int64_t> limit = ParseInteger(*max);  // "max": none
                const std::optional<int64_t> used = ParseInteger(*current);
                if (limit && used) {
                    // Room is never negative, and the smallest room over all levels wins: a 4 GiB
                    // limit with 3 GiB used below a 16 GiB limit with 15.5 GiB used gives 0.5 GiB.
                    const int64_t room = std::max<int64_t>(0, *limit - *used);
                    headroom = std::min(headroom.value_or(room), room);
                }
            }
            if (group.string().size() <= top.string().size()) break;
        }
    }
    return headroom;
}

}  // namespace

std::optional<int64_t> AvailableMemory(const path& root) {
    const std::optional<std::string> meminfo = ReadText(root / "proc/meminfo");
    if (!meminfo) return std::nullopt;
    // MemAvailable is preferred, and MemFree is used only when it is missing; free swap is added
    // on top, and a missing SwapFree adds nothing.
    std::optional<int64_t> available = KeyedValue(*meminfo, "MemAvailable:", 1024);
    if (!available) available = KeyedValue(*meminfo, "MemFree:", 1024);
    if (!available) return std::nullopt;
    int64_t room = *available + KeyedValue(*meminfo, "SwapFree:", 1024).value_or(0);

    const std::optional<std::string> limits = ReadText(root / "proc/self/limits");
    const std::optional<std::string> status = ReadText(root / "proc/self/status");
    if (limits && status) {
        // Each limit row is paired with the status field that measures the same use: address space
        // with VmSize and data size with VmData, both in kibibytes.
        const std::pair<const char*, const char*> bounds[] = {{"Max address space", "VmSize:"},
                                                              {"Max data size", "VmData:"}};
        for (const auto& [limitName, usageName] : bounds) {
            const std::optional<int64_t> limit = SoftLimit(*limits, limitName);
            const std::optional<int64_t> used = KeyedValue(*status, usageName, 1024);
            // A 2 GiB address-space limit with 1.5 GiB of VmSize caps the room at 0.5 GiB; if
            // either file is missing, these bounds are skipped.
            if (limit && used) room = std::min(room, std::max<int64_t>(0, *limit - *used));
        }
    }
    if (const std::optional<int64_t> headroom = ControlGroupHeadroom(root)) {
        room = std::min(room, *headroom);
    }
    // Every bound applies through min, so the result never exceeds the meminfo figure plus free
    // swap.
    return room;
}

std::string FormatMemorySize(double bytes) {
    constexpr double Gibibyte = double(1 << 30);
    constexpr double Mebibyte = double(1 << 20);
    constexpr double Kibibyte = 1024.0;
    // Thresholds are checked from the largest down: 1610612736 bytes gives "1.5 GB", 5242880 gives
    // "5.0 MB" and 52428800 gives "50 MB".
    if (bytes >= Gibibyte) return Format("%.1f GB", bytes / Gibibyte);
    if (bytes >= 0.1 * Mebibyte)
        return Format(bytes >= 10.0 * Mebibyte ? "%.0f MB" : "%.1f MB", bytes / Mebibyte);
    // Rounded to a tenth of a mebibyte, a small amount would read "0.0 MB".
    if (bytes >= Kibibyte) return Format("%.0f KB", bytes / Kibibyte);
    return Format("%.0f bytes", bytes);
}

std::string FormatMemorySizeBeyond(double bytes, double bound) {
    // Equality is tested on the printed text, so rounding alone decides: 1.52 GiB against a 1.5
    // GiB bound both print "1.5 GB" and give "just over 1.5 GB", while 1.6 GiB stays "1.6 GB".
    const std::string text = FormatMemorySize(bytes);
    return text == FormatMemorySize(bound) ? "just over " + text : text;
}

}  // namespace Base
