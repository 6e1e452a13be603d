// Writes a ThreeMF::Model as a 3MF package (a zip holding "[Content_Types].xml", "_rels/.rels" and
// the model part "3D/3dmodel.model"). Used by the project save job at its end, after the scene has
// been turned into a model. Numbers are written in their shortest form that reads back to the
// same float, so a written model reads back exactly. Texts (names, metadata, namespaces) are
// written as valid UTF-8 holding only characters XML allows (Base::ToValidUtf8): a name in a
// single-byte code page reads back as its Windows-1252 reading, never as a package that fails.
//
// The package is written to a new file in the target's folder and renamed over the target only
// once it is complete: a failed or aborted write leaves whatever file was there untouched. Its
// temporaries are named as Base::FolderWriteLock names them, so a target of any name the file
// system takes can be written, and nothing else beside it is ever taken for one.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/FolderWriteLock.h"
#include "threemf/ThreeMFModel.h"

namespace ThreeMF {

class Writer {
public:
    // Called with progress from 0 to 1 while the model part is generated and compressed; when it
    // sets *abort the write stops and WriteToFile throws Error(Aborted). The last call, with
    // progress 1 and identifier Done, comes just before the finished file replaces the target.
    void SetProgressCallback(ProgressCallback callback, void* userData);

    // The bound of the model part; MaxModelPartBytes unless set. A reader given the same bound
    // opens every package written within it.
    void SetMaxModelPartBytes(std::uint64_t bytes) { maxModelPartBytes_ = bytes; }

    // How long the write waits for the lock of the target's folder (Base::FolderWriteLock)
    // before it writes without it.
    void SetFolderLockWait(std::chrono::milliseconds wait) { folderLockWait_ = wait; }

    // Throws Error(InvalidParam) for a model that cannot be written (a component or build item
    // whose object is missing or not defined before its user, a number that is not finite, a
    // model part beyond its bound: nothing is written then, and whatever file was there stays),
    // Error(WriteFailed) when the file cannot be written and Error(Aborted) when the callback
    // stopped the write.
    void WriteToFile(const Model& model, const std::filesystem::path& path);

    // The model part's XML text alone.
    static std::string ModelXml(const Model& model);

    // Calls measure with every start tag of the model part whose length depends on the model
    // (the model's, each metadata entry's, object's, component's and build item's), as written,
    // escaped: its bytes from '<' to '>' and its number of attributes. The others (vertices,
    // triangles, the lists) are shorter than three times MaxBytesPerModelVertex.
    static void MeasureStartTags(
        const Model& model,
        const std::function<void(std::uint64_t bytes, std::uint64_t attributes)>& measure);

private:
    ProgressCallback callback_ = nullptr;
    void* userData_ = nullptr;
    std::uint64_t maxModelPartBytes_ = MaxModelPartBytes;
    std::chrono::milliseconds folderLockWait_ = Base::FolderWriteLock::DefaultWait;
};

}  // namespace ThreeMF
