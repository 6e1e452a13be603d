// The workspaces of the tab widget, each built in its own folder (gui/design, gui/slice,
// gui/preview, gui/printer).
#pragma once

#include "gui/design/DesignTab.h"
#include "gui/preview/PreviewTab.h"
#include "gui/printer/PrintTab.h"
#include "gui/slice/SliceTab.h"
