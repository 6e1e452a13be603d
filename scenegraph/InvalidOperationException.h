// The one exception the scene graph throws for misuse (editing a deleted node, adding a node
// twice, committing to another document, ...). Callers in workers turn it into a failed job.
#pragma once

#include <stdexcept>
#include <string>

namespace SceneGraph {

class InvalidOperationException : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

}  // namespace SceneGraph
