#include "materials/FileReplacement.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <system_error>

namespace Materials {

namespace {

std::filesystem::path TemporaryPathFor(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temporary = path;
    temporary += ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    return temporary;
}

}  // namespace

// A symbolic link is written through: the file it leads to is replaced and the link stays. A
// chain longer than the system follows is left to fail as the system decides.
std::filesystem::path WriteTarget(const std::filesystem::path& path) {
    std::filesystem::path target = path;
    std::error_code error;
    for (int depth = 0; depth < 40 && std::filesystem::is_symlink(target, error); ++depth) {
        const std::filesystem::path next = std::filesystem::read_symlink(target, error);
        if (error) break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

bool ReplaceFileContents(const std::filesystem::path& link,
                         const std::function<void(std::ostream&)>& write) {
    const std::filesystem::path path = WriteTarget(link);
    const std::filesystem::path temporary = TemporaryPathFor(path);
    std::error_code ignored;
    {
        std::ofstream stream(temporary, std::ios::out | std::ios::trunc);
        if (!stream) {
            return false;
        }
        try {
            write(stream);
        } catch (...) {
            stream.close();
            std::filesystem::remove(temporary, ignored);
            throw;
        }
        stream.flush();
        stream.close();
        if (stream.fail()) {
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    return true;
}

}  // namespace Materials
