// The base of every per-node property editor (transform, surface appearance, texture, material
// ratios): a dock that stays where its owner puts it, keeps the id of the node it edits and an
// enabled flag, and turns the owner's four calls (SetNode, Reload, Enable, Disable) into the four
// hooks each editor implements. Editors never look at the selection themselves; every load reads
// a fresh snapshot of the master scene graph and every edit commits at once.
#pragma once

#include <cstdint>

#include "gui/kit/WidgetKit.h"

namespace Gui {

class AbstractComponentWidget : public DockWidgetWithInfo {
    Q_OBJECT

public:
    explicit AbstractComponentWidget(QWidget* parent = nullptr);
    ~AbstractComponentWidget() override;

    // A non-zero id loads the node, 0 clears the fields; the enabled flag is not consulted here.
    void SetNode(std::uint32_t id);
    void Reload();
    void Enable();
    void Disable();
    bool HasNode() const { return nodeId != 0; }
    std::uint32_t NodeId() const { return nodeId; }
    bool IsEnabled() const { return enabled; }

    QString InfoText() const override;

protected:
    // Makes the fields editable that apply to the current node; runs only while a node is set.
    virtual void EnableFields() {}
    virtual void DisableFields() {}
    // Reads the node from a fresh snapshot; enables the fields that apply when enabled.
    virtual void LoadFromNode() = 0;
    // The empty state: node id 0 on child editors, fields disabled.
    virtual void ClearFields() = 0;

private:
    void loadOrClear();

    std::uint32_t nodeId = 0;
    bool enabled = false;
};

}  // namespace Gui
