/*
 * Supplies the slice tab's view behind the SliceViewLink interface: MakeSliceViewLink uses a
 * registered factory when it yields a link and otherwise wraps a Vulkan slice view widget. That
 * link forwards each call to the widget and moves the camera through the application tab widget's
 * shared camera.
 */
#include "gui/slice/SliceViewLink.h"

#include <QPointer>
#include <QWidget>

#include "gui/kit/ApplicationWindowBase.h"
#include "gui/views/VulkanSliceViewWidget.h"

namespace Gui {

SliceViewLink::~SliceViewLink() = default;

namespace {

// The slice tab's 3D slice view.
class VulkanSliceViewLink final : public SliceViewLink {
public:
    VulkanSliceViewLink() : widget(new VulkanSliceViewWidget()) {}
    // The widget is deleted here only while it has no parent; once placed in a layout its parent
    // deletes it, and the QPointer turns null if that happens first.
    ~VulkanSliceViewLink() override {
        if (widget && widget->parent() == nullptr) delete widget.data();
    }
    QWidget* Widget() override { return widget.data(); }
    std::size_t StartSliceRendering() override { return widget->StartSliceRendering(); }
    void StopSliceRendering() override { widget->StopSliceRendering(); }
    void SetSliceNumber(std::size_t sliceNumber) override { widget->SetSliceNumber(sliceNumber); }
    void SetShowGeometryAboveSlice(bool show) override { widget->SetShowGeometryAboveSlice(show); }
    void SetShowGeometryBelowSlice(bool show) override { widget->SetShowGeometryBelowSlice(show); }
    std::vector<std::uint64_t> VoxelHistogram() const override {
        const VulkanSliceViewWidget::Histogram histogram = widget->VoxelHistogram();
        return std::vector<std::uint64_t>(histogram.data(), histogram.data() + histogram.size());
    }
    void PublishCamera() override {
        if (ApplicationTabWidgetInstance != nullptr) ApplicationTabWidgetInstance->SetSharedCamera(widget->Camera());
    }
    void AdoptSharedCamera() override {
        if (ApplicationTabWidgetInstance != nullptr) widget->SetCamera(ApplicationTabWidgetInstance->SharedCamera());
    }

private:
    QPointer<VulkanSliceViewWidget> widget;  // owned by its layout once placed
};

}  // namespace

SliceViewFactory& SliceViewLinkFactory() {
    // A function-local static, made on first use and empty until something assigns it.
    static SliceViewFactory factory;
    return factory;
}

std::unique_ptr<SliceViewLink> MakeSliceViewLink() {
    if (SliceViewLinkFactory()) {
        // A factory that returns null also falls back to the Vulkan view.
        if (std::unique_ptr<SliceViewLink> link = SliceViewLinkFactory()()) return link;
    }
    return std::make_unique<VulkanSliceViewLink>();
}

}  // namespace Gui
