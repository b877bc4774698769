/*
 * Builds the two FTP option forms inside the given tabs, renames their controls for the source
 * side and sends every control change to FtpOptionsLogic by object name. The class is also the
 * logic's view: the logic sets controls through setChecked, setIndex and setText. Those calls fire
 * the controls' own signals, so they come back into the logic's handlers. showRule rebuilds the
 * live client options before it fills the controls.
 */
#include "desktop/setup_dest/ftp_options_tabs.h"

#include "desktop/setup_dest/setup_widgets.h"
#include "ui_ftp_options_i.h"
#include "ui_ftp_options_ii.h"

#include <QAbstractButton>
#include <QVBoxLayout>

namespace travesko::desktop::setup_dest {

namespace {

// The forms' names carry "Output"; the source side's carry "Input".
void nameForSide(QWidget *root, FtpSide side)
{
    // The forms already carry the destination's names, so the Put side keeps them as they are.
    if (side == FtpSide::Put)
        return;
    // findChildren does not return the root itself, so the root is added first; its name is
    // renamed like any other.
    QList<QObject *> all { root };
    all += root->findChildren<QObject *>();
    for (QObject *object : all) {
        QString name = object->objectName();
        // Only the first "Output" is replaced, so "cbxOutputFtpPassive" becomes
        // "cbxInputFtpPassive". Names beginning with "qt_" belong to Qt's own inner widgets and
        // are left alone.
        const qsizetype at = name.indexOf(QStringLiteral("Output"));
        if (at >= 0 && !name.startsWith(QStringLiteral("qt_"))) {
            name.replace(at, 6, QStringLiteral("Input"));
            object->setObjectName(name);
        }
    }
}

// Puts `form` into the tab, into the tab's own layout when it has one.
QWidget *embed(QWidget *tab, QWidget *form)
{
    QLayout *layout = tab->layout();
    // A tab without a layout gets a zero-margin vertical one, parented to the tab.
    if (!layout) {
        layout = new QVBoxLayout(tab);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(form);
    return form;
}

} // namespace

// m_client is declared before m_logic, so the logic's reference points to an object that already
// exists. The QObject parent tabI ties this object's lifetime to the first tab.
FtpOptionsTabs::FtpOptionsTabs(FtpSide side, IRuleAccess &rule, setup::SettingsWriter &writer, IUiServices &ui,
    QStringList outputDirOptions, QWidget *tabI, QWidget *tabII)
    : QObject(tabI)
    , m_side(side)
    , m_rule(rule)
    , m_pageI(embed(tabI, new QWidget(tabI)))
    , m_pageII(embed(tabII, new QWidget(tabII)))
    , m_formI(std::make_unique<Ui::FtpOptionsI>())
    , m_formII(std::make_unique<Ui::FtpOptionsII>())
    , m_logic(side, rule, writer, ui, *this, m_client, std::move(outputDirOptions))
{
    m_formI->setupUi(m_pageI);
    m_formII->setupUi(m_pageII);
    m_formII->cbxOutputFtpAutoCreate->setVisible(false); // never offered
    if (side == FtpSide::Get) {
        // The destination's box only: named for the source side it would
        // take the name of the source page's own "Auto create" box, which
        // then no longer reaches the translator and the user modes.
        delete m_formII->cbxOutputFtpAutoCreate;
        m_formII->cbxOutputFtpAutoCreate = nullptr;
        m_formI->cbxOutputFtpAppendData->setVisible(false);
        m_formI->wdgOutputFtpDestOptions->setVisible(false);
        m_formI->grpOutputFtpSubdir->setVisible(false);
    } else {
        m_formI->cbxOutputFtpResumeData->setVisible(false);
    }
    // Renaming comes after the hiding and deletion above, which reach the widgets through the form
    // members and not by name.
    nameForSide(m_pageI, side);
    nameForSide(m_pageII, side);

    ControlHandlers handlers;
    // Each lambda passes the control's object name at signal time, so the logic sees the side's
    // renamed names.
    handlers.check = [this](QStringView name, bool on) { m_logic.checkChanged(name, on); };
    handlers.index = [this](QStringView name, int index) { m_logic.indexChanged(name, index); };
    handlers.value = [this](QStringView name, int value) { m_logic.valueChanged(name, value); };
    handlers.text = [this](QStringView name, const QString &text) { m_logic.textChanged(name, text); };
    forwardControlChanges(m_pageI, this, handlers);
    forwardControlChanges(m_pageII, this, handlers);
    // These buttons are connected through the form pointers, so the renaming does not affect them.
    connect(m_formI->btnOutputFtpProxySetup, &QAbstractButton::clicked, this, [this] { m_logic.editProxy(); });
    connect(m_formI->btnOutputFtpSubdirSetup, &QAbstractButton::clicked, this, [this] { m_logic.pickSubDirOption(); });
    onDoubleClick(m_formI->edtOutputFtpSubdirSetup, this, [this] { m_logic.pickSubDirOption(); });
}

FtpOptionsTabs::~FtpOptionsTabs() = default;

void FtpOptionsTabs::showRule()
{
    // The client is rebuilt before the fill, so the handlers the fill runs change the new rule's
    // client and not the last one's.
    m_client = makeFtpClientOptions(*m_rule.settings(), m_side);
    // A name exists on only one page; setControlValue returns without effect on the page that
    // lacks it.
    for (const auto &[name, value] : m_logic.controlValues()) {
        setControlValue(m_pageI, name, value);
        setControlValue(m_pageII, name, value);
    }
    // The colours of a shown rule, also when the text did not change.
    m_logic.textChanged(ftpControlName(m_side, u"edt", u"FtpBoundIP"),
        m_side == FtpSide::Get ? m_rule.settings()->FtpGetBoundIp : m_rule.settings()->FtpPutBoundIp);
    if (m_side == FtpSide::Put)
        m_logic.textChanged(u"edtOutputFtpSubdirSetup", m_rule.settings()->FtpOutputDirSetup);
    // Runs after the fill, so the method combo's state follows the filled type and not the last
    // rule's.
    m_logic.applyDependentRules();
}

void FtpOptionsTabs::setEditing(bool editable)
{
    for (QWidget *page : { m_pageI, m_pageII }) {
        // Only the pages' direct children are switched, and their descendants follow them.
        // applyDependentRules then restores the states the logic keeps, such as the method
        // combo's.
        for (QWidget *child : page->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            child->setEnabled(editable);
    }
    m_logic.applyDependentRules();
}

QWidget *FtpOptionsTabs::find(QStringView name) const
{
    QWidget *widget = m_pageI->findChild<QWidget *>(name.toString());
    return widget ? widget : m_pageII->findChild<QWidget *>(name.toString());
}

void FtpOptionsTabs::setChecked(QStringView name, bool on)
{
    // qobject_cast gives null for a missing or non-button widget, so such a name does nothing.
    if (auto *button = qobject_cast<QAbstractButton *>(find(name)))
        button->setChecked(on);
}

void FtpOptionsTabs::setIndex(QStringView name, int index) { setControlValue(m_pageI, name, index); }

void FtpOptionsTabs::setText(QStringView name, const QString &text)
{
    setControlValue(m_pageI, name, text);
    setControlValue(m_pageII, name, text);
}

void FtpOptionsTabs::setEnabled(QStringView name, bool on)
{
    if (QWidget *widget = find(name))
        widget->setEnabled(on);
}

// A name found on neither page gives null, which SetTextAccepted ignores.
void FtpOptionsTabs::setTextAccepted(QStringView name, bool accepted) { SetTextAccepted(find(name), accepted); }

} // namespace travesko::desktop::setup_dest
