// The cards of the operations that differ only in their job, texts and end handling: importing a
// GCVF slice stack, loading one model, loading models as one assembly, saving the project, slicing
// the tray, uploading a print file to the networked printer; and the export card, which renders
// the slice set's thumbnails before its job exists.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <set>

#include "base/LengthUnits.h"
#include "controller/Controller.h"
#include "gui/jobs/TrackingWidget.h"

namespace Gui {

// The three cards below hand their output record to the job, whose worker writes the new node's
// id into it: destroying such a card cancels a job that still runs and waits for it first.

// Imports the slice stack whose "ConfigFile.xml" is given.
class TrackingWidgetImporting : public TrackingWidget {
    Q_OBJECT

public:
    explicit TrackingWidgetImporting(const QString& configFile);
    ~TrackingWidgetImporting() override;

private slots:
    void onImportingFinished();

private:
    Controller::ImportSlicesOutput output;
};

class TrackingWidgetLoading : public TrackingWidget {
    Q_OBJECT

public:
    TrackingWidgetLoading(const QString& path, Base::LengthUnitType unit);
    ~TrackingWidgetLoading() override;

private slots:
    void onLoadingFinished();

private:
    Controller::LoadModelOutput output;
};

class TrackingWidgetLoadingAssembly : public TrackingWidget {
    Q_OBJECT

public:
    TrackingWidgetLoadingAssembly(const QStringList& paths, Base::LengthUnitType unit);
    ~TrackingWidgetLoadingAssembly() override;

private slots:
    void onAssemblyLoadingFinished();

private:
    Controller::LoadAssemblyOutput output;
};

class TrackingWidgetSaveProject : public TrackingWidget {
    Q_OBJECT

public:
    explicit TrackingWidgetSaveProject(const QString& path);

private slots:
    void onJobFinished();

private:
    SpectrumActionButton* openFolderButton = nullptr;
    QString projectPath;
};

class TrackingWidgetSlice : public TrackingWidget {
    Q_OBJECT

public:
    TrackingWidgetSlice();
};

// Uploads through the printer link; throws std::runtime_error when no printer link exists.
class TrackingWidgetUploadSlices : public TrackingWidget {
    Q_OBJECT

public:
    explicit TrackingWidgetUploadSlices(const QString& path);
};

class TrackingWidgetExportSlices : public TrackingWidget {
    Q_OBJECT

public:
    // Renders the thumbnails (renderer errors leave as exceptions) and creates the job.
    explicit TrackingWidgetExportSlices(const QString& outputPath);

    static void RenderPrusaThumbnails(Controller::ExportSlicesSettings& settings);
    static void RenderQuanticaThumbnails(Controller::ExportSlicesSettings& settings);

private slots:
    void onJobFinished();

private:
    SpectrumActionButton* openFolderButton = nullptr;
    QString outputPath;
};

}  // namespace Gui
