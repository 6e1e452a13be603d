/*
 * Each public launcher hands Launch a lambda that constructs one kind of tracking card, plus that
 * kind's table of report texts. Launch builds the card, catches a std::exception thrown by its
 * constructor, registers the card with TrackJob and can run a per-kind hook that may store one
 * extra connection. It then attaches a single JobFinished handler that drops that connection and
 * reports the card's final status. Report texts stay untranslated C strings until a report is
 * shown, when Text passes them through LongRunningJobs::tr.
 */
#include "gui/jobs/LongRunningJobs.h"

#include <QStatusBar>
#include <exception>
#include <functional>

#include "gui/jobs/SettingsManager.h"
#include "gui/jobs/TrackingWidgetKinds.h"
#include "gui/jobs/WorkspaceHooks.h"
#include "gui/kit/ApplicationWindowBase.h"
#include "gui/kit/GuiUtilities.h"

namespace Gui {

namespace {

// The four texts of a kind's end report.
struct ReportTexts {
    const char* finished;
    const char* failed;
    const char* errorTitle;
    const char* canceled;
};

// Launch's finished handler captures the chosen table by reference, which holds only because every
// caller passes one of these namespace-scope tables, and they outlive any card.
const ReportTexts ExportTexts = {"Exporting of slices finished!", "Exporting of slices failed!",
                                 "Exporting failure", "Exporting of slices canceled!"};
const ReportTexts ImportSlicesTexts = {"Importing of slices finished!",
                                       "Importing of slices failed!", "Importing of slices failure",
                                       "Importing of slices canceled!"};
const ReportTexts LoadModelsTexts = {"Loading of models finished!", "Loading of models failed!",
                                     "Loading of models failure", "Loading of models canceled!"};
const ReportTexts LoadAssemblyTexts = {"Loading of assembly finished!", "Loading of assembly failed!",
                                       "Loading of assembly failure", "Loading of assembly canceled!"};
const ReportTexts SaveProjectTexts = {"Saving of project finished!", "Saving of project failed!",
                                      "Saving of project failure", "Saving of project canceled!"};
const ReportTexts SliceTexts = {"Slicing finished!", "Slicing failed!", "Slicing failure", "Slicing canceled!"};
const ReportTexts UploadTexts = {"Uploading of slices finished!", "Uploading of slices failed!",
                                 "Uploading failure", "Uploading of slices canceled!"};
const ReportTexts PreviewTexts = {"Preview rendering finished!", "Preview rendering failed!",
                                  "Preview rendering failure", "Preview rendering canceled!"};

// Translates in the LongRunningJobs context at the moment of use, so the tables can remain plain
// const char* constants.
QString Text(const char* text) { return LongRunningJobs::tr(text); }

// Puts the failed text on the status bar, then opens the error box with errorTitle as its title,
// the failed text as its text and the message as detail.
void ShowFailure(const ReportTexts& texts, const QString& message) {
    ShowStatus(Text(texts.failed));
    ShowErrorMessage(ApplicationWindowInstance, Text(texts.errorTitle), Text(texts.failed), message);
}

// Runs once the job has ended and maps its final status to a text: Completed, Failed and Canceled
// each get their own, and any other status shows nothing at all.
void Report(TrackingWidget* card, const ReportTexts& texts) {
    const TrackedJobState& state = card->JobState();
    switch (state.status) {
        case Base::JobStatus::Completed:
            ShowStatus(Text(texts.finished));
            break;
        case Base::JobStatus::Failed:
            ShowFailure(texts, state.failureMessage);
            break;
        case Base::JobStatus::Canceled:
            ShowStatus(Text(texts.canceled));
            break;
        default:
            break;
    }
}

// Builds the card (an exception from its constructor is reported like a failed job, and nothing
// is started), registers it and attaches the end report; before is run on the card first.
TrackingWidget* Launch(const ReportTexts& texts, const std::function<TrackingWidget*()>& make,
                       const std::function<void(TrackingWidget*, QMetaObject::Connection&)>& before = {}) {
    TrackingWidget* card = nullptr;
    try {
        // Only std::exception is caught here; anything else a constructor throws propagates to the
        // launcher's caller.
        card = make();
    } catch (const std::exception& error) {
        ShowFailure(texts, QString::fromUtf8(error.what()));
        return nullptr;
    }
    TrackJob(card);
    // A shared_ptr lets the hook and the finished lambda refer to one connection object. The hook
    // fills it, and the lambda disconnects it when the job ends, so the upload's
    // PrinterDisconnected link cannot cancel a card that has already finished. A connection the
    // hook never sets is invalid, and disconnecting it does nothing.
    auto extra = std::make_shared<QMetaObject::Connection>();
    if (before) before(card, *extra);
    // Ties the report connection to the application window when one exists, otherwise to the card,
    // so the handler is dropped with whichever object is destroyed first.
    QObject* context = ApplicationWindowInstance != nullptr ? static_cast<QObject*>(ApplicationWindowInstance)
                                                            : static_cast<QObject*>(card);
    QObject::connect(card, &TrackingWidget::JobFinished, context, [card, &texts, extra] {
        QObject::disconnect(*extra);
        Report(card, texts);
    });
    return card;
}

// Plain cast with no range check: callers must pass a valid LengthUnitType value.
Base::LengthUnitType Unit(int lengthUnit) { return static_cast<Base::LengthUnitType>(lengthUnit); }

}  // namespace

TrackingWidget* LongRunningJobs::ExportSlices(const QString& path) {
    // Capturing path by reference is fine because Launch calls make synchronously, before this
    // function returns.
    return Launch(ExportTexts, [&] { return new TrackingWidgetExportSlices(path); });
}

TrackingWidget* LongRunningJobs::ImportSlices(const QString& configFile) {
    return Launch(ImportSlicesTexts, [&] { return new TrackingWidgetImporting(configFile); });
}

TrackingWidget* LongRunningJobs::LoadModels(const QString& file, int lengthUnit) {
    return Launch(LoadModelsTexts, [&] { return new TrackingWidgetLoading(file, Unit(lengthUnit)); });
}

TrackingWidget* LongRunningJobs::LoadAssembly(const QStringList& files, int lengthUnit) {
    return Launch(LoadAssemblyTexts, [&] { return new TrackingWidgetLoadingAssembly(files, Unit(lengthUnit)); });
}

TrackingWidget* LongRunningJobs::SaveProject(const QString& file) {
    return Launch(SaveProjectTexts, [&] { return new TrackingWidgetSaveProject(file); });
}

TrackingWidget* LongRunningJobs::Slice() {
    return Launch(SliceTexts, [] { return new TrackingWidgetSlice(); });
}

TrackingWidget* LongRunningJobs::UploadSlices(const QString& file) {
    return Launch(
        UploadTexts, [&] { return new TrackingWidgetUploadSlices(file); },
        [](TrackingWidget* card, QMetaObject::Connection& disconnected) {
            // With no printer hook, no printer widget, or a widget lacking that signal, the upload
            // runs without automatic cancellation. Checking with indexOfSignal first avoids a
            // string-based connect to a signal that does not exist.
            QObject* printer = Hooks().printerWidget ? Hooks().printerWidget() : nullptr;
            if (printer == nullptr || printer->metaObject()->indexOfSignal("PrinterDisconnected()") < 0) return;
            // Losing the printer cancels the upload without asking.
            disconnected = QObject::connect(printer, SIGNAL(PrinterDisconnected()), card, SLOT(CancelAndWait()));
        });
}

TrackingWidget* LongRunningJobs::RenderPreview() {
    return Launch(PreviewTexts, []() -> TrackingWidget* {
        WorkspaceHooks& hooks = Hooks();
        // Launch reports this exception as a failed preview, and no card is created.
        if (!hooks.makePreviewCard) throw std::runtime_error("The preview workspace is not available");
        Core::TrackballCamera camera;
        QWidget* current = ApplicationTabWidgetInstance != nullptr ? ApplicationTabWidgetInstance->currentWidget()
                                                                   : nullptr;
        // Camera priority: the current tab's own view camera if the hook returns one, then the tab
        // widget's shared camera, otherwise a default-constructed TrackballCamera.
        std::optional<Core::TrackballCamera> view =
            hooks.viewCamera && current != nullptr ? hooks.viewCamera(current) : std::nullopt;
        if (view) {
            camera = *view;
        } else if (ApplicationTabWidgetInstance != nullptr) {
            camera = ApplicationTabWidgetInstance->SharedCamera();
        }
        // Missing hooks fall back to roughness 0 and rig id 0.
        const float roughness = hooks.surfaceRoughness ? hooks.surfaceRoughness() : 0.0f;
        const unsigned rig = hooks.selectedRigId ? hooks.selectedRigId() : 0u;
        return hooks.makePreviewCard(camera, roughness, rig);
    });
}

// Unlike a null from Launch, this null comes without a status line or an error box.
TrackingWidget* LongRunningJobs::Optimize(unsigned) { return nullptr; }

}  // namespace Gui
