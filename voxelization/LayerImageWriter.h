// Writes the layer images of a slice stack as PNG files.
//
// Export is dominated by the layer images: thousands of large grey images per tray. Layers are
// drawn and encoded concurrently on the oneTBB pool and written to disk strictly in layer order,
// with a bounded number of layers in flight, so memory stays fixed and a stop after layer i leaves
// exactly layers 0 to i on disk. Each layer's file depends only on that layer's pixels, never on
// the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Voxelization {

class LayerImageWriter {
public:
    // Draws one layer into `pixels` (width x height 8-bit grey values, rows packed) and returns
    // its number of exposed pixels. Calls for different layers run concurrently; `slot` (below
    // SlotCount()) names the caller's work area that this call may use: no two calls running at
    // the same time get the same slot.
    using DrawLayer =
        std::function<std::uint64_t(std::uint64_t layer, std::size_t slot, unsigned char* pixels)>;
    // The file a layer is written to.
    using LayerPath = std::function<std::filesystem::path(std::uint64_t layer)>;
    // Called once per written layer, in layer order and never concurrently (possibly on a pool
    // thread). Returning false stops the run: no later layer is written.
    using LayerWritten = std::function<bool(std::uint64_t layer)>;

    enum class Status { Completed, Stopped, Failed };

    struct Result {
        Status status = Status::Completed;
        std::string message;  // names the file that could not be written when Failed
        std::uint64_t layersWritten = 0;
        std::uint64_t exposedPixels = 0;  // summed over the written layers
    };

    // maxLayersInFlight of 0 picks a bound from the size of the oneTBB pool and the image size
    // (at most 256 MB of pixels in flight, and never fewer than two layers).
    LayerImageWriter(std::size_t width, std::size_t height, std::size_t maxLayersInFlight = 0);

    std::size_t Width() const { return width_; }
    std::size_t Height() const { return height_; }
    // The number of layers drawn, encoded or waiting to be written at the same time.
    std::size_t SlotCount() const { return slotCount_; }

    // Writes layers 0 to layerCount - 1. A layer whose file cannot be created or written
    // completely fails the run with a message naming the file and the system's reason; its
    // partial file is removed.
    // Exceptions of the callbacks reach the caller.
    Result Write(std::uint64_t layerCount, const DrawLayer& draw, const LayerPath& path,
                 const LayerWritten& written) const;

private:
    std::size_t width_;
    std::size_t height_;
    std::size_t slotCount_;
};

// Writes `bytes` to `path`, replacing the file. True only when the file was created and every
// byte was written and flushed; a partial file is removed, and errno holds the system's reason.
bool WriteWholeFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);

}  // namespace Voxelization
