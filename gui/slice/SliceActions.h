// The two long-running actions of the slice workspace, "&Slice" and "&Export slices...": the
// pre-check and the slicing job, and the export chain (target, slicing first when needed, the
// export job, and for a print the upload of a temporary export). While a chain runs, every
// long-running action of the application is disabled and the items it works on are frozen.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "gui/kit/InterfaceUiClass.h"

class QAction;
class QWidget;

namespace Gui {

// Removes a print export after its upload: a file, or a folder (the SL1 writer makes folders)
// when it lies inside the "tmp" folder.
void DeleteFileAfterUpload(const QString& path);

class SliceActions : public QObject, public InterfaceUiClass {
    Q_OBJECT

public:
    // The actions are parented to the widget (the slice tab).
    explicit SliceActions(QWidget* actionParent, QObject* parent = nullptr);
    ~SliceActions() override;

    void ConnectSignals() override;
    void SetTexts() override;

    QAction* SliceAction() const { return sliceAction; }
    QAction* ExportAction() const { return exportAction; }
    QString LastExportFolder() const { return lastExportFolder; }

    // The export target for a chosen path and format: the extension added when missing, and a
    // new time-stamped name inside a chosen folder; the folder to start the next dialog in.
    struct Target {
        QString path;
        QString folder;
    };
    static Target ResolveExportTarget(const QString& chosen, unsigned format);
    // A name in "tmp" for the export of a print: local time, "__", milliseconds, ".hdf5".
    static QString TemporaryPrintTarget();
    // What keeps the export from being written at target, in plain words: the target is a file
    // or a folder that no export wrote, or its folder, or the nearest existing folder above it,
    // is a file or cannot be written to. Nothing when the export can be written.
    static std::optional<QString> ExportTargetProblem(const QString& target);

public slots:
    void onSlice();
    void onExportSlices(bool toFile);

private:
    void UpdateAvailability();
    void StartExport(const QString& target, bool toFile);
    void EndChain(bool refreshSlicingStates);

    QAction* sliceAction;
    QAction* exportAction;
    QString lastExportFolder;
};

}  // namespace Gui
