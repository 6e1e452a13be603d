// Start-up of the foundation, the first call of main: fixes the installation root, registers the
// named directories, creates the per-user folders, restarts the application stopwatch and opens
// the log.
#pragma once

#include <filesystem>

namespace Base {

// root empty: the folder above the executable's folder. A second call with the same root (after
// weak canonicalisation) does nothing. Every failure is thrown; steps done before it stay done.
void StaticInitialization(std::filesystem::path root);

}  // namespace Base
