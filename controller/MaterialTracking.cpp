// Following the active profile's materials: the controller subscribes to the active profile,
// resets the ratios when its list changes, and on a switch of the active profile carries every
// ratio over to the same material in the new list and recomputes the in-tray flags.
#include <utility>

#include "controller/ControllerImpl.h"
#include "controller/MaterialRatios.h"
#include "printer/Tray.h"
#include "scenegraph/MasterSceneGraph.h"

namespace Controller {

void Controller::Impl::SubscribeToMaterialConfig() {
    ClearColorTables();
    Printer::Profile& active = ActiveProfile();
    // The new subscription exists before the old one is released.
    auto subscription = active.Publisher().Subscribe(
        [this](const Materials::MaterialConfig& config) { OnMaterialConfigChanged(config); });
    materialConfigSubscription = std::move(subscription);
    subscribedMaterials = active.MaterialConfig().materials;
}

void Controller::Impl::OnMaterialConfigChanged(const Materials::MaterialConfig& config) {
    ClearColorTables();
    if (SameMaterialList(config.materials, subscribedMaterials)) return;
    subscribedMaterials = config.materials;
    RemapMaterialRatios(SceneGraph(), config.materials, nullptr);
}

bool Controller::Impl::SelectActivePrinterProfile(const std::string& uuid) {
    if (uuid == ActiveProfile().UUID()) return true;
    const Materials::MaterialList previous = ActiveProfile().MaterialConfig().materials;
    if (!Store().SelectActive(uuid)) return false;
    SubscribeToMaterialConfig();
    const Printer::Profile& active = ActiveProfile();
    ::SceneGraph::MasterSceneGraph& master = SceneGraph();
    RemapMaterialRatios(master, active.MaterialConfig().materials, &previous);
    const ::SceneGraph::ImmutableSceneGraph snapshot = master.Read();
    ::SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    active.Tray().UpdateIsInTrayBounds(snapshot.RootId(), snapshot, edit);
    master.Commit(edit);
    return true;
}

}  // namespace Controller
