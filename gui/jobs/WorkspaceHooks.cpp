/*
 * One hooks record for the whole program, built on the first call and shared by every caller.
 */
#include "gui/jobs/WorkspaceHooks.h"

namespace Gui {

WorkspaceHooks& Hooks() {
    static WorkspaceHooks hooks;
    return hooks;
}

}  // namespace Gui
