// Shared GUI helpers: rich-text pieces of tooltips and lists, eliding and line breaking, the one
// modal error box, side-panel docks and separators, action shortcuts, wheel-event filters, small
// conversions, the scene functions every workspace shares (GUI state of nodes, visibility, tray
// placement, the printable objects' box, the default camera, unique profile names) and the checks
// the slice, export and preview actions run before they start a job.
#pragma once

#include <QtCore/qcontainerfwd.h>

#include <Eigen/Core>
#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/BoundingBox.h"
#include "base/Logger.h"
#include "core/Camera.h"

class QAction;
class QDockWidget;
class QKeySequence;
class QLayout;
class QModelIndex;
class QTreeWidgetItem;
class QWidget;

namespace Controller {
struct QueryResult;
}
namespace SceneGraph {
class Node;
class ImmutableSceneGraph;
class MasterSceneGraph;
class MutableSceneGraph;
}  // namespace SceneGraph

namespace Gui {

// Swallows every wheel event of the widget it is installed on.
class WheelEventIgnoreFilter : public QObject {
public:
    explicit WheelEventIgnoreFilter(QObject* parent);
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The wheel changes a value only while the widget has the focus, or with Ctrl held (which gives
// it the focus); otherwise the wheel goes to the panel around it.
class WheelEventNoFocusCtrlModifierFilter : public QObject {
public:
    explicit WheelEventNoFocusCtrlModifierFilter(QObject* parent);
    bool eventFilter(QObject* watched, QEvent* event) override;
};

QString AppendMessageListItem(const QString& prefix, const std::string& message);
// Empty for a passed result; else one bullet per message (a multi-line message nests its lines).
QString FailedChecksToHtml(const Controller::QueryResult& result);
QString WrapToolTipText(const QString& text, bool justified);
// Whether a tooltip text needs the justified 240-pixel cell in the given widget's font.
bool ToolTipNeedsJustifying(const QWidget* widget, const QString& text);
QString AppendShortcutToToolTip(const QKeySequence& shortcut, const QString& text);
// The action's tooltip: the text with its shortcut, justified in 240 pixels when the text is wider
// than that in the action's font; an empty text gives an empty tooltip.
void SetActionToolTip(QAction* action, const QString& text);
// The same rule for a widget's font, without a shortcut; an empty text comes back unchanged.
QString FormatWidgetToolTip(const QWidget* widget, const QString& text);
QString ElideToWidth(const QWidget* widget, const QString& text, Qt::TextElideMode mode,
                     int margin);
QString InsertBreakOpportunities(const QString& text);
QString QStringFromUtf8View(std::string_view text);

// The most characters a widget shows of a text that comes from a file: a profile, template,
// material or object name, a description. Laying out megabytes of text in a label, a combo box
// or an editor holds the window for minutes; the document keeps the whole text.
inline constexpr int kShownTextCharacters = 300;
// The text as a widget shows it: whole when it holds at most maxCharacters characters; else its
// first characters, cut before a whole character, and "…", within maxCharacters in all. The
// UTF-8 form decodes only the part that can be shown.
QString ShownText(const QString& text, int maxCharacters = kShownTextCharacters);
QString ShownText(std::string_view utf8, int maxCharacters = kShownTextCharacters);
// Whether ShownText cuts the text.
bool IsShownCut(std::string_view utf8, int maxCharacters = kShownTextCharacters);

void ShowErrorMessage(QWidget* parent, const QString& title, const QString& text,
                      const QString& informativeText);
// The same box with a warning's icon, for work that completed but assumed or left something out
// and has no job card to say it.
void ShowWarningMessage(QWidget* parent, const QString& title, const QString& text,
                        const QString& informativeText);

QDockWidget* MakeSidePanelDock(QWidget* widget, const QString& objectName);
QWidget* MakeSidePanelSeparator();
void RemoveWidgetFromLayout(QLayout* layout, QWidget* widget);
void SetActionShortcuts(QAction* action, const QList<QKeySequence>& shortcuts,
                        Qt::ShortcutContext context, bool visibleInContextMenu, QWidget* widget);

uint32_t NodeIdFromIndex(const QModelIndex& index);
uint32_t NodeIdFromTreeItem(const QTreeWidgetItem* item);
Eigen::Vector3f ClampScaleFactors(const Eigen::Vector3f& scale);

// Fresh GUI state (nothing selected or frozen) on every model, group and material-ratio node of
// the subtree at start (the root when none), descending through groups and models' gradient stops.
void UpdateGuiComponents(SceneGraph::MutableSceneGraph& edit,
                         std::optional<uint32_t> start = std::nullopt);
// Shows or hides the node (nothing for a frozen one), then refreshes boxes, slicing results and
// the in-tray state of its object on the active printer's tray.
void SetNodeVisibility(SceneGraph::Node& node, const SceneGraph::ImmutableSceneGraph& snapshot,
                       SceneGraph::MutableSceneGraph& edit, bool visible);
// After a move, turn or scaling: lifts the node's object onto the tray floor when it dips below
// and refreshes its in-tray state.
void UpdateTrayPlacement(SceneGraph::Node& node, const SceneGraph::ImmutableSceneGraph& snapshot,
                         SceneGraph::MutableSceneGraph& edit);
// The union of the boxes of the printable top-level objects (the scene explorer's top-level items
// when it exists, else the root's models and assemblies); empty when there is none.
Base::BoundingBox<float, 3> PrintableObjectsBoundingBox(
    const SceneGraph::ImmutableSceneGraph& snapshot);
// Looks at the middle of the active printer's tray floor from before its minimum corner.
Core::TrackballCamera DefaultTrayCamera();
// The trimmed name, or it with " 2", " 3", ... appended: the first no stored profile has (the
// active one left out with ignoreActive).
// The controller's scene graph, which every workspace edits.
SceneGraph::MasterSceneGraph& Master();
// Shows the text in the main window's status bar while there is a main window.
void ShowStatus(const QString& text);
// Writes a line to the program's log, without a source location.
void Log(Base::Logger::Severity severity, std::string message);

QString MakeUniqueProfileName(const QString& name, bool ignoreActive);

// Checks before jobs: true when the job may start; with showMessage a failure opens the error box.
// (The slicing check, which reads the settings manager, is in gui/jobs/SettingsManager.h.)
bool CheckPreviewRenderable(bool showMessage);
// Every printable top-level object carries slicing results (also true when there is none).
bool AllObjectsSliced();

}  // namespace Gui
