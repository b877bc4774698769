/*
 * Ties setup widgets to rule-setting members through rows of the engine's key table. bind looks up
 * the control and its row, adds a Bound entry to m_bound, and connects the control's change signal
 * to changed, which finds the entry by its index. show pushes each member's value into its
 * control. changed reads the control, runs the binding's accept, before and after callbacks around
 * the member update, and writes the key. revert raises m_reverting so that putting back a refused
 * value does not re-enter changed. The file ends with two helpers: one colours a line edit by
 * validity, and one adds the "Open Folder" menu.
 */
#include "desktop/setup/control_bindings.h"

#include "engine/rule/rule.h"
#include "engine/rule/rule_settings_io.h"
#include "engine/rule/rule_snapshot.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QRadioButton>
#include <QSpinBox>
#include <QWidget>

namespace travesko::desktop::setup {

namespace {

QButtonGroup *radioGroupOf(QWidget *box)
{
    // Only a direct child group counts, which is the one makeRadioGroup creates. For any other
    // widget the result is null.
    return box->findChild<QButtonGroup *>(QString(), Qt::FindDirectChildrenOnly);
}

// Makes the radio buttons of a group box one button group with ids 0..n.
QButtonGroup *makeRadioGroup(QGroupBox *box)
{
    auto *group = new QButtonGroup(box);
    int id = 0;
    // The ids follow findChildren's order, starting at 0.
    for (QRadioButton *button : box->findChildren<QRadioButton *>())
        group->addButton(button, id++);
    return group;
}

} // namespace

ControlBinder::ControlBinder(const SetupServices &services, QWidget *root)
    : QObject(root)
    , m_services(services)
    , m_root(root)
{
}

void ControlBinder::bind(const ControlBinding &binding)
{
    auto *control = m_root->findChild<QWidget *>(QString::fromLatin1(binding.control));
    const engine::KeyRow *row = engine::findKeyRow(binding.section, binding.key);
    // A missing control or key asserts in debug builds. In release builds it is skipped silently.
    Q_ASSERT_X(control && row, "ControlBinder::bind", binding.control);
    if (!control || !row)
        return;
    m_bound.push_back({ binding, row, control });
    // The index is captured rather than a reference, because later push_backs may reallocate
    // m_bound. The lambda looks the entry up each time it runs.
    const std::size_t index = m_bound.size() - 1;
    const auto handler = [this, index] { changed(m_bound.at(index)); };
    if (auto *box = qobject_cast<QCheckBox *>(control))
        connect(box, &QCheckBox::toggled, this, handler);
    else if (auto *edit = qobject_cast<QLineEdit *>(control))
        connect(edit, &QLineEdit::textChanged, this, handler);
    else if (auto *spin = qobject_cast<QSpinBox *>(control))
        connect(spin, &QSpinBox::valueChanged, this, handler);
    else if (auto *combo = qobject_cast<QComboBox *>(control))
        connect(combo, &QComboBox::currentIndexChanged, this, handler);
    else if (auto *group = qobject_cast<QGroupBox *>(control))
        // Only the button that becomes checked counts.
        connect(makeRadioGroup(group), &QButtonGroup::idToggled, this, [handler](int, bool checked) {
            if (checked)
                handler();
        });
}

QVariant ControlBinder::valueOf(QWidget *control)
{
    if (auto *box = qobject_cast<QCheckBox *>(control))
        return box->isChecked();
    if (auto *edit = qobject_cast<QLineEdit *>(control))
        return edit->text();
    if (auto *spin = qobject_cast<QSpinBox *>(control))
        return spin->value();
    if (auto *combo = qobject_cast<QComboBox *>(control))
        return combo->currentIndex();
    if (QButtonGroup *group = radioGroupOf(control))
        return group->checkedId() < 0 ? 0 : group->checkedId();
    return {};
}

void ControlBinder::setValue(QWidget *control, const QVariant &value)
{
    if (auto *box = qobject_cast<QCheckBox *>(control)) {
        box->setChecked(value.toBool());
    } else if (auto *edit = qobject_cast<QLineEdit *>(control)) {
        edit->setText(value.toString());
        // Shows the start of a long text rather than its end.
        edit->setCursorPosition(0);
    } else if (auto *spin = qobject_cast<QSpinBox *>(control)) {
        spin->setValue(value.toInt());
    } else if (auto *combo = qobject_cast<QComboBox *>(control)) {
        combo->setCurrentIndex(value.toInt());
    } else if (QButtonGroup *group = radioGroupOf(control)) {
        // An id with no button leaves the group unchanged.
        if (QAbstractButton *button = group->button(value.toInt()))
            button->setChecked(true);
    }
}

namespace {

QVariant memberValue(const engine::KeyRow &row, const engine::RuleSettings &settings)
{
    // The visitor turns whatever type the row's member has into a QVariant.
    return engine::visitField(row, settings, [](const auto &member) -> QVariant {
        using Member = std::decay_t<decltype(member)>;
        if constexpr (std::is_same_v<Member, QStringList>)
            return member;
        else
            return QVariant::fromValue(member);
    });
}

} // namespace

void ControlBinder::show(const engine::RuleSettings &settings)
{
    // Each setValue fires the control's change signal. Whether changed then stores anything
    // depends on ruleToChange.
    for (const Bound &bound : m_bound)
        setValue(bound.control, memberValue(*bound.row, settings));
}

std::vector<QWidget *> ControlBinder::controls() const
{
    std::vector<QWidget *> out;
    out.reserve(m_bound.size());
    for (const Bound &bound : m_bound)
        out.push_back(bound.control);
    return out;
}

void ControlBinder::revert(const Bound &bound, const engine::Rule &rule)
{
    m_reverting = true;
    // The guard stops the signal from this setValue from running changed again and storing the
    // value that was just refused.
    setValue(bound.control, memberValue(*bound.row, *rule.settings().current()));
    m_reverting = false;
}

void ControlBinder::changed(const Bound &bound)
{
    if (m_reverting)
        return;
    engine::Rule *rule = ruleToChange(m_services.rules);
    if (!rule)
        return;
    const ControlBinding &binding = bound.binding;
    QVariant value = valueOf(bound.control);
    // Trimming turns the value into text, so only text rows should set trim.
    if (binding.trim)
        value = value.toString().trimmed();
    if (binding.accept && !binding.accept(*rule, value)) {
        revert(bound, *rule);
        return;
    }
    if (binding.before)
        binding.before(*rule, value);
    rule->settings().update([&](engine::RuleSettings &settings) {
        engine::visitField(*bound.row, settings, [&](auto &member) {
            using Member = std::decay_t<decltype(member)>;
            // A member of any type other than bool, int or QString is left unchanged.
            if constexpr (std::is_same_v<Member, bool>)
                member = value.toBool();
            else if constexpr (std::is_same_v<Member, int>)
                member = value.toInt();
            else if constexpr (std::is_same_v<Member, QString>)
                member = value.toString();
        });
    });
    if (binding.after)
        binding.after(*rule);
    (void)writeRuleKey(m_services.settings, *rule, binding.section, binding.key);
}

void showValidity(QLineEdit *field, bool valid)
{
    QPalette palette = field->palette();
    // On a dark background, lighter green and red are used so the text stays readable.
    const bool darkBase = palette.color(QPalette::Base).lightness() < 128;
    const QColor green = darkBase ? QColor(0x7c, 0xdb, 0x7c) : QColor(0x00, 0x80, 0x00);
    const QColor red = darkBase ? QColor(0xff, 0x70, 0x70) : QColor(0xd0, 0x00, 0x00);
    palette.setColor(QPalette::Text, valid ? green : red);
    field->setPalette(palette);
    // Records the result on the widget as the dynamic property "valid".
    field->setProperty("valid", valid);
}

QAction *addOpenFolderMenu(QLineEdit *field, const QString &menuName, const QString &itemName)
{
    // The custom policy replaces the line edit's standard context menu with this one.
    field->setContextMenuPolicy(Qt::CustomContextMenu);
    auto *menu = new QMenu(field);
    menu->setObjectName(menuName);
    QAction *open = menu->addAction(QStringLiteral("Open Folder"));
    open->setObjectName(itemName);
    // The menu is both the parent-owned object and the connection's context, so the connection
    // ends when the menu (deleted with the field) goes.
    QObject::connect(field, &QLineEdit::customContextMenuRequested, menu,
        [field, menu](const QPoint &at) { menu->popup(field->mapToGlobal(at)); });
    return open;
}

} // namespace travesko::desktop::setup
