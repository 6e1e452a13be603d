// A program folder for a benchmark run: "data" with the shipped printer templates and an empty
// "appdata", registered with the path manager and removed at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/PathManager.h"

namespace BenchSupport {

class ProgramFolder {
public:
    explicit ProgramFolder(const std::string& name) {
        std::string pattern = std::filesystem::temp_directory_path() / (name + "-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root = pattern;
        std::filesystem::create_directories(root / "data" / "printers");
        std::filesystem::copy_file(
            std::filesystem::path(LUMETRA_SOURCE_DIR) / "data" / "printers" / "templates.json",
            root / "data" / "printers" / "templates.json");
        PathManager.Init(root);
        PathManager.RegisterRelativePath("data", "data");
        PathManager.RegisterRelativePath("data/printers", "data/printers");
        PathManager.RegisterRelativePath("appdata", "appdata");
        PathManager.RegisterRelativePath("appdata/printers", "appdata/printers");
    }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;
    ~ProgramFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::filesystem::path root;
};

}  // namespace BenchSupport
