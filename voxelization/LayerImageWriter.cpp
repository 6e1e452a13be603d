#include "voxelization/LayerImageWriter.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "voxelization/GreyPngEncoder.h"

namespace Voxelization {

namespace {

// Pixels of the images in flight, unless fewer than two images fit.
constexpr std::size_t PixelBudget = std::size_t{256} << 20;

}  // namespace

bool WriteWholeFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    errno = 0;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int reason = errno;
    // fclose flushes; a full disk may only show here.
    if (std::fclose(file) != 0) {
        ok = false;
        if (reason == 0) reason = errno;
    }
    if (!ok) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        errno = reason != 0 ? reason : EIO;
    }
    return ok;
}

LayerImageWriter::LayerImageWriter(std::size_t width, std::size_t height,
                                   std::size_t maxLayersInFlight)
    : width_(width), height_(height), slotCount_(maxLayersInFlight) {
    if (slotCount_ == 0) {
        // Enough to keep every thread encoding while the writer waits for the next layer in
        // order, without holding more than a few dozen images, nor more pixels than the budget:
        // a wide tray at a fine resolution has layers of tens of megapixels.
        const auto threads = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
        const std::size_t imagesInBudget = PixelBudget / std::max<std::size_t>(width * height, 1);
        slotCount_ =
            std::clamp<std::size_t>(std::min(threads + threads / 2, imagesInBudget), 2, 32);
    }
}

namespace {

struct Slot {
    std::vector<unsigned char> pixels;
    std::vector<unsigned char> png;
    std::uint64_t exposedPixels = 0;
    bool encoded = false;
};

struct Token {
    std::uint64_t layer = 0;
    std::size_t slot = 0;
};

}  // namespace

LayerImageWriter::Result LayerImageWriter::Write(std::uint64_t layerCount, const DrawLayer& draw,
                                                 const LayerPath& path,
                                                 const LayerWritten& written) const {
    Result result;
    if (layerCount == 0) {
        return result;
    }
    // Layers enter in order and leave in order, so when layer i enters, at most SlotCount() - 1
    // later-entered layers are still alive and layer i - SlotCount() has left: slot
    // i % SlotCount() is free.
    std::vector<Slot> slots(static_cast<std::size_t>(
        std::min<std::uint64_t>(slotCount_, layerCount)));
    const std::size_t liveTokens = slots.size();
    std::atomic<bool> stop{false};
    std::uint64_t nextLayer = 0;
    // One encoder, with its work buffers, per thread that encodes; freed when the run ends.
    tbb::enumerable_thread_specific<GreyPngEncoder> encoders;

    auto source = [&](tbb::flow_control& control) -> Token {
        if (nextLayer >= layerCount || stop.load(std::memory_order_relaxed)) {
            control.stop();
            return {};
        }
        const Token token{nextLayer, static_cast<std::size_t>(nextLayer % liveTokens)};
        ++nextLayer;
        return token;
    };

    auto drawAndEncode = [&](Token token) -> Token {
        if (stop.load(std::memory_order_relaxed)) {
            return token;
        }
        Slot& slot = slots[token.slot];
        slot.pixels.resize(width_ * height_);
        slot.exposedPixels = draw(token.layer, token.slot, slot.pixels.data());
        slot.encoded = encoders.local().Encode(slot.pixels.data(), width_, height_, slot.png);
        return token;
    };

    auto writeInOrder = [&](Token token) {
        if (stop.load(std::memory_order_relaxed)) {
            return;
        }
        const Slot& slot = slots[token.slot];
        const std::filesystem::path file = path(token.layer);
        if (!slot.encoded) {
            result.status = Status::Failed;
            result.message = "Could not encode the layer image \"" + file.string() + "\".";
            stop = true;
            return;
        }
        if (!WriteWholeFile(file, slot.png)) {
            result.status = Status::Failed;
            result.message = "Could not write the layer image \"" + file.string() +
                             "\": " + std::generic_category().message(errno) + ".";
            stop = true;
            return;
        }
        ++result.layersWritten;
        result.exposedPixels += slot.exposedPixels;
        if (written && !written(token.layer)) {
            result.status = Status::Stopped;
            stop = true;
        }
    };

    tbb::parallel_pipeline(
        liveTokens,
        tbb::make_filter<void, Token>(tbb::filter_mode::serial_in_order, source) &
            tbb::make_filter<Token, Token>(tbb::filter_mode::parallel, drawAndEncode) &
            tbb::make_filter<Token, void>(tbb::filter_mode::serial_in_order, writeInOrder));
    return result;
}

}  // namespace Voxelization
