/*
 * Builds the destination page from the generated form and routes each control change on the tabs
 * other than the FTP tabs to DestinationSetupLogic by object name. It implements IDestinationView
 * so that the logic can set, enable, show or read controls by name. The two FTP tabs are left out
 * of forwarding and of setEditing's switch here; FtpOptionsTabs handles them. showRule fills the
 * controls from the logic's values, then the list, the rule function, the FTP tabs, the saved tab
 * and the dependent rules, in that order.
 */
#include "desktop/setup_dest/destination_page.h"

#include "common/checksums/checksums.h"
#include "desktop/setup_dest/setup_widgets.h"
#include "ui_destination_page.h"

#include <QMenu>

namespace travesko::desktop::setup_dest {

DestinationPage::DestinationPage(
    IRuleAccess &rule, setup::SettingsWriter &writer, IUiServices &ui, QStringList outputDirOptions, QWidget *parent)
    : QWidget(parent)
    , m_rule(rule)
    , m_form(std::make_unique<Ui::DestinationPage>())
    , m_logic(rule, writer, ui, *this, outputDirOptions)
{
    // setupUi must run before the combos are filled and before FtpOptionsTabs receives the two FTP
    // tab widgets. m_logic already holds a reference to this page, but its constructor only stores
    // it.
    m_form->setupUi(this);
    fillChecksumCombos();
    // m_logic received its own copy of outputDirOptions in the initializer list, so moving the
    // list here leaves the logic's copy intact.
    m_ftp = new FtpOptionsTabs(
        FtpSide::Put, rule, writer, ui, std::move(outputDirOptions), m_form->tbshtOutputFtpI, m_form->tbshtOutputFtpII);

    ControlHandlers handlers;
    // Each handler receives the control's object name, which the logic looks up in its binding
    // table.
    handlers.check = [this](QStringView name, bool on) { m_logic.checkChanged(name, on); };
    // The copy function reacts to the operator's choice only ("activated").
    handlers.index = [this](QStringView name, int index) {
        // The generic index signal for the copy function is dropped here; the activated connection
        // below passes the same name instead.
        if (name != u"cmbxCopyFileFunction")
            m_logic.indexChanged(name, index);
    };
    handlers.value = [this](QStringView name, int value) { m_logic.valueChanged(name, value); };
    handlers.text = [this](QStringView name, const QString &text) { m_logic.textChanged(name, text); };
    // Controls on the two FTP tabs are not forwarded; FtpOptionsTabs wires them.
    for (int tab = 0; tab < m_form->pgCtrlOutput->count(); ++tab) {
        QWidget *page = m_form->pgCtrlOutput->widget(tab);
        if (page != m_form->tbshtOutputFtpI && page != m_form->tbshtOutputFtpII)
            forwardControlChanges(page, this, handlers);
    }
    connect(m_form->cmbxCopyFileFunction, &QComboBox::activated, this,
        [this](int index) { m_logic.indexChanged(u"cmbxCopyFileFunction", index); });
    // tabChanged sets the help context and stores the tab unless the rule is being read.
    connect(m_form->pgCtrlOutput, &QTabWidget::currentChanged, this, [this](int index) { m_logic.tabChanged(index); });
    connectButtons();
}

DestinationPage::~DestinationPage() = default;

void DestinationPage::fillChecksumCombos()
{
    // Both combos get the same names in the same order, so an index means the same algorithm in
    // either.
    for (int index = 0; index < kChecksumCount; ++index) {
        const QString name = checksumAlgorithm(index).name;
        m_form->cmbxOutputWin32VerifyFileAlg->addItem(name);
        m_form->CmbxCryptoHashAlg->addItem(name);
    }
}

void DestinationPage::connectButtons()
{
    // click binds a button to a member function of the logic; the lambda captures the member
    // pointer by value.
    const auto click = [this](QAbstractButton *button, void (DestinationSetupLogic::*action)()) {
        connect(button, &QAbstractButton::clicked, this, [this, action] { (m_logic.*action)(); });
    };
    click(m_form->btnAddOutputWin32, &DestinationSetupLogic::addLocalFolders);
    click(m_form->btnAddOutputFtp, &DestinationSetupLogic::addFtp);
    click(m_form->btnAddOutputMail, &DestinationSetupLogic::addMail);
    click(m_form->btnAddOutputPsc, &DestinationSetupLogic::addScript);
    click(m_form->btnDelOutput, &DestinationSetupLogic::deleteSelected);
    click(m_form->btnRenameDirFilterSetup, &DestinationSetupLogic::editFolderRenames);
    click(m_form->btnDestMemoryContent, &DestinationSetupLogic::showDestinationMemory);
    click(m_form->btnClearDestMemory, &DestinationSetupLogic::clearDestinationMemory);
    click(m_form->btnCleanDestMemory, &DestinationSetupLogic::compactDestinationMemory);
    click(m_form->btnOutputWin32SubdirSetup, &DestinationSetupLogic::pickSubDirOption);
    click(m_form->btnOutputIncDirFilter, &DestinationSetupLogic::editIncludeDirMask);
    click(m_form->btnOutputExclDirFilter, &DestinationSetupLogic::editExcludeDirMask);
    // Double-clicking the sub-directory field opens the same picker as its button.
    onDoubleClick(m_form->edtOutputWin32SubdirSetup, this, [this] { m_logic.pickSubDirOption(); });

    QListWidget *list = m_form->lbxOutputDestination;
    connect(list, &QListWidget::itemDoubleClicked, this, [this] { m_logic.editFocused(); });
    connect(list, &QListWidget::itemClicked, this, [this] { m_logic.listClicked(); });

    // The menu belongs to the page. The actions are identified by object name, and OpenFolderOD
    // alone is exempt from the editing switch.
    m_listMenu = new QMenu(this);
    m_listMenu->setObjectName(QStringLiteral("mnOutputDestination"));
    const auto item = [this](const char *name, const QString &text, void (DestinationSetupLogic::*action)()) {
        QAction *menuItem = m_listMenu->addAction(text);
        menuItem->setObjectName(QString::fromLatin1(name));
        connect(menuItem, &QAction::triggered, this, [this, action] { (m_logic.*action)(); });
    };
    item("UPOD", tr("Up"), &DestinationSetupLogic::moveUp);
    item("DownOD", tr("Down"), &DestinationSetupLogic::moveDown);
    item("SortOD", tr("Sort"), &DestinationSetupLogic::sortList);
    m_listMenu->addSeparator();
    item("OpenFolderOD", tr("Open Folder"), &DestinationSetupLogic::openFolder);
    connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint &at) {
        // The list commands follow the editing state; opening a folder does not change the rule.
        for (QAction *action : m_listMenu->actions()) {
            if (action->objectName() != u"OpenFolderOD")
                action->setEnabled(m_editing);
        }
        // The position arrives in viewport coordinates and is mapped to global coordinates for
        // popup.
        m_listMenu->popup(list->viewport()->mapToGlobal(at));
    });
}

void DestinationPage::showRule()
{
    // The rule is reading here, so the handlers these sets trigger fail mayEdit and store nothing.
    for (const auto &[name, value] : m_logic.controlValues())
        setControlValue(this, name, value);
    // The colour of the sub-directory setup, also when its text did not change.
    m_logic.textChanged(u"edtOutputWin32SubdirSetup", m_rule.settings()->OutputDirSetup);
    // Redisplays the list without writing WriteDirList.
    m_logic.saveDestinationList(false);
    // For the Delete function this hides the list controls and disables tabs 1 to 7.
    m_logic.setupRuleFunction(m_rule.settings()->VidaDi2Function);
    m_ftp->showRule();
    // The saved tab is restored only when it exists and is enabled, since setupRuleFunction may
    // just have disabled it.
    const int tab = m_rule.settings()->OutputTabIndex;
    if (tab >= 0 && tab < m_form->pgCtrlOutput->count() && m_form->pgCtrlOutput->isTabEnabled(tab))
        m_form->pgCtrlOutput->setCurrentIndex(tab);
    // Runs last, once every control holds the rule's values.
    m_logic.applyDependentRules();
}

void DestinationPage::setEditing(bool editable)
{
    // Kept for the context menu, which enables its list commands from this flag each time it
    // opens.
    m_editing = editable;
    for (int tab = 0; tab < m_form->pgCtrlOutput->count(); ++tab) {
        QWidget *page = m_form->pgCtrlOutput->widget(tab);
        if (page == m_form->tbshtOutputFtpI || page == m_form->tbshtOutputFtpII)
            continue;
        // Only direct children of each tab page are switched; their own children follow Qt's
        // inherited enabled state.
        for (QWidget *child : page->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            child->setEnabled(editable);
    }
    // Never editable on the form.
    m_form->edtOutputInclDirFilter->setReadOnly(true);
    m_form->edtOutputExclDirFilter->setReadOnly(true);
    m_ftp->setEditing(editable);
    // Runs after the blanket enable so that the dependent controls return to disabled where their
    // rules say so.
    m_logic.applyDependentRules();
}

void DestinationPage::setChecked(QStringView name, bool on)
{
    // Controls are found by object name; a name with no matching button is ignored.
    if (auto *button = findChild<QAbstractButton *>(name.toString()))
        button->setChecked(on);
}

void DestinationPage::setText(QStringView name, const QString &text) { setControlValue(this, name, text); }

void DestinationPage::setControlEnabled(QStringView name, bool on)
{
    if (auto *widget = findChild<QWidget *>(name.toString()))
        widget->setEnabled(on);
}

void DestinationPage::setControlVisible(QStringView name, bool on)
{
    if (auto *widget = findChild<QWidget *>(name.toString()))
        widget->setVisible(on);
}

void DestinationPage::setTabEnabled(int index, bool on) { m_form->pgCtrlOutput->setTabEnabled(index, on); }

void DestinationPage::setTextAccepted(QStringView name, bool accepted)
{
    SetTextAccepted(findChild<QWidget *>(name.toString()), accepted);
}

void DestinationPage::showList(const QStringList &shown)
{
    QListWidget *list = m_form->lbxOutputDestination;
    // The list is rebuilt from scratch, so the current row and the selection are cleared on every
    // change.
    list->clear();
    list->addItems(shown);
}

void DestinationPage::setListHint(const QString &hint) { m_form->lbxOutputDestination->setToolTip(hint); }

// Answers -1 when no row is current.
int DestinationPage::focusedRow() const { return m_form->lbxOutputDestination->currentRow(); }

QList<int> DestinationPage::selectedRows() const
{
    QList<int> rows;
    // The rows come in selection order, not sorted; removeRows sorts them itself.
    for (const QModelIndex &index : m_form->lbxOutputDestination->selectionModel()->selectedIndexes())
        rows.append(index.row());
    return rows;
}

} // namespace travesko::desktop::setup_dest
