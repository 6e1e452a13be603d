/*
 * Keeps one combo box in step with the controller's printer profiles and templates.
 * UpdateProfileList rebuilds it with the profiles sorted by name, then a separator at index
 * profileCount, then the sorted templates, and each item carries its UUID as data. Picking a
 * profile makes it active. Picking a template first adds a new profile copied from it and makes
 * that one active. Duplicate, save as template and delete change the controller's lists and then
 * rebuild the combo. The event filter stops keyboard and wheel stepping at the last profile, so
 * they never reach the templates.
 */
#include "gui/printer/PrinterProfileSelector.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QUuid>
#include <QWheelEvent>
#include <algorithm>

#include "base/BoundingBox.h"
#include "controller/Controller.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/Icons.h"
#include "gui/kit/WidgetKit.h"
#include "gui/printer/WorkspaceLinks.h"
#include "printer/Profile.h"

namespace Gui {

namespace {

// Each new profile or template gets one of these, written as text without braces.
std::string NewUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

// Stable sort, so entries with equal names keep the order the controller returned them in.
template <typename T>
void SortByName(std::vector<std::reference_wrapper<const T>>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const T& a, const T& b) { return a.Name() < b.Name(); });
}

}  // namespace

PrinterProfileSelector::PrinterProfileSelector(QWidget* parent)
    : QWidget(parent),
      layout(new QGridLayout(this)),
      titleLabel(new QLabel(this)),
      frozenIcon(new QLabel(this)),
      comboBox(CreateComboBox(this)) {
    setObjectName(QStringLiteral("PrinterProfileSelector"));
    frozenIcon->setPixmap(GetIcon(QStringLiteral("stateFrozen")).pixmap(16, 16, QIcon::Normal, QIcon::Off));
    // Shown only while the selector is disabled; changeEvent toggles it.
    frozenIcon->hide();
    auto* titleLine = new QHBoxLayout;
    titleLine->addWidget(titleLabel);
    titleLine->addWidget(frozenIcon);
    layout->addLayout(titleLine, 0, 0, Qt::AlignLeft);
    layout->addWidget(comboBox, 1, 0);
    // Lets eventFilter intercept key and wheel events before the combo acts on them.
    comboBox->installEventFilter(this);
    // This first fill runs before ConnectSignals, so no choice reaches the controller yet.
    UpdateProfileList();
}

PrinterProfileSelector::~PrinterProfileSelector() = default;

void PrinterProfileSelector::ConnectSignals() {
    connect(comboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &PrinterProfileSelector::ProfileIndexChanged);
}

void PrinterProfileSelector::SetTexts() {
    titleLabel->setText(tr("Active printer profile"));
    const QString tip = tr("There is either an <b>imported model</b> in the scene (tied to the "
                           "current profile's configuration), or a background task is running.");
    frozenIcon->setToolTip(WrapToolTipText(tip, ToolTipNeedsJustifying(frozenIcon, tip)));
    // changeEvent copies the tooltip only when the enabled state flips, so retranslating while
    // disabled must copy the new text here.
    if (!isEnabled()) comboBox->setToolTip(frozenIcon->toolTip());
}

void PrinterProfileSelector::UpdateProfileList() {
    // Without a running controller the combo keeps whatever it showed before.
    if (!WorkspaceLinks::ControllerRunning()) return;
    auto profiles = ControllerSingleton.GetPrinterProfiles();
    auto templates = ControllerSingleton.GetPrinterProfileTemplates();
    const std::string activeUuid = ControllerSingleton.ActivePrinterProfile().UUID();
    SortByName(profiles);
    SortByName(templates);

    // Blocked so that clearing and refilling do not fire ProfileIndexChanged, which would switch
    // the active profile or create one from a template.
    const QSignalBlocker blocker(comboBox);
    comboBox->clear();
    // Stays 0, the first sorted profile, if the active UUID is not among the profiles.
    int current = 0;
    for (const Printer::Profile& profile : profiles) {
        // The count before addItem is the index the new item gets; an active profile sorted second
        // gives current 1.
        if (profile.UUID() == activeUuid) current = comboBox->count();
        comboBox->addItem(ShownText(profile.Name()), QString::fromStdString(profile.UUID()));
    }
    profileCount = comboBox->count();
    // With three profiles, they take indices 0 to 2, the separator takes 3 and the templates start
    // at 4; ProfileIndexChanged and eventFilter rely on this split.
    comboBox->insertSeparator(profileCount);
    const QIcon& templateIcon = GetIcon(QStringLiteral("templatePrinterComboBox"));
    for (const Printer::ProfileTemplate& profileTemplate : templates) {
        comboBox->addItem(templateIcon, ShownText(profileTemplate.Name()),
                          QString::fromStdString(profileTemplate.UUID()));
    }
    comboBox->setCurrentIndex(current);
    emit ProfileListUpdated();
}

void PrinterProfileSelector::ProfileIndexChanged(int index) {
    const QString uuid = comboBox->currentData().toString();
    // Indices below profileCount are profiles and higher ones are templates; the separator item
    // cannot be chosen.
    if (index < profileCount) {
        ControllerSingleton.SelectActivePrinterProfile(uuid.toStdString());
    } else {
        ControllerSingleton.SelectActivePrinterProfile(createProfileFromTemplate(uuid));
        // Rebuilt so the new profile appears among the profiles and the combo moves from the
        // template to it.
        UpdateProfileList();
    }
    emit ActiveProfileChanged();
}

std::string PrinterProfileSelector::createProfileFromTemplate(const QString& templateUuid) {
    const Printer::ProfileTemplate* source =
        ControllerSingleton.GetPrinterProfileTemplateByUUID(templateUuid.toStdString());
    // An unknown template UUID gives an empty string and adds nothing.
    if (source == nullptr) return {};
    Printer::Profile profile(*source);
    profile.SetUUID(NewUuid());
    profile.SetDescription("Printer profile based on template \"" + source->Name() + "\"");
    profile.SetName(MakeUniqueProfileName(QString::fromStdString(source->Name()), false).toStdString());
    // Read before the move hands the profile to the controller.
    const std::string uuid = profile.UUID();
    ControllerSingleton.AddPrinterProfile(std::move(profile));
    return uuid;
}

void PrinterProfileSelector::DuplicateProfile() {
    // The copy differs from the active profile only in its UUID and its name, which is made
    // unique; it then becomes active.
    Printer::Profile copy(ControllerSingleton.ActivePrinterProfile());
    copy.SetUUID(NewUuid());
    copy.SetName(MakeUniqueProfileName(QString::fromStdString(copy.Name()), false).toStdString());
    const std::string uuid = copy.UUID();
    ControllerSingleton.AddPrinterProfile(std::move(copy));
    ControllerSingleton.SelectActivePrinterProfile(uuid);
    UpdateProfileList();
    emit ActiveProfileChanged();
}

void PrinterProfileSelector::SaveProfileAsTemplate() {
    // The template starts from a default bounding box, and then only its ProfileData base is
    // overwritten with the active profile's.
    Printer::ProfileTemplate profileTemplate{Base::BoundingBox<float, 3>()};
    static_cast<Printer::ProfileData&>(profileTemplate) =
        static_cast<const Printer::ProfileData&>(ControllerSingleton.ActivePrinterProfile());
    profileTemplate.SetUUID(NewUuid());
    // The copy must not carry the active profile's material subscribers.
    profileTemplate.Publisher() = Printer::MaterialConfigPublisher();
    ControllerSingleton.AddPrinterProfileTemplate(profileTemplate);
    // The active profile is unchanged, so only the list is rebuilt and no ActiveProfileChanged is
    // sent.
    UpdateProfileList();
}

void PrinterProfileSelector::DeleteProfile() {
    if (profileCount <= 0) return;
    // This picks the profile after the current one and wraps round: with three profiles, index 2
    // gives 0 and index 0 gives 1.
    const int next = (comboBox->currentIndex() + 1) % profileCount;
    const std::string nextUuid = comboBox->itemData(next).toString().toStdString();
    const std::string previousUuid = ControllerSingleton.ActivePrinterProfile().UUID();
    // Switched away first, so the profile being deleted is no longer the active one.
    ControllerSingleton.SelectActivePrinterProfile(nextUuid);
    ControllerSingleton.DeletePrinterProfile(previousUuid);
    UpdateProfileList();
    emit ActiveProfileChanged();
}

bool PrinterProfileSelector::eventFilter(QObject* watched, QEvent* event) {
    if (watched == comboBox) {
        // Computed before the key or wheel acts; with profileCount 3, the last profile is index 2.
        const bool onLastProfile = comboBox->currentIndex() == profileCount - 1;
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // End would jump to the last template, so it is sent to the last profile instead and
            // consumed.
            if (key->key() == Qt::Key_End) {
                comboBox->setCurrentIndex(profileCount - 1);
                return true;
            }
            // Stepping down from the last profile would land on a template and create a profile;
            // Alt+Down still passes through to open the popup.
            if (onLastProfile &&
                (key->key() == Qt::Key_PageDown ||
                 (key->key() == Qt::Key_Down && !(key->modifiers() & Qt::AltModifier)))) {
                return true;
            }
        } else if (event->type() == QEvent::Wheel && onLastProfile) {
            // A negative vertical delta scrolls down, toward the templates.
            if (static_cast<QWheelEvent*>(event)->angleDelta().y() < 0) return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PrinterProfileSelector::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        frozenIcon->setVisible(!isEnabled());
        comboBox->setToolTip(isEnabled() ? QString() : frozenIcon->toolTip());
    }
    QWidget::changeEvent(event);
}

}  // namespace Gui
