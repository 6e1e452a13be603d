// The "Materials configuration" dialog: one row per printing material of the active printer
// profile (manufacturer, name, display name, display colour), with rows to add and delete, load
// from and save to materials configuration files, and Confirm, which replaces the profile's
// materials. A file's elephant-foot settings stay with the dialog until Confirm, so Cancel
// changes nothing. Opened locked (look and save only) while imported models are in the scene or
// background jobs run.
#pragma once

#include <QDialog>
#include <QVector>
#include <optional>

#include "gui/kit/InterfaceUiClass.h"
#include "materials/Material.h"

class QCheckBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace Gui {

class SelectAllLineEdit;
class SelectColorPushButton;
class SpectrumActionButton;

// Opens the dialog over the main window, modally; on Confirm drops every voxel grid of the scene.
void OpenMaterialsConfiguration();

// The seven widgets of one material, lent to the dialog's grid; never shown itself.
class MaterialMixtureConfigRow : public QWidget {
    Q_OBJECT

public:
    MaterialMixtureConfigRow(int number, const Materials::Material& material);
    ~MaterialMixtureConfigRow() override;

    Materials::Material ToMaterial() const;
    // The display name the row yields, lower-cased: what names are compared by.
    QString FriendlyNameKey() const;
    void SetNumber(int number);
    QList<QWidget*> Widgets() const;
    // Takes the widgets back from the dialog.
    void Reclaim();
    void SetEditable(bool enable);

    QLabel* idLabel;
    SelectColorPushButton* colorButton;
    SelectAllLineEdit* manufacturerEdit;
    SelectAllLineEdit* nameEdit;
    SelectAllLineEdit* friendlyNameEdit;
    QCheckBox* supportCheckBox;
    SpectrumActionButton* deleteButton;

private:
    // Whether a field shows the material's text cut: then the row yields the whole text, kept
    // here, until the user edits the field.
    bool manufacturerShownCut = false;
    bool nameShownCut = false;
    bool friendlyNameShownCut = false;
    Materials::Material wholeTexts;
    QString wholeFriendlyNameKey;
};

class MaterialMixtureConfig : public QDialog, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit MaterialMixtureConfig(QWidget* parent);
    ~MaterialMixtureConfig() override;

    void ConnectSignals() override;
    void SetTexts() override;

    void setModifiable(bool enable);
    bool IsModifiable() const { return modifiable; }
    void setMaterials(const Materials::MaterialConfig& config);
    void addMaterialRow(const Materials::Material& material);
    void addNewMaterial();
    Materials::MaterialList materials() const;
    const QVector<MaterialMixtureConfigRow*>& Rows() const { return rows; }

    // With a dialog for the file; the path forms do the work.
    void loadFromFile();
    void loadFromFile(const QString& path);
    void saveToFile();
    void saveToFile(const QString& chosenPath);

    // Confirm stored the rows in the profile (a list the profile refuses is not stored).
    bool ProfileStored() const { return profileStored; }

    SpectrumActionButton* AddButton() const { return addButton; }
    SpectrumActionButton* LoadButton() const { return loadButton; }
    SpectrumActionButton* SaveButton() const { return saveButton; }
    QPushButton* CancelButton() const { return cancelButton; }
    QPushButton* ConfirmButton() const { return confirmButton; }

public slots:
    void onMaterialDeleteButtonClicked(MaterialMixtureConfigRow* rowWidget);
    void setMaterialAddButtonState();
    void setConfirmButtonState();
    void onConfirm();

private slots:
    // When all jobs have ended the lock follows the imported models alone.
    void onAllJobsEnded();

private:
    void layRow(MaterialMixtureConfigRow* row, int gridRow);
    void takeRow(MaterialMixtureConfigRow* row);

    QVBoxLayout* contentLayout;
    QLabel* idHeader;
    QLabel* manufacturerHeader;
    QLabel* nameHeader;
    QLabel* displayNameHeader;
    QLabel* supportHeader;
    QGridLayout* rowLayout;
    QHBoxLayout* loadSaveLayout;
    SpectrumActionButton* loadButton;
    SpectrumActionButton* saveButton;
    QHBoxLayout* buttonsLayout;
    SpectrumActionButton* addButton;
    QPushButton* cancelButton;
    QPushButton* confirmButton;
    QVector<MaterialMixtureConfigRow*> rows;

    bool modifiable = true;
    bool profileStored = false;
    // The elephant-foot settings of a loaded file, applied on Confirm.
    std::optional<Materials::ElephantFootSettings> pendingElephantFoot;
};

}  // namespace Gui
