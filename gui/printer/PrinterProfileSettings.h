// The active printer profile's settings in three tabs: "Printer profile" (name, location,
// description and the Duplicate, Save as template and Delete buttons), "Printer parameters" (the
// Prusa print mode and the voxel size as dots per inch) and "Printer materials", a tab that only
// opens the materials dialog. Every edit goes into the active profile at once. The panel also
// owns the printer network widget, which it shows nowhere.
#pragma once

#include <QWidget>

#include "gui/kit/InterfaceUiClass.h"
#include "gui/kit/WidgetKit.h"

class QAction;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QTabWidget;

namespace Gui {

class LegacySettingsExplorer;
class QuanticaPrinterWidget;
class SelectAllLineEdit;
class SpectrumActionButton;
class SpectrumFieldLabelRequired;

// A profile name: not blank, no blanks around it, at most 100 characters, no other profile's.
class ProfileNameValidator : public SpectrumValidator {
    Q_OBJECT

public:
    using SpectrumValidator::SpectrumValidator;
    void fixup(QString& input) const override;
    State validateImpl(QString& input, int& pos) const override;
};

class PrinterProfileSettings : public QWidget, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit PrinterProfileSettings(QWidget* parent = nullptr);
    ~PrinterProfileSettings() override;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void ConnectSignals() override;
    void SetTexts() override;

    QuanticaPrinterWidget* PrinterWidget() const { return printerWidget; }
    QTabWidget* TabWidget() const { return tabWidget; }
    SelectAllLineEdit* NameEdit() const { return nameEdit; }
    SelectAllLineEdit* LocationEdit() const { return locationEdit; }
    QPlainTextEdit* DescriptionEdit() const { return descriptionEdit; }
    QComboBox* PrintModeCombo() const { return printModeCombo; }
    QLabel* PrintModeLabel() const { return printModeLabel; }
    QDoubleSpinBox* DpiField(int axis) const { return dpiFields[axis]; }
    QAction* DuplicateAction() const { return duplicateAction; }
    QAction* SaveAsTemplateAction() const { return saveAsTemplateAction; }
    QAction* DeleteAction() const { return deleteAction; }
    SpectrumActionButton* DuplicateButton() const { return duplicateButton; }
    SpectrumActionButton* SaveAsTemplateButton() const { return saveAsTemplateButton; }
    SpectrumActionButton* DeleteButton() const { return deleteButton; }

signals:
    void ActiveProfileChanged();
    void ActiveProfileMetaDataChanged();
    void ActiveProfileVoxelSizeChanged();

public slots:
    void ReloadActiveProfile();
    void UpdateDeleteButtonState();
    void EnablePrinterParametersModification(bool enable);
    void onTabBarClicked(int index);
    void onCurrentChanged(int index);
    void onProfileMetaDataChanged();
    void onProfileNameChanged();
    void onVoxelSizeChanged();
    void onPrusaPrintModeChanged();

private:
    void connectFieldSignals();
    void disconnectFieldSignals();
    void storeVoxelSizeFromFields();
    QWidget* makePage(QWidget* content);

    QGridLayout* contentLayout;
    QTabWidget* tabWidget;
    QWidget* profilePage;
    QWidget* parametersPage;
    QWidget* materialsPage;
    SpectrumFieldLabelRequired* nameLabel;
    SelectAllLineEdit* nameEdit;
    QLabel* nameHelp;
    QLabel* locationLabel;
    SelectAllLineEdit* locationEdit;
    QLabel* locationHelp;
    QLabel* descriptionLabel;
    QPlainTextEdit* descriptionEdit;
    SpectrumActionButton* duplicateButton;
    QAction* duplicateAction;
    SpectrumActionButton* saveAsTemplateButton;
    QAction* saveAsTemplateAction;
    SpectrumActionButton* deleteButton;
    QAction* deleteAction;
    QuanticaPrinterWidget* printerWidget;
    QWidget* settingsPage;
    LegacySettingsExplorer* legacySettings;
    QLabel* printModeLabel;
    QComboBox* printModeCombo;
    QLabel* dpiLabel;
    QDoubleSpinBox* dpiFields[3];
    int lastTab = 0;
    // Whether the field shows the profile's text cut (ShownText): then it is written back only
    // once the user has edited it.
    bool nameShownCut = false;
    bool locationShownCut = false;
    bool descriptionShownCut = false;
    QList<QMetaObject::Connection> fieldConnections;
};

}  // namespace Gui
