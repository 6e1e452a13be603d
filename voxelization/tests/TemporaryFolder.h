// A fresh folder below the system temporary folder for one test, removed with its contents.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <unistd.h>

namespace Voxelization::Testing {

class TemporaryFolder {
public:
    TemporaryFolder() {
        // Shared by every instance in the process, so two folders made in one test run never get
        // the same name.
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("lumetra-sl1-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // Clears anything left under this name by an earlier process that had the same id, so each
        // test starts with an empty folder.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        // The error code overload keeps the destructor from throwing if removal fails.
        std::filesystem::remove_all(path_, ignored);
    }
    // Copying is deleted so that only one object ever removes the folder.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Binary mode keeps line endings byte for byte.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace Voxelization::Testing
