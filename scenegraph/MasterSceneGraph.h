// The current state of one document. Readers take snapshots (Read), writers take an edit (Edit)
// and hand it back with Commit, which merges the edit onto whatever was committed meanwhile and
// retries until it can install the result; the lock is held only to copy or swap the map
// reference. The controller owns the application's master; every master has its own root id.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "scenegraph/ImmutableSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"

namespace SceneGraph {

class MasterSceneGraph {
public:
    MasterSceneGraph();
    ~MasterSceneGraph();
    MasterSceneGraph(const MasterSceneGraph&) = delete;
    MasterSceneGraph& operator=(const MasterSceneGraph&) = delete;

    ImmutableSceneGraph Read() const;
    MutableSceneGraph Edit() const;
    // Installs the edit; returns the snapshot that was current just before. The edit is spent.
    ImmutableSceneGraph Commit(MutableSceneGraph& edit);

    NodeId RootId() const { return rootId; }

private:
    void rebaseMutable(const ImmutableSceneGraph& snapshot, MutableSceneGraph& edit) const;

    std::shared_ptr<const NodeMap> nodes;
    NodeId rootId;
    std::uint32_t version = 0;
    mutable std::mutex mutex;
};

}  // namespace SceneGraph
