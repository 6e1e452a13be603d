#include "base/RegularFile.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace Base {

bool IsSpecialFile(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

void RefuseSpecialFile(const std::filesystem::path& path) {
    if (IsSpecialFile(path))
        throw std::runtime_error("\"" + path.string() + "\" is not a regular file");
}

namespace {

std::filesystem::path NumberedBackupPath(const std::filesystem::path& file, unsigned number) {
    std::filesystem::path backup = file;
    backup += number == 0 ? std::string(".bck") : "." + std::to_string(number) + ".bck";
    return backup;
}

bool Taken(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(b, error)) return false;
    const auto sizeA = std::filesystem::file_size(a, error);
    if (error || sizeA != std::filesystem::file_size(b, error) || error) return false;
    std::ifstream streamA(a, std::ios::binary);
    std::ifstream streamB(b, std::ios::binary);
    return streamA && streamB &&
           std::equal(std::istreambuf_iterator<char>(streamA), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(streamB), std::istreambuf_iterator<char>());
}

}  // namespace

std::filesystem::path UnusedBackupPath(const std::filesystem::path& file) {
    unsigned number = 0;
    while (Taken(NumberedBackupPath(file, number))) ++number;
    return NumberedBackupPath(file, number);
}

std::filesystem::path KeepBackup(const std::filesystem::path& file) {
    unsigned number = 0;
    for (; Taken(NumberedBackupPath(file, number)); ++number) {
        if (SameBytes(file, NumberedBackupPath(file, number))) {
            return NumberedBackupPath(file, number);
        }
    }
    const std::filesystem::path backup = NumberedBackupPath(file, number);
    std::filesystem::copy_file(file, backup);
    return backup;
}

}  // namespace Base
