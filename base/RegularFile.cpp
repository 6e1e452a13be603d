#include "base/RegularFile.h"

#include <stdexcept>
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

}  // namespace Base
