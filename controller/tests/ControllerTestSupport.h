// Fixtures of the controller tests, built in code: a program folder with the shipped printer
// templates and a user folder registered as the named directories the controller reads, model
// files (OBJ with its MTL and PNG textures), an N x N x N colour table, and jobs run to their end
// with what their callbacks saw.
#pragma once

#include <Eigen/Core>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/Job.h"
#include "base/PathManager.h"
#include "base/tests/TestSupport.h"
#include "controller/Controller.h"
#include "core/BitmapIO.h"
#include "materials/Material.h"

namespace ControllerTest {

namespace fs = std::filesystem;
using TestSupport::LogCapture;
using TestSupport::TemporaryDirectory;

// "data" with the shipped templates (and what a test adds), "appdata" empty; both registered
// with the path manager for the lifetime of the object.
class ProgramFolders {
public:
    ProgramFolders() {
        fs::create_directories(data() / "printers");
        fs::copy_file(fs::path(LUMETRA_SOURCE_DIR) / "data" / "printers" / "templates.json",
                      data() / "printers" / "templates.json");
        fs::create_directories(appdata() / "printers");
        PathManager.Init(root.path);
        PathManager.RegisterAbsolutePath("data", data());
        PathManager.RegisterAbsolutePath("data/printers", data() / "printers");
        PathManager.RegisterAbsolutePath("appdata", appdata());
        PathManager.RegisterAbsolutePath("appdata/printers", appdata() / "printers");
    }
    fs::path data() const { return root.path / "data"; }
    fs::path appdata() const { return root.path / "appdata"; }
    fs::path printers() const { return appdata() / "printers"; }
    fs::path path() const { return root.path; }

private:
    TemporaryDirectory root;
};

inline Materials::Material MakeMaterial(const std::string& manufacturer, const std::string& name,
                                        bool support = false) {
    Materials::Material material;
    material.manufacturer = manufacturer;
    material.name = name;
    material.friendlyName = name;
    material.displayColor = Eigen::Vector4f(0.5f, 0.5f, 0.5f, 1.0f);
    material.isSupport = support;
    return material;
}

// Materials named "M0", "M1", ... of maker "Test".
inline Materials::MaterialConfig TestMaterials(int count) {
    Materials::MaterialConfig config;
    for (int i = 0; i < count; ++i)
        config.materials.push_back(MakeMaterial("Test", "M" + std::to_string(i)));
    return config;
}

// The five resins of the built-in colour-table row, in the row's order.
inline std::vector<Materials::Material> TableResins() {
    const char* names[] = {"Bright Cyan", "Bright Magenta", "Bright Yellow", "Rich Black",
                           "Alabaster White"};
    std::vector<Materials::Material> list;
    for (const char* name : names) {
        list.push_back(
            MakeMaterial("Prusa Polymers", std::string("Prusament Resin Model ") + name));
    }
    return list;
}

// An uncompressed table of n samples per axis; the record of sample (i, j, k) is
// (i, j, k, i + j + k, 100 + i) / 1000, so every value names its sample.
inline void WriteColorTable(const fs::path& file, int n) {
    std::ofstream out(file, std::ios::binary);
    const std::int32_t count = n;
    out.write(reinterpret_cast<const char*>(&count), sizeof count);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) {
                const double record[5] = {i / 1000.0, j / 1000.0, k / 1000.0, (i + j + k) / 1000.0,
                                          (100 + i) / 1000.0};
                out.write(reinterpret_cast<const char*>(record), sizeof record);
            }
}

inline void WritePng(const fs::path& file, int channels, unsigned char value) {
    fs::create_directories(file.parent_path());
    std::vector<unsigned char> pixels(4 * 4 * std::size_t(channels), value);
    if (!Core::BitmapIO::saveToPngImpl(file, 4, 4, channels, pixels.data(), 6, -1)) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

// A cube of the given edge as an OBJ; with textures, its faces are split into one group per
// texture, each with a material whose map_Kd names the texture (an empty name: no map).
inline fs::path WriteCubeObj(const fs::path& folder, const std::string& name, float edge,
                             const std::vector<std::string>& textures = {}) {
    fs::create_directories(folder);
    const fs::path obj = folder / (name + ".obj");
    std::ofstream out(obj);
    if (!textures.empty()) out << "mtllib " << name << ".mtl\n";
    for (int i = 0; i < 8; ++i) {
        out << "v " << (i & 1 ? edge : 0) << " " << (i & 2 ? edge : 0) << " " << (i & 4 ? edge : 0)
            << "\n";
    }
    out << "vt 0 0\nvt 1 0\nvt 0 1\n";
    const int faces[12][3] = {{1, 3, 2}, {2, 3, 4}, {5, 6, 7}, {6, 8, 7}, {1, 2, 5}, {2, 6, 5},
                              {3, 7, 4}, {4, 7, 8}, {1, 5, 3}, {3, 5, 7}, {2, 4, 6}, {4, 8, 6}};
    const std::size_t groups = std::max<std::size_t>(textures.size(), 1);
    for (std::size_t face = 0; face < 12; ++face) {
        const std::size_t group = face * groups / 12;
        if (!textures.empty() && face == group * 12 / groups) out << "usemtl m" << group << "\n";
        out << "f";
        for (int corner = 0; corner < 3; ++corner) {
            out << " " << faces[face][corner] << "/" << corner + 1;
        }
        out << "\n";
    }
    if (!textures.empty()) {
        std::ofstream mtl(folder / (name + ".mtl"));
        for (std::size_t group = 0; group < textures.size(); ++group) {
            mtl << "newmtl m" << group << "\nKd 1 1 1\n";
            if (!textures[group].empty()) mtl << "map_Kd " << textures[group] << "\n";
        }
    }
    return obj;
}

// What a job's callbacks saw.
struct JobRecord {
    std::mutex mutex;
    Base::JobStatus status = Base::JobStatus::NotStarted;
    std::string message;
    int finishedCalls = 0;
    std::vector<float> progress;
    struct SubJob {
        Base::JobType type;
        std::vector<float> parentProgress;  // the parent's progress while the sub-job ran
    };
    std::vector<Base::JobType> subJobTypes;

    Controller::OnFinished OnFinished() {
        return [this](Base::JobStatus end, std::string text) {
            std::lock_guard<std::mutex> lock(mutex);
            status = end;
            message = std::move(text);
            ++finishedCalls;
        };
    }
    Controller::OnProgress OnProgress() {
        return [this](float value) {
            std::lock_guard<std::mutex> lock(mutex);
            progress.push_back(value);
        };
    }
    Controller::OnSubJob OnSubJob() {
        return [this](Base::SubJobHandle subJob) {
            std::lock_guard<std::mutex> lock(mutex);
            subJobTypes.push_back(subJob.GetType());
        };
    }
};

// Starts the job on the pool and waits for its end.
inline void RunToEnd(Base::Job& job) {
    job.RunAsync();
    job.Wait();
}

}  // namespace ControllerTest
