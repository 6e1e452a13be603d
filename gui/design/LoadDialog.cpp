/*
 * Builds the load dialog, starts its controls from the two static choices and writes them back
 * only when OK is pressed, so Cancel leaves them unchanged. With one file the behaviour group is
 * hidden and the dialog shrinks to the unit group.
 */
#include "gui/design/LoadDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "gui/design/WidgetToolTip.h"
#include "gui/kit/Globals.h"

namespace Gui {

// These are the choices before any is made: unit index 1 and separate models.
int LoadDialog::lengthUnitIndex_ = 1;
bool LoadDialog::loadAsAssembly_ = false;

// CustomizeWindowHint with only the title hint turns off the default title-bar buttons.
LoadDialog::LoadDialog(int fileCount, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("LoadDialog"));
    setWindowTitle(tr("Load configuration"));

    auto* unitBox = new QComboBox(this);
    unitBox->setObjectName(QStringLiteral("LoadDialogLengthUnitComboBox"));
    unitBox->addItems(LengthUnitNames);
    auto* unitLayout = new QVBoxLayout;
    unitLayout->setObjectName(QStringLiteral("LoadDialogLengthUnitGroupBoxLayout"));
    unitLayout->addWidget(unitBox);
    auto* unitGroup = new QGroupBox(tr("Length unit"), this);
    unitGroup->setObjectName(QStringLiteral("LoadDialogLengthUnitGroupBox"));
    unitGroup->setLayout(unitLayout);

    auto* individually = new QRadioButton(tr("Load individually"), this);
    individually->setObjectName(QStringLiteral("LoadDialogLoadAsIndividualModelsButton"));
    SetWidgetToolTip(individually, tr("Each file will be loaded as a separate model."));
    auto* assembled = new QRadioButton(tr("Assemble together"), this);
    assembled->setObjectName(QStringLiteral("LoadDialogLoadAsAssemblyButton"));
    SetWidgetToolTip(assembled,
                     tr("All files will be loaded and then assembled together based on their shared origin."));
    auto* behaviourLayout = new QVBoxLayout;
    behaviourLayout->setObjectName(QStringLiteral("LoadDialogLoadAsGroupBoxLayout"));
    behaviourLayout->addWidget(individually);
    behaviourLayout->addWidget(assembled);
    auto* behaviourGroup = new QGroupBox(tr("Loading behaviour"), this);
    behaviourGroup->setObjectName(QStringLiteral("LoadDialogLoadAsGroupBox"));
    behaviourGroup->setLayout(behaviourLayout);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* groupLayout = new QHBoxLayout;
    groupLayout->setObjectName(QStringLiteral("LoadDialogGroupLayout"));
    groupLayout->addWidget(behaviourGroup);
    groupLayout->addWidget(unitGroup);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("LoadDialogLayout"));
    // The fixed-size constraint holds the dialog at its layout's size hint, so hiding the
    // behaviour group shrinks it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addLayout(groupLayout);
    layout->addWidget(buttons);

    // OK starts with focus, so Enter accepts the shown choices.
    buttons->button(QDialogButtonBox::Ok)->setFocus(Qt::OtherFocusReason);
    // An index outside the list (only an edited settings file holds one) counts as "mm".
    if (lengthUnitIndex_ < 0 || lengthUnitIndex_ >= LengthUnitNames.size()) lengthUnitIndex_ = 1;
    unitBox->setCurrentIndex(lengthUnitIndex_);
    individually->setChecked(!loadAsAssembly_);
    assembled->setChecked(loadAsAssembly_);
    // The stored choices change only here. Accepting a single-file load stores false for assembly,
    // because that case checks Load individually.
    connect(buttons, &QDialogButtonBox::accepted, this, [this, unitBox, assembled] {
        lengthUnitIndex_ = unitBox->currentIndex();
        loadAsAssembly_ = assembled->isChecked();
        QDialog::accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    if (fileCount == 1) {
        individually->setChecked(true);
        behaviourGroup->hide();
    } else {
        // Adds 24 pixels between the behaviour and unit groups when both are shown.
        groupLayout->insertSpacing(1, 24);
    }
    adjustSize();
}

LoadDialog::~LoadDialog() = default;

int LoadDialog::exec() {
    // Brings the parent window to the front before the modal loop starts.
    if (QWidget* parent = parentWidget()) parent->activateWindow();
    return QDialog::exec();
}

}  // namespace Gui
