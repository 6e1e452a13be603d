/*
 * A placeholder settings page: the constructor gives it an empty vertical layout, and SetTexts
 * only sets the translated window title.
 */
#include "gui/printer/LegacySettingsExplorer.h"

#include <QVBoxLayout>

namespace Gui {

LegacySettingsExplorer::LegacySettingsExplorer(QWidget* parent)
    : QWidget(parent), contentLayout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("LegacySettingsExplorer"));
    contentLayout->setObjectName(QStringLiteral("LegacySettingsExplorerContentLayout"));
}

LegacySettingsExplorer::~LegacySettingsExplorer() = default;

void LegacySettingsExplorer::SetTexts() { setWindowTitle(tr("Settings")); }

}  // namespace Gui
