/*
 * Edits the active printer profile's material list in a dialog. Each MaterialMixtureConfigRow owns
 * the seven widgets of one material but lends them to the dialog's grid, and takes them back with
 * Reclaim before it is removed or deleted. The dialog keeps the rows in order and renumbers and
 * re-lays them after a delete. After every change it recomputes the add and confirm buttons;
 * confirm needs unique, non-blank display names. Confirm writes the rows into the profile and
 * records whether they were stored as entered, after which OpenMaterialsConfiguration invalidates
 * all voxel grids. Loading a file replaces the rows and keeps its elephant-foot value for confirm
 * and save.
 */
#include "gui/printer/MaterialMixtureConfig.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSet>
#include <QVBoxLayout>
#include <stdexcept>

#include "base/Logger.h"
#include "base/PathManager.h"
#include "base/StringUtils.h"
#include "components/VoxelGridStatus.h"
#include "controller/Controller.h"
#include "gui/kit/ApplicationWindowBase.h"
#include "gui/kit/FileDialogs.h"
#include "gui/kit/Globals.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/Icons.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/kit/WidgetKit.h"
#include "gui/printer/WorkspaceLinks.h"
#include "materials/MaterialConfigJson.h"
#include "printer/Profile.h"
#include "scenegraph/MasterSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"

namespace Gui {

namespace {

// The add button stops at seven rows, while a loaded file may bring up to MATERIAL_LIMIT - 1
// materials.
constexpr int MAX_ADDED_ROWS = 7;
constexpr std::size_t MATERIAL_LIMIT = 255;
const char* const INVALID_NAME_STYLE =
    "padding-top: 2px;padding-bottom: 2px;border-style: solid;border-width: 1px;"
    "border-color: red;border-radius: 3px;";
// Only marked for translation here; each use passes it through tr in this context.
const char* const FILE_FILTER = QT_TRANSLATE_NOOP("Gui::MaterialMixtureConfig",
                                                  "Materials configuration file (*.json)");

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// What a field stands for: the user's text once edited, else the whole text it shows cut.
std::string FieldText(const QLineEdit* edit, bool shownCut, const std::string& whole) {
    // A field shown cut and left untouched yields the stored whole text. Once the user has edited
    // it, the field's text wins, even if the same cut text was typed back.
    if (shownCut && !edit->isModified()) return whole;
    return edit->text().toStdString();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Row

MaterialMixtureConfigRow::MaterialMixtureConfigRow(int number, const Materials::Material& material)
    : QWidget(nullptr),
      idLabel(new QLabel(QString::number(number), this)),
      colorButton(new SelectColorPushButton(this)),
      manufacturerEdit(new SelectAllLineEdit(this)),
      nameEdit(new SelectAllLineEdit(this)),
      friendlyNameEdit(new SelectAllLineEdit(this)),
      supportCheckBox(new QCheckBox(this)),
      deleteButton(MakeActionButton(QStringLiteral("MaterialMixtureConfigRowDeleteButton"),
                                    QStringLiteral("delete"), this)) {
    setObjectName(QStringLiteral("MaterialMixtureConfigRow"));
    idLabel->setObjectName(QStringLiteral("MaterialMixtureConfigRowIdLabel"));
    colorButton->setObjectName(QStringLiteral("MaterialMixtureConfigRowColorButton"));
    manufacturerEdit->setObjectName(QStringLiteral("MaterialMixtureConfigRowManufacturerEdit"));
    nameEdit->setObjectName(QStringLiteral("MaterialMixtureConfigRowNameEdit"));
    friendlyNameEdit->setObjectName(QStringLiteral("MaterialMixtureConfigRowFriendlyNameEdit"));
    deleteButton->SetQuiet(false);
    // Each component is clamped to 0..1 for display. A stored red of 1.2 therefore shows as full
    // red, and ToMaterial then returns 1.0.
    const Eigen::Vector4f& colour = material.displayColor;
    colorButton->SetColor(QColor::fromRgbF(std::clamp(colour.x(), 0.0f, 1.0f),
                                           std::clamp(colour.y(), 0.0f, 1.0f),
                                           std::clamp(colour.z(), 0.0f, 1.0f),
                                           std::clamp(colour.w(), 0.0f, 1.0f)));
    // A text too long for its field shows cut; the row yields the whole text until the user edits
    // the field.
    manufacturerShownCut = IsShownCut(material.manufacturer);
    manufacturerEdit->setText(ShownText(material.manufacturer));
    nameShownCut = IsShownCut(material.name);
    nameEdit->setText(ShownText(material.name));
    friendlyNameShownCut = IsShownCut(material.friendlyName);
    friendlyNameEdit->setText(ShownText(material.friendlyName));
    // The whole material is kept only when some field is cut; otherwise FieldText never reads
    // wholeTexts.
    if (manufacturerShownCut || nameShownCut || friendlyNameShownCut) wholeTexts = material;
    // The duplicate check must compare whole names, so the lowercase key of the uncut name is kept
    // as well.
    if (friendlyNameShownCut) wholeFriendlyNameKey = FromUtf8(material.friendlyName).toLower();
    supportCheckBox->setChecked(material.isSupport);
    supportCheckBox->setToolTip(WrapToolTipText(
        tr("Is this Material considered Support?"),
        ToolTipNeedsJustifying(supportCheckBox, tr("Is this Material considered Support?"))));
    // Hidden explicitly, so that laying it into a shown dialog does not show it.
    supportCheckBox->setHidden(true);
}

MaterialMixtureConfigRow::~MaterialMixtureConfigRow() = default;

Materials::Material MaterialMixtureConfigRow::ToMaterial() const {
    // Only the shown fields, the colour and the support flag are set; every other member of
    // Material keeps its default.
    Materials::Material material;
    material.manufacturer =
        FieldText(manufacturerEdit, manufacturerShownCut, wholeTexts.manufacturer);
    material.name = FieldText(nameEdit, nameShownCut, wholeTexts.name);
    material.friendlyName =
        FieldText(friendlyNameEdit, friendlyNameShownCut, wholeTexts.friendlyName);
    const QColor colour = colorButton->Color();
    material.displayColor = Eigen::Vector4f(static_cast<float>(colour.redF()),
                                            static_cast<float>(colour.greenF()),
                                            static_cast<float>(colour.blueF()),
                                            static_cast<float>(colour.alphaF()));
    material.isSupport = supportCheckBox->isChecked();
    return material;
}

QString MaterialMixtureConfigRow::FriendlyNameKey() const {
    // Lowercasing makes the duplicate check case-insensitive, so "Resin" and "resin" clash.
    if (friendlyNameShownCut && !friendlyNameEdit->isModified()) return wholeFriendlyNameKey;
    return friendlyNameEdit->text().toLower();
}

void MaterialMixtureConfigRow::SetNumber(int number) { idLabel->setText(QString::number(number)); }

QList<QWidget*> MaterialMixtureConfigRow::Widgets() const {
    return {idLabel, colorButton, manufacturerEdit, nameEdit, friendlyNameEdit, supportCheckBox,
            deleteButton};
}

void MaterialMixtureConfigRow::Reclaim() {
    // The widgets lent to the dialog's layout are reparented back, so they are deleted with the
    // row instead of with the dialog.
    for (QWidget* widget : Widgets()) widget->setParent(this);
}

void MaterialMixtureConfigRow::SetEditable(bool enable) {
    // The id label is left out because only the editable widgets follow modifiability.
    for (QWidget* widget : {static_cast<QWidget*>(colorButton), static_cast<QWidget*>(manufacturerEdit),
                            static_cast<QWidget*>(nameEdit), static_cast<QWidget*>(friendlyNameEdit),
                            static_cast<QWidget*>(supportCheckBox),
                            static_cast<QWidget*>(deleteButton)}) {
        widget->setEnabled(enable);
    }
}

// ---------------------------------------------------------------------------------------------
// Dialog

MaterialMixtureConfig::MaterialMixtureConfig(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint),
      contentLayout(new QVBoxLayout(this)),
      idHeader(new QLabel(this)),
      manufacturerHeader(new QLabel(this)),
      nameHeader(new QLabel(this)),
      displayNameHeader(new QLabel(this)),
      supportHeader(new QLabel(this)),
      rowLayout(new QGridLayout),
      loadSaveLayout(new QHBoxLayout),
      loadButton(new SpectrumActionButton(this)),
      saveButton(new SpectrumActionButton(this)),
      buttonsLayout(new QHBoxLayout),
      addButton(MakeActionButton(QStringLiteral("MaterialMixtureConfigAddButton"),
                                 QStringLiteral("add"), this)),
      cancelButton(new QPushButton(this)),
      confirmButton(new QPushButton(this)) {
    setObjectName(QStringLiteral("MaterialMixtureConfig"));
    // The dialog deletes itself when closed, which is why OpenMaterialsConfiguration holds it
    // through a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    contentLayout->setObjectName(QStringLiteral("MaterialMixtureConfigContentLayout"));
    idHeader->setObjectName(QStringLiteral("MaterialMixtureConfigIdLabel"));
    manufacturerHeader->setObjectName(QStringLiteral("MaterialMixtureConfigManufacturerLabel"));
    nameHeader->setObjectName(QStringLiteral("MaterialMixtureConfigNameLabel"));
    displayNameHeader->setObjectName(QStringLiteral("MaterialMixtureConfigDisplayNameLabel"));
    supportHeader->setObjectName(QStringLiteral("MaterialMixtureConfigSupportLabel"));
    // The support header, like each row's support box, stays hidden.
    supportHeader->setHidden(true);
    rowLayout->setObjectName(QStringLiteral("MaterialMixtureConfigRowLayout"));
    loadSaveLayout->setObjectName(QStringLiteral("MaterialMixtureConfigLoadSaveButtonsLayout"));
    buttonsLayout->setObjectName(QStringLiteral("MaterialMixtureConfigButtonsLayout"));
    loadButton->setObjectName(QStringLiteral("MaterialMixtureConfigLoadButton"));
    saveButton->setObjectName(QStringLiteral("MaterialMixtureConfigSaveButton"));
    cancelButton->setObjectName(QStringLiteral("MaterialMixtureConfigCancelButton"));
    confirmButton->setObjectName(QStringLiteral("MaterialMixtureConfigConfirmButton"));
    loadButton->setIcon(GetIcon(QStringLiteral("dialogImport")));
    saveButton->setIcon(GetIcon(QStringLiteral("dialogExport")));
    for (SpectrumActionButton* button : {loadButton, saveButton}) {
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    addButton->SetQuiet(false);

    // Header column 1 stays empty, above each row's colour button.
    rowLayout->addWidget(idHeader, 0, 0);
    rowLayout->addWidget(manufacturerHeader, 0, 2);
    rowLayout->addWidget(nameHeader, 0, 3);
    rowLayout->addWidget(displayNameHeader, 0, 4);
    rowLayout->addWidget(supportHeader, 0, 5);
    contentLayout->addLayout(rowLayout);
    contentLayout->addItem(new QSpacerItem(0, 8, QSizePolicy::Minimum, QSizePolicy::Expanding));
    loadSaveLayout->addWidget(loadButton);
    loadSaveLayout->addWidget(saveButton);
    contentLayout->addLayout(loadSaveLayout);
    contentLayout->addSpacing(48);
    buttonsLayout->addWidget(addButton);
    buttonsLayout->addStretch();
    buttonsLayout->addWidget(cancelButton);
    buttonsLayout->addSpacing(16);
    buttonsLayout->addWidget(confirmButton);
    contentLayout->addLayout(buttonsLayout);

    // The rows start as the profile's current materials; setModifiable later sets their
    // editability again.
    for (const Materials::Material& material :
         ControllerSingleton.ActivePrinterProfile().MaterialConfig().materials) {
        addMaterialRow(material);
    }
    setMaterialAddButtonState();
    setConfirmButtonState();
    cancelButton->setFocus();
    ConnectSignals();
    SetTexts();
}

MaterialMixtureConfig::~MaterialMixtureConfig() {
    // Rows have no Qt parent, so they are deleted here. Their widgets are reclaimed first so the
    // dialog's own destruction does not delete them a second time.
    for (MaterialMixtureConfigRow* row : rows) {
        row->Reclaim();
        delete row;
    }
}

void MaterialMixtureConfig::ConnectSignals() {
    connect(addButton, &QToolButton::clicked, this, &MaterialMixtureConfig::addNewMaterial);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirmButton, &QPushButton::clicked, this, &MaterialMixtureConfig::onConfirm);
    // saveToFile and loadFromFile are overloaded, so the versions without arguments are called
    // through lambdas.
    connect(saveButton, &QToolButton::clicked, this, [this] { saveToFile(); });
    connect(loadButton, &QToolButton::clicked, this, [this] { loadFromFile(); });
}

void MaterialMixtureConfig::SetTexts() {
    setWindowTitle(tr("Materials configuration"));
    idHeader->setText(tr("ID"));
    manufacturerHeader->setText(tr("Manufacturer"));
    nameHeader->setText(tr("Name"));
    displayNameHeader->setText(tr("Display name"));
    supportHeader->setText(tr("Support"));
    cancelButton->setText(tr("Cancel"));
    confirmButton->setText(tr("Confirm"));
    loadButton->SetText(tr("Load from file"));
    saveButton->SetText(tr("Save to file"));
}

// Save and cancel stay enabled even when nothing may be changed, so the list can still be
// exported.
void MaterialMixtureConfig::setModifiable(bool enable) {
    modifiable = enable;
    const QString tip =
        tr("Not modifiable with imported models in the scene or while executing any background "
           "task.");
    setToolTip(enable ? QString() : WrapToolTipText(tip, ToolTipNeedsJustifying(this, tip)));
    for (MaterialMixtureConfigRow* row : rows) row->SetEditable(enable);
    loadButton->setEnabled(enable);
    setMaterialAddButtonState();
    setConfirmButtonState();
    saveButton->setEnabled(true);
    cancelButton->setEnabled(true);
}

// Columns follow Widgets(): 0 id, 1 colour, 2 manufacturer, 3 name, 4 display name, 5 support, 6
// delete. Grid row 0 holds the headers, so material i goes on row i+1.
void MaterialMixtureConfig::layRow(MaterialMixtureConfigRow* row, int gridRow) {
    const QList<QWidget*> widgets = row->Widgets();
    for (int column = 0; column < widgets.size(); ++column) {
        rowLayout->addWidget(widgets[column], gridRow, column);
    }
}

// The widgets leave the grid before they are reclaimed, so the layout keeps no items for widgets
// about to be deleted.
void MaterialMixtureConfig::takeRow(MaterialMixtureConfigRow* row) {
    for (QWidget* widget : row->Widgets()) rowLayout->removeWidget(widget);
    row->Reclaim();
}

void MaterialMixtureConfig::addMaterialRow(const Materials::Material& material) {
    const int count = rows.size();
    auto* row = new MaterialMixtureConfigRow(count + 1, material);
    layRow(row, count + 1);
    // A new row takes the dialog's current modifiability.
    row->SetEditable(modifiable);
    // Every edit of a display name rechecks the names for duplicates and blanks.
    connect(row->friendlyNameEdit, &QLineEdit::textChanged, this,
            &MaterialMixtureConfig::setConfirmButtonState);
    // The row pointer is captured rather than its index, because indexes shift after a deletion.
    connect(row->deleteButton, &QToolButton::clicked, this,
            [this, row] { onMaterialDeleteButtonClicked(row); });
    rows.append(row);
    setMaterialAddButtonState();
    setConfirmButtonState();
}

void MaterialMixtureConfig::addNewMaterial() {
    Materials::Material material;
    // The default name comes from the new row's number, so the fourth row gets "Material 4". It
    // can clash with an existing name, which then disables confirm.
    material.friendlyName = tr("Material %1").arg(rows.size() + 1).toStdString();
    // One random 32-bit value gives the colour: bits 16 to 23 red, 8 to 15 green, 0 to 7 blue,
    // always opaque. For example, 0x00FF8000 gives about (1, 0.5, 0, 1).
    const quint32 rgb = QRandomGenerator::global()->generate();
    material.displayColor = Eigen::Vector4f(static_cast<float>((rgb >> 16) & 0xff) / 255.0f,
                                            static_cast<float>((rgb >> 8) & 0xff) / 255.0f,
                                            static_cast<float>(rgb & 0xff) / 255.0f, 1.0f);
    addMaterialRow(material);
}

void MaterialMixtureConfig::onMaterialDeleteButtonClicked(MaterialMixtureConfigRow* rowWidget) {
    const int index = rows.indexOf(rowWidget);
    if (index < 0) return;
    takeRow(rowWidget);
    // Deleted later, since this runs from the row's own delete button's clicked signal.
    rowWidget->deleteLater();
    rows.remove(index);
    // Every row after the removed one moves up one number and one grid row; deleting 2 of 4
    // renumbers 3 and 4 to 2 and 3.
    for (int i = 0; i < rows.size(); ++i) {
        rows[i]->SetNumber(i + 1);
        layRow(rows[i], i + 1);
    }
    setMaterialAddButtonState();
    setConfirmButtonState();
}

void MaterialMixtureConfig::setMaterials(const Materials::MaterialConfig& config) {
    // The old rows leave the grid and are deleted later, then the config's materials rebuild the
    // rows numbered from 1.
    for (MaterialMixtureConfigRow* row : rows) {
        takeRow(row);
        row->deleteLater();
    }
    rows.clear();
    for (const Materials::Material& material : config.materials) addMaterialRow(material);
    setMaterialAddButtonState();
    setConfirmButtonState();
}

Materials::MaterialList MaterialMixtureConfig::materials() const {
    Materials::MaterialList list;
    for (const MaterialMixtureConfigRow* row : rows) list.push_back(row->ToMaterial());
    return list;
}

void MaterialMixtureConfig::setMaterialAddButtonState() {
    // With seven rows, add is disabled even when modifiable; deleting one enables it again.
    addButton->setEnabled(modifiable && rows.size() < MAX_ADDED_ROWS);
}

void MaterialMixtureConfig::setConfirmButtonState() {
    // An empty list can never be confirmed.
    if (rows.isEmpty()) {
        confirmButton->setEnabled(false);
        return;
    }
    QSet<QString> seen;
    QSet<QString> invalid;
    for (const MaterialMixtureConfigRow* row : rows) {
        const QString name = row->FriendlyNameKey();
        // A key seen before, or blank after trimming, is marked invalid, and every row with that
        // key is styled red below. For example, "A", "a", "B" give seen {a, b} and invalid {a}, so
        // both A rows turn red.
        if (seen.contains(name) || name.trimmed().isEmpty()) {
            invalid.insert(name);
        } else {
            seen.insert(name);
        }
    }
    for (MaterialMixtureConfigRow* row : rows) {
        const bool bad = invalid.contains(row->FriendlyNameKey());
        row->friendlyNameEdit->setStyleSheet(bad ? QString::fromLatin1(INVALID_NAME_STYLE)
                                                 : QString());
    }
    // Confirm needs one distinct key per row; in the example above, seen has 2 entries against 3
    // rows. Blank keys never enter seen, so they fail the count too.
    confirmButton->setEnabled(modifiable && rows.size() == seen.size());
}

void MaterialMixtureConfig::onConfirm() {
    Printer::Profile& profile = ControllerSingleton.ActivePrinterProfile();
    const Materials::MaterialList list = materials();
    // An elephant-foot value from a loaded file replaces the whole material config; otherwise only
    // the materials change.
    if (pendingElephantFoot) {
        profile.SetMaterialConfig(Materials::MaterialConfig{list, *pendingElephantFoot});
    } else {
        profile.SetMaterials(list);
    }
    const Materials::MaterialList& stored = profile.MaterialConfig().materials;
    // profileStored is true only when the profile now holds as many materials as were entered,
    // each SameMaterial as the one at its position.
    profileStored = stored.size() == list.size() &&
                    std::equal(stored.begin(), stored.end(), list.begin(), Materials::SameMaterial);
    accept();
}

// Once all jobs have ended, editing depends only on whether imported items exist.
void MaterialMixtureConfig::onAllJobsEnded() { setModifiable(!WorkspaceLinks::HasImportedItems()); }

void MaterialMixtureConfig::loadFromFile() {
    // The file dialog opens in the absolute data/materials folder.
    const QString start = QString::fromStdString(
        std::filesystem::absolute(PathManager.AbsolutePath("data/materials")).string());
    const QString path = GetOpenFileName(
        nullptr, tr("Load materials configuration from:"), start, tr(FILE_FILTER));
    if (path.isEmpty()) return;
    loadFromFile(path);
}

void MaterialMixtureConfig::loadFromFile(const QString& path) {
    try {
        const Materials::MaterialConfig config =
            Materials::LoadMaterialConfig(std::filesystem::path(path.toStdString()));
        // A file with 255 or more materials is rejected before any row changes; 254 still loads.
        if (config.materials.size() >= MATERIAL_LIMIT) {
            throw std::runtime_error(Base::Format("A maximum of %i materials allowed.",
                                                  static_cast<int>(MATERIAL_LIMIT)));
        }
        // Rows are replaced before the elephant-foot value is kept. A failure while loading or
        // during the size check leaves both as they were.
        setMaterials(config);
        pendingElephantFoot = config.elephantFoot;
    } catch (const std::exception& error) {
        // The JSON library quotes the token it stopped at, which may be a string of the whole
        // file: its wording stays, the quote is cut short.
        const std::string reason = Base::Excerpt(error.what(), 4 * Base::kExcerptBytes);
        // The message puts the path and the shortened reason on lines of their own, and goes both
        // to the log and to an error box.
        const QString message =
            QStringList{tr("An error occurred while trying to load the materials from the "
                           "following file:"),
                        QString(), path, QString(), tr("More details about the error follow:"),
                        QString(), QString::fromStdString(reason)}
                .join(QLatin1Char('\n'));
        BaseLogger.Log(Base::Logger::Severity::Error, message.toStdString(), "", 0);
        ShowErrorMessage(this, tr("Error parsing material file"), message, QString());
    }
}

void MaterialMixtureConfig::saveToFile() {
    const QString path = GetSaveFileName(
        nullptr, tr("Save materials configuration to:"), LastMaterialsConfigFolder, tr(FILE_FILTER));
    if (path.isEmpty()) return;
    saveToFile(path);
}

void MaterialMixtureConfig::saveToFile(const QString& chosenPath) {
    QString path = chosenPath;
    // A missing .json suffix is added. The check is case-sensitive, so "a.JSON" becomes
    // "a.JSON.json".
    if (!path.endsWith(QLatin1String(".json"))) path += QLatin1String(".json");
    // The folder is remembered for the next save dialog even if writing then fails.
    LastMaterialsConfigFolder = QFileInfo(path).absolutePath();
    // Starts from the profile's config, so settings not edited here are saved as the profile has
    // them. Only the materials and, after a load, the elephant foot come from the dialog.
    Materials::MaterialConfig config = ControllerSingleton.ActivePrinterProfile().MaterialConfig();
    config.materials = materials();
    if (pendingElephantFoot) config.elephantFoot = *pendingElephantFoot;
    if (!Materials::SaveMaterialConfig(config, std::filesystem::path(path.toStdString()))) {
        const QString message =
            tr("The materials configuration could not be written to the following file:") +
            QStringLiteral("\n\n") + path;
        BaseLogger.Log(Base::Logger::Severity::Error, message.toStdString(), "", 0);
        ShowErrorMessage(this, tr("Error saving material file"), message, QString());
    }
}

// ---------------------------------------------------------------------------------------------

void OpenMaterialsConfiguration() {
    // A QPointer is used because the dialog deletes itself on close.
    QPointer<MaterialMixtureConfig> dialog = new MaterialMixtureConfig(ApplicationWindowInstance);
    dialog->setModifiable(!(WorkspaceLinks::HasImportedItems() || WorkspaceLinks::HasRunningJobs()));
    dialog->adjustSize();
    // The string-based connect needs only a QObject for the tracker.
    if (QObject* tracker = WorkspaceLinks::ProgressTrackerObject()) {
        QObject::connect(tracker, SIGNAL(AllJobsEnded()), dialog, SLOT(onAllJobsEnded()));
    }
    // Read before the dialog deletes itself.
    bool stored = false;
    // stored is captured by reference; exec below does not return before finished has fired.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [&stored, dialog] { stored = dialog->ProfileStored(); });
    const int result = dialog->exec();
    // The scene changes only when the dialog was confirmed and the profile kept the materials as
    // entered.
    if (result != QDialog::Accepted || !stored) return;
    SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
    const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
    SceneGraph::MutableSceneGraph edit = master.Edit();
    // All voxel grids are invalidated in one committed edit, and then listeners are told the
    // current materials changed.
    Component::InvalidateAllVoxelGrids(snapshot, edit);
    master.Commit(edit);
    WorkspaceLinks::NotifyCurrentMaterialsChanged();
}

}  // namespace Gui
