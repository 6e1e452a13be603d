// The print workspace: a picture of the printer model, a header with the active profile's name
// and description, the profile selector and the profile settings in a scroll area; the two print
// actions (a print file, or the current tray exported first) with their enable rules; and the
// tab's progress-tracker tool bar. The print buttons are hidden and the network widget is shown
// nowhere, so the actions stay disabled in this version.
#pragma once

#include <QMainWindow>
#include <QObject>
#include <QString>

#include "gui/kit/InterfaceUiClass.h"

class QAction;
class QLabel;

namespace Gui {

class PrinterProfileSelector;
class PrinterProfileSettings;
class QuanticaPrinterWidget;
class SpectrumActionButton;
class ToolBarProgressTracker;

class PrintActions : public QObject, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit PrintActions(QObject* parent);
    ~PrintActions() override;

    void ConnectSignals() override;
    void SetTexts() override;

    QAction* PrintFromFileAction() const { return printFromFileAction; }
    QAction* PrintCurrentTrayAction() const { return printCurrentTrayAction; }

public slots:
    void PrintFromFile();
    // With a chosen file: the upload job of the file, tracked like every job.
    void PrintFile(const QString& path);
    void UpdateAvailability();

private:
    QAction* printFromFileAction;
    QAction* printCurrentTrayAction;
    QString lastDirectory;
};

class PrintToolBars : public QObject, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit PrintToolBars(QObject* parent);
    ~PrintToolBars() override;

private:
    ToolBarProgressTracker* progressTracker;
};

class PrintTab : public QMainWindow, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit PrintTab(QWidget* parent = nullptr);
    ~PrintTab() override;

    void ConnectSignals() override;
    void SetTexts() override;
    void SaveUiState(QSettings& settings) override;
    void RestoreUiState(QSettings& settings) override;

    PrintActions* Actions() const { return printActions; }
    PrinterProfileSelector* ProfileSelector() const { return profileSelector; }
    PrinterProfileSettings* ProfileSettings() const { return profileSettings; }
    // The network link, owned by the profile settings.
    QuanticaPrinterWidget* PrinterWidget() const;
    QLabel* PrinterPicture() const { return printerPicture; }
    QLabel* HeaderText() const { return headerText; }
    SpectrumActionButton* PrintFromFileButton() const { return printFromFileButton; }
    SpectrumActionButton* PrintButton() const { return printButton; }

public slots:
    void updatePrinterProfileOptionsAvailability();

private:
    PrintActions* printActions;
    PrintToolBars* printToolBars;
    QLabel* printerPicture;
    QLabel* headerText;
    SpectrumActionButton* printFromFileButton;
    SpectrumActionButton* printButton;
    PrinterProfileSelector* profileSelector;
    PrinterProfileSettings* profileSettings;
};

// The print workspace of the window; null while none exists.
extern PrintTab* PrintTabInstance;

}  // namespace Gui
