/*
 * Implements the shared GUI helpers: HTML for tooltips and message lists built from plain strings,
 * shortening of long names, modal message boxes, dock and layout helpers, and scene functions. The
 * scene functions read nodes from an ImmutableSceneGraph snapshot and write them through a
 * MutableSceneGraph edit. They also reach global state: ControllerSingleton for the scene graph
 * and the active printer profile's tray, and ApplicationWindowInstance for the status bar, the
 * scene explorer tree and message parents. The null checks on that pointer let these helpers run
 * before the window exists.
 */
#include "gui/kit/GuiUtilities.h"

#include <QAction>
#include <QDockWidget>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLayout>
#include <QMessageBox>
#include <QModelIndex>
#include <QScreen>
#include <QSpacerItem>
#include <QStatusBar>
#include <QTextBoundaryFinder>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "components/BBoxComponent.h"
#include "components/BoundingBoxes.h"
#include "components/GradientComponent.h"
#include "components/GroupComponent.h"
#include "components/GuiComponent.h"
#include "components/ModelComponent.h"
#include "components/NodeQueries.h"
#include "components/ValueComponent.h"
#include "components/VisibilityComponent.h"
#include "components/VoxelGridStatus.h"
#include "controller/Controller.h"
#include "gui/kit/ApplicationWindowBase.h"
#include "gui/kit/Icons.h"
#include "gui/kit/StyleSheet.h"
#include "printer/Profile.h"
#include "printer/Tray.h"
#include "scenegraph/MasterSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"

namespace Gui {

WheelEventIgnoreFilter::WheelEventIgnoreFilter(QObject* parent) : QObject(parent) {}

// Returning true consumes the wheel event, so the watched widget never handles it.
bool WheelEventIgnoreFilter::eventFilter(QObject*, QEvent* event) {
    return event->type() == QEvent::Wheel;
}

WheelEventNoFocusCtrlModifierFilter::WheelEventNoFocusCtrlModifierFilter(QObject* parent)
    : QObject(parent) {}

// The focus policy doubles as the state flag: WheelFocus while the widget has focus or after a
// Ctrl+wheel, StrongFocus otherwise.
bool WheelEventNoFocusCtrlModifierFilter::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only widgets have a focus policy; every other object's events pass through untouched.
    if (widget == nullptr) return false;
    switch (event->type()) {
        case QEvent::FocusIn:
            widget->setFocusPolicy(Qt::WheelFocus);
            return false;
        case QEvent::FocusOut:
            widget->setFocusPolicy(Qt::StrongFocus);
            return false;
        case QEvent::Wheel: {
            auto* wheel = static_cast<QWheelEvent*>(event);
            const Qt::KeyboardModifiers modifiers = wheel->modifiers();
            // Ctrl is cleared before the widget handles the event, so the widget treats a
            // Ctrl+wheel as a plain wheel step.
            wheel->setModifiers(Qt::NoModifier);
            if (modifiers & Qt::ControlModifier) {
                widget->setFocus(Qt::OtherFocusReason);
                widget->setFocusPolicy(Qt::WheelFocus);
                return false;
            }
            // Ignoring the event before filtering it out leaves it unaccepted, so Qt passes the
            // wheel on to the parent widgets, which lets the surrounding panel scroll instead.
            if (widget->focusPolicy() == Qt::StrongFocus) {
                event->ignore();
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}

// Splits the message on newlines, drops empty lines and translates each line; the first line
// becomes the bullet and any others form a nested list inside it. Example: "a\nb" gives <li>a<ul
// ...><li>b</li></ul></li>. A message made only of newlines adds no item and returns the prefix
// unchanged.
QString AppendMessageListItem(const QString& prefix, const std::string& message) {
    QStringList parts =
        QString::fromStdString(message).split(QStringLiteral("\n"), Qt::SkipEmptyParts);
    // Each line is looked up as its own translation key, so translations must exist line by line
    // rather than for the whole message.
    for (QString& part : parts) part = QObject::tr(part.toUtf8().constData());
    QString item;
    if (!parts.isEmpty()) item = QStringLiteral("<li>") + parts.takeFirst();
    if (!parts.isEmpty()) {
        item += QStringLiteral(
            "<ul style=\"margin-left:20px; margin-top:0; margin-bottom:0; -qt-list-indent: 0;\">");
        for (const QString& part : parts)
            item += QStringLiteral("<li>") + part + QStringLiteral("</li>");
        item += QStringLiteral("</ul>");
    }
    if (!item.isEmpty()) item += QStringLiteral("</li>");
    return prefix + item;
}

QString FailedChecksToHtml(const Controller::QueryResult& result) {
    // A passed result gives a null string rather than an empty list.
    if (result.success) return QString();
    QString html = QStringLiteral(
        "<ul style=\"margin-left:10px; margin-top:0; margin-bottom:0; -qt-list-indent: 0;\">");
    // Each call returns the HTML built so far with one more item appended.
    for (const std::string& message : result.messages) html = AppendMessageListItem(html, message);
    return html + QStringLiteral("</ul>");
}

QString WrapToolTipText(const QString& text, bool justified) {
    // The 240-pixel width matches the threshold in ToolTipNeedsJustifying and SetActionToolTip; a
    // change to one needs the others.
    if (justified) return QStringLiteral("<td align=\"justify\" width=240>%1</td>").arg(text);
    // white-space:pre keeps a short text on one line and preserves its spaces and line breaks.
    return QStringLiteral("<td><p style=\"white-space:pre; margin:0;\">%1</p></td>").arg(text);
}

bool ToolTipNeedsJustifying(const QWidget* widget, const QString& text) {
    return QFontMetrics(widget->font()).horizontalAdvance(text) > 240;
}

QString AppendShortcutToToolTip(const QKeySequence& shortcut, const QString& text) {
    if (shortcut.isEmpty()) return text;
    // The typography stylesheet goes into the tooltip's own HTML. PortableText writes the shortcut
    // in Qt's portable notation rather than the platform's symbols.
    return QStringLiteral("<style>%1</style>").arg(TypographyStyleSheet()) + text +
           QStringLiteral(" <kbd>[<tt>%1</tt>]</kbd>")
               .arg(shortcut.toString(QKeySequence::PortableText));
}

void SetActionToolTip(QAction* action, const QString& text) {
    if (text.isEmpty()) {
        action->setToolTip(QString());
        return;
    }
    // The plain text is measured before the shortcut is appended, so the shortcut does not count
    // toward the 240-pixel limit.
    const bool justified = QFontMetrics(action->font()).horizontalAdvance(text) > 240;
    action->setToolTip(
        WrapToolTipText(AppendShortcutToToolTip(action->shortcut(), text), justified));
}

QString FormatWidgetToolTip(const QWidget* widget, const QString& text) {
    if (text.isEmpty()) return text;
    return WrapToolTipText(text, ToolTipNeedsJustifying(widget, text));
}

QString ElideToWidth(const QWidget* widget, const QString& text, Qt::TextElideMode mode,
                     int margin) {
    // The margin is subtracted from the widget's current width; a margin as large as the width
    // leaves little or no room for text.
    return QFontMetrics(widget->font()).elidedText(text, mode, widget->width() - margin);
}

// Puts a zero-width space between every pair of adjacent UTF-16 units, so rich text may wrap a
// long name at any point. Example: "abc" becomes a, ZWSP, b, ZWSP, c, five units.
QString InsertBreakOpportunities(const QString& text) {
    QString result;
    // Reserves at least the final length: n units plus n - 1 separators.
    result.reserve(text.size() * 2);
    for (int i = 0; i < text.size(); ++i) {
        result.append(text[i]);
        if (i + 1 < text.size()) result.append(QChar(0x200B));
    }
    return result;
}

QString QStringFromUtf8View(std::string_view text) {
    // Exactly text.size() bytes are decoded, so the view need not end in a null byte.
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

QString ShownText(const QString& text, int maxCharacters) {
    // The size counts UTF-16 units. Example with 300: a text of 300 units or fewer is returned as
    // it is; a longer one is cut to at most 299 units plus the ellipsis, 300 in all.
    if (text.size() <= maxCharacters) return text;
    // One unit is kept for the ellipsis; with maxCharacters at 0 or below the cut is 0, and only
    // the ellipsis is returned.
    int cut = std::max(0, maxCharacters - 1);
    // A cut inside a character (a surrogate pair, a letter and its combining marks) would show
    // half of it; boundaries at the cut depend only on the characters next to it.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.left(cut + 16));
    // Handing the finder only 16 units past the cut keeps it off the bulk of a huge text.
    finder.setPosition(cut);
    if (!finder.isAtBoundary()) {
        // Moves back to the start of the cluster that the cut falls inside.
        const int previous = finder.toPreviousBoundary();
        // A previous boundary of 0 means one cluster spans the whole cut; moving back would leave
        // only the ellipsis, so the cluster itself is cut.
        if (previous > 0) {
            cut = previous;
        } else if (cut > 0 && text[cut].isLowSurrogate() && text[cut - 1].isHighSurrogate()) {
            --cut;  // one cluster longer than the bound: cut it, but not a pair
        }
    }
    // U+2026, the horizontal ellipsis, is one UTF-16 unit, so the result stays within the bound.
    return text.left(cut) + QChar(0x2026);
}

namespace {

// A UTF-8 sequence gives at least one UTF-16 unit per four bytes: past this many bytes the text
// has more characters than the bound, and what is decoded of it holds the whole cut piece.
std::size_t DecodedBytesFor(int maxCharacters) {
    // Example: maxCharacters 300 gives 1208 bytes; a negative bound counts as 0 and gives 8.
    return 4 * static_cast<std::size_t>(std::max(maxCharacters, 0)) + 8;
}

}  // namespace

QString ShownText(std::string_view utf8, int maxCharacters) {
    // A multi-byte sequence split at the end of the decoded prefix lies past the cut, because that
    // prefix already holds more units than the bound.
    return ShownText(QStringFromUtf8View(utf8.substr(0, DecodedBytesFor(maxCharacters))),
                     maxCharacters);
}

bool IsShownCut(std::string_view utf8, int maxCharacters) {
    // A text longer than the decoded prefix is known to be cut without decoding it; otherwise the
    // whole text is decoded and measured.
    if (utf8.size() > DecodedBytesFor(maxCharacters)) return true;
    return QStringFromUtf8View(utf8).size() > maxCharacters;
}

namespace {

// A message box of the window's icon and width; icon empty: the platform's warning icon.
void showMessage(QWidget* parent, const QString& icon, const QString& title, const QString& text,
                 const QString& informativeText) {
    QMessageBox box(parent);
    box.setWindowIcon(GetIcon(QStringLiteral("application")));
    box.setWindowTitle(title);
    if (icon.isEmpty()) {
        box.setIcon(QMessageBox::Warning);
    } else {
        // The pixmap is scaled by the parent screen's pixel ratio, so the 48-pixel icon stays
        // sharp; without a parent or a screen the ratio is 1. Example: a ratio of 2 gives a
        // 96-pixel pixmap.
        const qreal ratio = parent != nullptr && parent->screen() != nullptr
                                ? parent->screen()->devicePixelRatio()
                                : 1.0;
        const int extent = static_cast<int>(48 * ratio);
        box.setIconPixmap(GetIcon(icon).pixmap(QSize(extent, extent), QIcon::Normal, QIcon::Off));
    }
    box.setText(text);
    box.setInformativeText(informativeText);
    // A 500-pixel spacer spanning every column of the box's grid gives the box a minimum width; a
    // layout that is not a grid leaves the box at its own width.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(500, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    // Blocks in a local event loop until the user closes the box.
    box.exec();
}

}  // namespace

void ShowErrorMessage(QWidget* parent, const QString& title, const QString& text,
                      const QString& informativeText) {
    showMessage(parent, QStringLiteral("error"), title, text, informativeText);
}

void ShowWarningMessage(QWidget* parent, const QString& title, const QString& text,
                        const QString& informativeText) {
    // An empty icon name makes showMessage use the platform's warning icon.
    showMessage(parent, QString(), title, text, informativeText);
}

QDockWidget* MakeSidePanelDock(QWidget* widget, const QString& objectName) {
    // Created without a parent; the caller owns the dock until it hands it to a window.
    auto* dock = new QDockWidget();
    dock->setObjectName(objectName);
    // No features: the dock cannot be closed, moved or floated.
    dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    dock->setFloating(false);
    dock->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    dock->setWidget(widget);
    return dock;
}

QWidget* MakeSidePanelSeparator() {
    auto* separator = new QWidget();
    separator->setObjectName(QStringLiteral("DockSideSectionSeparator"));
    separator->setFixedHeight(2);
    separator->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The class property gives stylesheets a name to select the separator by.
    separator->setProperty("class", QStringLiteral("side-panel-separator"));
    return separator;
}

void RemoveWidgetFromLayout(QLayout* layout, QWidget* widget) {
    // The widget is hidden at once but deleted only when control returns to the event loop, so
    // code still using it during the current event keeps a live object.
    layout->removeWidget(widget);
    widget->hide();
    widget->deleteLater();
}

void SetActionShortcuts(QAction* action, const QList<QKeySequence>& shortcuts,
                        Qt::ShortcutContext context, bool visibleInContextMenu, QWidget* widget) {
    action->setShortcuts(shortcuts);
    action->setShortcutContext(context);
    action->setShortcutVisibleInContextMenu(visibleInContextMenu);
    // A null widget leaves the action unattached, and its shortcuts then fire only where it is
    // added elsewhere.
    if (widget != nullptr) widget->addAction(action);
}

namespace {

uint32_t NodeIdFromVariant(const QVariant& value) {
    bool ok = false;
    const int id = value.toInt(&ok);
    // A missing or non-integer value gives 0, so 0 also means no node.
    return ok ? static_cast<uint32_t>(id) : 0;
}

}  // namespace

uint32_t NodeIdFromIndex(const QModelIndex& index) {
    return NodeIdFromVariant(index.data(Qt::UserRole));
}

uint32_t NodeIdFromTreeItem(const QTreeWidgetItem* item) {
    return NodeIdFromVariant(item->data(0, Qt::UserRole));
}

Eigen::Vector3f ClampScaleFactors(const Eigen::Vector3f& scale) {
    Eigen::Vector3f result = scale;
    for (int i = 0; i < 3; ++i) {
        // The negated test also catches NaN, which fails every comparison. Example: (2, 0, NaN)
        // becomes (2, 0.001, 0.001).
        if (!(result[i] >= 0.001f)) result[i] = 0.001f;
    }
    return result;
}

void UpdateGuiComponents(SceneGraph::MutableSceneGraph& edit, std::optional<uint32_t> start) {
    const uint32_t rootId = edit.RootId();
    // Starts at the given node, or at the root when none is given.
    std::vector<uint32_t> pending = {start.value_or(rootId)};
    // Pre-order, children in stored order: the stack takes them reversed.
    while (!pending.empty()) {
        const uint32_t id = pending.back();
        pending.pop_back();
        SceneGraph::Node& node = edit.EditNode(id);
        const bool isModel = node.HasComponent<Component::ModelComponent>();
        const bool isGroup = node.HasComponent<Component::GroupComponent>();
        const auto* gradient = node.GetComponent<Component::MaterialGradientComponent>();
        if (isModel || isGroup || node.HasComponent<Component::MaterialRatiosComponent>()) {
            node.SetComponent(GuiComponent{});
        }
        std::vector<uint32_t> next;
        // Only the root and groups are descended through their children; a model is entered only
        // through its gradient's stops, and every other node ends the descent.
        if (id == rootId || isGroup) {
            next = node.Children();
        } else if (isModel && gradient != nullptr) {
            next = gradient->stops;
        }
        // Pushing the children reversed puts the first child on top of the stack, so it is visited
        // next.
        pending.insert(pending.end(), next.rbegin(), next.rend());
    }
}

void SetNodeVisibility(SceneGraph::Node& node, const SceneGraph::ImmutableSceneGraph& snapshot,
                       SceneGraph::MutableSceneGraph& edit, bool visible) {
    // A node without GUI state counts as not frozen.
    if (const auto* state = node.GetComponent<GuiComponent>(); state != nullptr && state->frozen)
        return;
    // The refreshes below run after the flag changes, so they see the new visibility.
    node.EditComponent<Component::VisibilityComponent>().visible = visible;
    Component::RecomputeAssemblyBoundingBox(node, snapshot, edit);
    Component::InvalidateSubtreeVoxelGrids(node, snapshot, edit);
    const SceneGraph::Node* object = Component::FindTopmostModelOrAssembly(&node, snapshot);
    // A node outside any model or assembly has no in-tray state to refresh.
    if (object == nullptr) return;
    ControllerSingleton.ActivePrinterProfile().Tray().UpdateIsInTrayBounds(object->Id(), snapshot,
                                                                           edit);
}

void UpdateTrayPlacement(SceneGraph::Node& node, const SceneGraph::ImmutableSceneGraph& snapshot,
                         SceneGraph::MutableSceneGraph& edit) {
    const SceneGraph::Node* topmost = Component::FindTopmostModelOrAssembly(&node, snapshot);
    // The node itself may be new in this edit (not in the snapshot yet).
    const uint32_t id = topmost != nullptr                   ? topmost->Id()
                        : Component::IsModelOrAssembly(node) ? node.Id()
                                                             : 0;
    // 0 means no object: a node that is neither inside a model or assembly nor one itself changes
    // nothing.
    if (id == 0) return;
    SceneGraph::Node& object = edit.EditNode(id);
    const auto* bbox = object.GetComponent<Component::BBoxComponent>();
    if (bbox == nullptr) return;
    const Printer::Tray& tray = ControllerSingleton.ActivePrinterProfile().Tray();
    // Only a minimum below z = 0 triggers the lift; an object above the floor stays where it is.
    if (bbox->box.min.z() < 0.0f) tray.FitVertically(object, snapshot, edit);
    // The in-tray state is refreshed in either case, after any lift, so it reflects the final
    // position.
    tray.UpdateIsInTrayBounds(id, snapshot, edit);
}

namespace {

// The node ids of the scene explorer's top-level items, in tree order; nothing when the explorer
// has not been built.
std::optional<std::vector<uint32_t>> SceneExplorerTopLevelIds() {
    if (ApplicationWindowInstance == nullptr) return std::nullopt;
    // The explorer is found by its object name; under another name the function falls back to the
    // scene graph's root.
    const auto* tree = ApplicationWindowInstance->findChild<QTreeWidget*>(
        QStringLiteral("SceneExplorerTreeWidget"));
    if (tree == nullptr) return std::nullopt;
    std::vector<uint32_t> ids;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        ids.push_back(NodeIdFromTreeItem(tree->topLevelItem(i)));
    return ids;
}

}  // namespace

Base::BoundingBox<float, 3> PrintableObjectsBoundingBox(
    const SceneGraph::ImmutableSceneGraph& snapshot) {
    std::vector<uint32_t> ids;
    // The explorer's items decide which objects and what order, so the box covers what the
    // explorer lists.
    if (std::optional<std::vector<uint32_t>> explorer = SceneExplorerTopLevelIds()) {
        ids = std::move(*explorer);
    } else if (const SceneGraph::Node* root = snapshot.NodeById(snapshot.RootId())) {
        ids = root->Children();
    }
    Base::BoundingBox<float, 3> box;
    for (uint32_t id : ids) {
        const SceneGraph::Node* node = snapshot.NodeById(id);
        // Missing nodes, nodes that are not printable and nodes without a box are skipped; with
        // none left the box stays default-constructed.
        if (node == nullptr || !Component::IsPrintable(*node)) continue;
        if (const auto* bbox = node->GetComponent<Component::BBoxComponent>())
            box.Extend(bbox->box);
    }
    return box;
}

Core::TrackballCamera DefaultTrayCamera() {
    const Base::BoundingBox<float, 3>& volume =
        ControllerSingleton.ActivePrinterProfile().Tray().BuildVolume();
    // Example: a 200 by 100 volume starting at the origin gives smaller = 100, the eye at (-60,
    // -30, 50) and the target at (100, 50, 0).
    const float dx = volume.max.x() - volume.min.x();
    const float dy = volume.max.y() - volume.min.y();
    const float smaller = dy < dx ? dy : dx;
    const Eigen::Vector3f eye(volume.min.x() - 0.3f * dx, volume.min.y() - 0.3f * dy,
                              volume.min.z() + 0.5f * smaller);
    const Eigen::Vector3f target(volume.min.x() + 0.5f * dx, volume.min.y() + 0.5f * dy,
                                 volume.min.z());
    return Core::TrackballCamera(eye, target);
}

SceneGraph::MasterSceneGraph& Master() { return ControllerSingleton.SceneGraph(); }

void ShowStatus(const QString& text) {
    // While no window is set the text is dropped.
    if (ApplicationWindowInstance != nullptr)
        ApplicationWindowInstance->statusBar()->showMessage(text);
}

void Log(Base::Logger::Severity severity, std::string message) {
    BaseLogger.Log(severity, std::move(message), "", 0);
}

QString MakeUniqueProfileName(const QString& name, bool ignoreActive) {
    Controller::Controller& controller = ControllerSingleton;
    // One local list of profiles, so every candidate is checked against the same set.
    const auto profiles = controller.GetPrinterProfiles();
    const std::string activeUuid = controller.ActivePrinterProfile().UUID();
    const QString base = name.trimmed();
    // n profiles can hold at most n of the n + 1 distinct candidates, so one of them is free.
    // Example: with profiles "A" and "A 2", the name " A " gives "A 3".
    for (std::size_t i = 1; i <= profiles.size() + 1; ++i) {
        const QString candidate = i == 1 ? base : base + QStringLiteral(" %1").arg(i);
        // Names are compared as exact, case-sensitive UTF-8 strings.
        const std::string text = candidate.toStdString();
        bool taken = false;
        for (const Printer::Profile& profile : profiles) {
            // With ignoreActive the active profile's own name does not count, so a rename can keep
            // that name.
            if (ignoreActive && profile.UUID() == activeUuid) continue;
            if (profile.Name() == text) {
                taken = true;
                break;
            }
        }
        if (!taken) return candidate;
    }
    return base;
}

bool CheckPreviewRenderable(bool showMessage) {
    // One snapshot is read, so the check sees a single state of the scene.
    const SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
    QStringList names;
    for (const SceneGraph::Node* object : Component::CollectPrintableTopLevelObjects(snapshot)) {
        // Only objects for which IsModel holds must have material ratios; other printable objects
        // pass.
        if (Component::IsModel(*object) && !Component::HasMaterialRatios(*object, snapshot)) {
            // Names are shortened like any text from a file before they go into the message.
            names.append(ShownText(Component::ShownName(*object)));
        }
    }
    if (names.isEmpty()) return true;
    if (showMessage) {
        QString text = QObject::tr(
            "The following models can not be rendered because they don't have assigned material "
            "ratios:<br>");
        text += QStringLiteral(
            "<ul style=\"margin-left:10px; margin-top:0; margin-bottom:0; -qt-list-indent: 0;\">");
        for (const QString& modelName : names) {
            // Break opportunities go in before escaping, so a long name can wrap inside the box,
            // and escaping keeps its characters from being read as HTML.
            text += QStringLiteral("<li>") + InsertBreakOpportunities(modelName).toHtmlEscaped() +
                    QStringLiteral("</li>");
        }
        text += QStringLiteral("</ul>");
        ShowErrorMessage(ApplicationWindowInstance, QObject::tr("Preview rendering error"), text,
                         QString());
    }
    // False whether or not the box was shown.
    return false;
}

bool AllObjectsSliced() {
    const SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
    for (const SceneGraph::Node* object : Component::CollectPrintableTopLevelObjects(snapshot)) {
        // Returns at the first object without slicing results; a scene with no printable objects
        // counts as sliced.
        if (!Component::IsVoxelized(*object)) return false;
    }
    return true;
}

}  // namespace Gui
