/*
 * Holds the program-wide window, tab widget and network manager pointers, all null until set, plus
 * the long-running-actions switch.
 */
#include "gui/kit/ApplicationWindowBase.h"

namespace Gui {

ApplicationWindowBase* ApplicationWindowInstance = nullptr;
ApplicationTabWidgetBase* ApplicationTabWidgetInstance = nullptr;
QNetworkAccessManager* NetworkAccessManagerInstance = nullptr;

void ApplicationWindowBase::SetLongRunningActionsEnabled(bool enabled) {
    // Emits only when the value changes.
    if (enabled == longRunningActionsEnabled) return;
    longRunningActionsEnabled = enabled;
    emit LongRunningActionsEnabledChanged(enabled);
}

}  // namespace Gui
