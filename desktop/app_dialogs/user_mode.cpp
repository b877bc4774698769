/*
 * Finds the tab pages and group boxes of the given forms whose object names carry the user-mode
 * prefixes, and reads, saves and applies their shown flags in a settings file. Both finders walk
 * the forms in list order, skip null forms and keep only prefixed names. rows pairs each widget
 * with its stored flag, defaulting to shown. saveUserMode writes the mode and, only in basic mode,
 * the per-widget flags. applyUserMode reads those flags back, then in basic mode moves later
 * forms' tab widgets to their first visible page.
 */
#include "desktop/app_dialogs/user_mode.h"

#include "platform/ini/ini_file.h"

#include <QGroupBox>
#include <QTabWidget>

namespace travesko::desktop {

namespace {

const QString kOptions = QStringLiteral("UMOptions");
const QString kTabSheets = QStringLiteral("UMTabSheets");
const QString kGroupBoxes = QStringLiteral("UMGroupBoxes");

QString prefix(const char16_t *text) { return QString::fromUtf16(text); }

// The tab widget whose page `widget` is, or null.
QTabWidget *tabWidgetOf(QWidget *widget)
{
    QWidget *stack = widget->parentWidget();
    auto *tabs = stack ? qobject_cast<QTabWidget *>(stack->parentWidget()) : nullptr;
    return tabs && tabs->indexOf(widget) >= 0 ? tabs : nullptr;
}

// A widget that is not a tab page is left as it is.
void setSheetVisible(QWidget *sheet, bool visible)
{
    if (QTabWidget *tabs = tabWidgetOf(sheet))
        tabs->setTabVisible(tabs->indexOf(sheet), visible);
}

// The key read is the full object name, while the row text drops the prefix by its length, so
// "tbshtFtp" becomes "Ftp"; saveUserMode adds the prefix back to reach the same key.
QList<UserModeRow> rows(
    const QList<QWidget *> &widgets, const QString &section, const QString &cut, const ini::IniFile &file)
{
    QList<UserModeRow> result;
    for (const QWidget *widget : widgets)
        result.append({ widget->objectName().mid(cut.size()), file.readBool(section, widget->objectName(), true) });
    return result;
}

} // namespace

QList<QWidget *> userModeTabSheets(const QList<QWidget *> &forms)
{
    QList<QWidget *> sheets;
    for (QWidget *form : forms) {
        if (!form)
            continue;
        // Tab widget by tab widget, each in its page order.
        for (QTabWidget *tabs : form->findChildren<QTabWidget *>()) {
            for (int index = 0; index < tabs->count(); ++index) {
                QWidget *sheet = tabs->widget(index);
                if (sheet->objectName().startsWith(prefix(kTabSheetPrefix)))
                    sheets.append(sheet);
            }
        }
    }
    return sheets;
}

QList<QWidget *> userModeGroupBoxes(const QList<QWidget *> &forms)
{
    QList<QWidget *> boxes;
    for (QWidget *form : forms) {
        if (!form)
            continue;
        // findChildren searches all descendants, so nested group boxes are listed too.
        for (QGroupBox *box : form->findChildren<QGroupBox *>()) {
            if (box->objectName().startsWith(prefix(kGroupBoxPrefix)))
                boxes.append(box);
        }
    }
    return boxes;
}

UserModeLists readUserModeLists(const QList<QWidget *> &forms, const ini::IniFile &file)
{
    return { rows(userModeTabSheets(forms), kTabSheets, prefix(kTabSheetPrefix), file),
        rows(userModeGroupBoxes(forms), kGroupBoxes, prefix(kGroupBoxPrefix), file) };
}

UserMode readUserMode(const ini::IniFile &file)
{
    // Only a stored 1 means basic; a missing key, 0 or any other number gives expert.
    return file.readInteger(kOptions, QStringLiteral("UserMode"), 0) == 1 ? UserMode::Basic : UserMode::Expert;
}

bool saveUserMode(ini::IniFile &file, UserMode mode, const UserModeLists &lists)
{
    ini::IniChanges changes;
    changes.writeInteger(kOptions, QStringLiteral("UserMode"), static_cast<int>(mode));
    // In expert mode no per-widget flags are written.
    if (mode == UserMode::Basic) {
        for (const UserModeRow &row : lists.tabSheets)
            changes.WriteBool(kTabSheets, prefix(kTabSheetPrefix) + row.text, row.checked);
        for (const UserModeRow &row : lists.groupBoxes)
            changes.WriteBool(kGroupBoxes, prefix(kGroupBoxPrefix) + row.text, row.checked);
    }
    return bool(file.apply(changes));
}

void applyUserMode(UserMode mode, const QList<QWidget *> &forms, const ini::IniFile &file)
{
    const bool basic = mode == UserMode::Basic;
    for (QWidget *sheet : userModeTabSheets(forms))
        setSheetVisible(sheet, !basic || file.readBool(kTabSheets, sheet->objectName(), true));
    for (QWidget *box : userModeGroupBoxes(forms))
        box->setVisible(!basic || file.readBool(kGroupBoxes, box->objectName(), true));
    if (!basic)
        return;
    // Starts at 1, so the first form's tab widgets keep their current page; a tab widget with no
    // visible page keeps its current one.
    for (qsizetype index = 1; index < forms.size(); ++index) {
        if (!forms[index])
            continue;
        for (QTabWidget *tabs : forms[index]->findChildren<QTabWidget *>()) {
            for (int page = 0; page < tabs->count(); ++page) {
                if (tabs->isTabVisible(page)) {
                    tabs->setCurrentIndex(page);
                    break;
                }
            }
        }
    }
}

} // namespace travesko::desktop
