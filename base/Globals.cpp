// The foundation's process-wide objects. g++ orders dynamic initialisation across translation
// units only by link order, so these carry explicit priorities: they are built before every
// global of the other libraries (which use the default priority) and destroyed after all of
// them, so late destructors can still log.
#include "base/Logger.h"
#include "base/PathManager.h"
#include "base/Timer.h"

namespace Base {

const std::string ApplicationFolderName __attribute__((init_priority(101))) =
    "Korvane/Lumetra 1.5.0";

}  // namespace Base

Base::Singleton<Base::Logger> BaseLogger __attribute__((init_priority(102)));
Base::Singleton<Base::PathManagerImpl> PathManager __attribute__((init_priority(103)));
Base::Singleton<Base::Timer> ApplicationTimer __attribute__((init_priority(104)));
