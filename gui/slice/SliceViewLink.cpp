#include "gui/slice/SliceViewLink.h"

#include <QPointer>
#include <QWidget>
#include <cmath>
#include <stdexcept>

#include "controller/Controller.h"
#include "gui/slice/SliceLinks.h"
#include "scenegraph/MasterSceneGraph.h"
#include "voxelization/SliceViewProvider.h"

namespace Gui {

SliceViewLink::~SliceViewLink() = default;

namespace {

// Keeps the slice stack (layer count, histogram, layer images) without drawing it in 3D: the
// slice tab's view until the 3D slice view is attached.
class StackOnlySliceView final : public SliceViewLink {
public:
    StackOnlySliceView() : widget(new QWidget()) {
        widget->setObjectName(QStringLiteral("SliceViewPlaceholder"));
        widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    ~StackOnlySliceView() override {
        if (widget && widget->parent() == nullptr) delete widget.data();
    }
    QWidget* Widget() override { return widget.data(); }

    std::size_t StartSliceRendering() override {
        try {
            const Eigen::Vector3f voxel = PrinterVoxelSize();
            const Eigen::Vector3f tray = ControllerSingleton.ActivePrinterProfile().Tray().Size();
            const auto width = static_cast<std::size_t>(std::floor(tray.x() / voxel.x()));
            const auto height = static_cast<std::size_t>(std::floor(tray.y() / voxel.y()));
            provider = std::make_unique<Voxelization::SliceViewProvider>(
                ControllerSingleton.SceneGraph().Read(), width, height);
            return provider->SliceCount();
        } catch (const std::exception&) {
            provider.reset();
            return 0;
        }
    }
    void StopSliceRendering() override { provider.reset(); }
    void SetSliceNumber(std::size_t sliceNumber) override {
        if (provider && sliceNumber >= 1 && sliceNumber <= provider->SliceCount())
            provider->Update(sliceNumber - 1);
    }
    void SetShowGeometryAboveSlice(bool) override {}
    void SetShowGeometryBelowSlice(bool) override {}
    std::vector<std::uint64_t> VoxelHistogram() const override {
        if (!provider) return {};
        const auto& histogram = provider->VoxelHistogram();
        return std::vector<std::uint64_t>(histogram.data(), histogram.data() + histogram.size());
    }

private:
    QPointer<QWidget> widget;  // owned by its layout once placed
    std::unique_ptr<Voxelization::SliceViewProvider> provider;
};

}  // namespace

SliceViewFactory& SliceViewLinkFactory() {
    static SliceViewFactory factory;
    return factory;
}

std::unique_ptr<SliceViewLink> MakeSliceViewLink() {
    if (SliceViewLinkFactory()) {
        if (std::unique_ptr<SliceViewLink> link = SliceViewLinkFactory()()) return link;
    }
    return std::make_unique<StackOnlySliceView>();
}

}  // namespace Gui
