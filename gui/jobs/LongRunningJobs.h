// The launchers of every long operation a workspace starts: each builds the operation's card
// (whose constructor asks the controller for the job), registers it with the progress tracker and
// attaches the end report (a status-bar line; for a failure also the error box). The caller
// connects its own handlers to the card's JobFinished and then calls Start. A launcher returns
// null when the card could not be built (the error box has said why); nothing was started then.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace Gui {

class TrackingWidget;

class LongRunningJobs : public QObject {
    Q_OBJECT

public:
    static TrackingWidget* ExportSlices(const QString& path);
    // One GCVF slice stack, given by its "ConfigFile.xml".
    static TrackingWidget* ImportSlices(const QString& configFile);
    static TrackingWidget* LoadModels(const QString& file, int lengthUnit);
    static TrackingWidget* LoadAssembly(const QStringList& files, int lengthUnit);
    static TrackingWidget* SaveProject(const QString& file);
    static TrackingWidget* Slice();
    static TrackingWidget* UploadSlices(const QString& file);
    static TrackingWidget* RenderPreview();
    // No optimization operation exists: nothing is created.
    static TrackingWidget* Optimize(unsigned nodeId);
};

}  // namespace Gui
