/*
 * Carries ratio vectors across a change of materials list. MaterialPairs matches each new position
 * to an old one, and RemapMaterialRatios rebuilds every ratio vector from one snapshot of the
 * master graph. All the rebuilt vectors go into one edit that is committed once.
 */
#include "controller/MaterialRatios.h"

#include <Eigen/Core>
#include <utility>
#include <vector>

#include "components/ValueComponent.h"
#include "scenegraph/ImmutableSceneGraph.h"
#include "scenegraph/MasterSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"

namespace Controller {

namespace {

// (new position, old position) of every new material that was in the old list; the first equal
// old material wins.
std::vector<std::pair<Eigen::Index, Eigen::Index>> MaterialPairs(
    const Materials::MaterialList& newList, const Materials::MaterialList& oldList) {
    std::vector<std::pair<Eigen::Index, Eigen::Index>> pairs;
    // Example: new [A, C, B] against old [B, A] gives pairs (0,1) and (2,0); C gets no pair, so
    // its entry stays 0.
    for (std::size_t i = 0; i < newList.size(); ++i) {
        for (std::size_t j = 0; j < oldList.size(); ++j) {
            if (Materials::SameMaterial(newList[i], oldList[j])) {
                pairs.emplace_back(Eigen::Index(i), Eigen::Index(j));
                break;
            }
        }
    }
    return pairs;
}

}  // namespace

bool SameMaterialList(const Materials::MaterialList& a, const Materials::MaterialList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!Materials::SameMaterial(a[i], b[i])) return false;
    }
    return true;
}

void RemapMaterialRatios(SceneGraph::MasterSceneGraph& master,
                         const Materials::MaterialList& newList,
                         const Materials::MaterialList* oldList) {
    // A null oldList gives no pairs, so each rebuilt vector below stays all zeros.
    const auto pairs = oldList != nullptr ? MaterialPairs(newList, *oldList)
                                          : std::vector<std::pair<Eigen::Index, Eigen::Index>>();
    const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    for (const auto& [id, node] : snapshot.Nodes()) {
        // Null node entries in the snapshot are skipped.
        if (!node) continue;
        const auto* ratios = node->GetComponent<Component::MaterialRatiosComponent>();
        if (ratios == nullptr) continue;
        // The vector always takes the new list's length, whatever the old vector's length was.
        Eigen::VectorXd remapped = Eigen::VectorXd::Zero(Eigen::Index(newList.size()));
        for (const auto& [to, from] : pairs) {
            // An old index past the stored vector is skipped: with pairs (0,1) and a stored vector
            // of length 1, the result is all zeros.
            if (from < ratios->value.size()) remapped[to] = ratios->value[from];
        }
        edit.EditNode(id).EditComponent<Component::MaterialRatiosComponent>().value =
            std::move(remapped);
    }
    master.Commit(edit);
}

}  // namespace Controller
