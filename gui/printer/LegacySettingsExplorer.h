// An empty page titled "Settings" that the printer profile settings keep on a page of their own,
// outside their tabs; it has no contents and keeps no state.
#pragma once

#include <QWidget>

#include "gui/kit/InterfaceUiClass.h"

class QVBoxLayout;

namespace Gui {

class LegacySettingsExplorer : public QWidget, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit LegacySettingsExplorer(QWidget* parent = nullptr);
    ~LegacySettingsExplorer() override;

    void SetTexts() override;

private:
    QVBoxLayout* contentLayout;
};

}  // namespace Gui
