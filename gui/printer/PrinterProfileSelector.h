// The active printer profile, chosen in one combo box that lists the profiles, a separator and
// the templates (choosing a template creates a profile from it); also the profile-list operations
// of the settings panel's buttons: duplicate, save as template, delete. Disabled while the
// profile is locked, with a frozen-state icon that says why.
#pragma once

#include <QWidget>

#include "gui/kit/InterfaceUiClass.h"

class QComboBox;
class QGridLayout;
class QLabel;

namespace Gui {

class PrinterProfileSelector : public QWidget, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit PrinterProfileSelector(QWidget* parent = nullptr);
    ~PrinterProfileSelector() override;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void ConnectSignals() override;
    void SetTexts() override;

    QComboBox* ComboBox() const { return comboBox; }
    QLabel* FrozenIcon() const { return frozenIcon; }
    int ProfileCount() const { return profileCount; }

signals:
    void ActiveProfileChanged();
    void ProfileListUpdated();

public slots:
    void UpdateProfileList();
    void DuplicateProfile();
    void SaveProfileAsTemplate();
    void DeleteProfile();
    void ProfileIndexChanged(int index);

protected:
    void changeEvent(QEvent* event) override;

private:
    std::string createProfileFromTemplate(const QString& templateUuid);

    QGridLayout* layout;
    QLabel* titleLabel;
    QLabel* frozenIcon;
    QComboBox* comboBox;
    int profileCount = 1;
};

}  // namespace Gui
