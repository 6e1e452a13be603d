// The foundation's globals must exist before any global of another library (which use the
// default initialisation priority) is built, whatever the link order. The object below is such
// a global, linked before the library.
#include <gtest/gtest.h>

#include "base/Logger.h"
#include "base/PathManager.h"
#include "base/Timer.h"

namespace {

struct Observation {
    std::string folderName;
    bool timerRunning = false;
    bool loggerEmpty = false;
    bool pathsEmpty = false;
};

Observation observedAtStart;

struct EarlyGlobal {
    EarlyGlobal() {
        observedAtStart.folderName = Base::ApplicationFolderName;
        observedAtStart.timerRunning = ApplicationTimer.GetTime(Base::TimerUnits::Nanoseconds) > 0;
        observedAtStart.loggerEmpty = !BaseLogger.Initialized();
        observedAtStart.pathsEmpty = !PathManager.Initialized();
        // Harmless before start-up: nothing is written, nothing fails.
        BaseLogger.Log(Base::Logger::Severity::Debug, "too early", "", 0);
    }
} earlyGlobal;

}  // namespace

TEST(Globals, FoundationGlobalsAreBuiltBeforeOtherGlobals) {
    EXPECT_EQ(observedAtStart.folderName, "Korvane/Lumetra 1.5.0");
    EXPECT_TRUE(observedAtStart.timerRunning);
    EXPECT_TRUE(observedAtStart.loggerEmpty);
    EXPECT_TRUE(observedAtStart.pathsEmpty);
}
