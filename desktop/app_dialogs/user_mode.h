#pragma once
// The user mode: which tab sheets and group boxes a basic user sees, kept in
// "UserMode.ini" in the settings folder:
//
//   [UMOptions]    UserMode=0 (expert: everything shown) or 1 (basic)
//   [UMTabSheets]  <tab sheet name>=1|0   (missing: shown)
//   [UMGroupBoxes] <group box name>=1|0   (missing: shown)
//
// The sheets are the pages of the tab widgets of the main window, the source
// page and the destination page whose names begin "tbsht"; the boxes are
// their QGroupBoxes whose names begin "gbx". Only those take part: a widget
// without the prefix could not be stored under its own key, so it is never
// listed (and stays shown).

#include <QList>
#include <QString>

class QTabWidget;
class QWidget;

namespace travesko::ini {
class IniFile;
}

namespace travesko::desktop {

inline constexpr char16_t kTabSheetPrefix[] = u"tbsht";
inline constexpr char16_t kGroupBoxPrefix[] = u"gbx";

enum class UserMode { Expert = 0, Basic = 1 };

struct UserModeRow {
    QString text; // the name without its prefix
    bool checked = true;
};

struct UserModeLists {
    QList<UserModeRow> tabSheets;
    QList<UserModeRow> groupBoxes;
};

// The sheets and boxes of `forms`, in form order and, within a form, in the
// order they were made.
QList<QWidget *> userModeTabSheets(const QList<QWidget *> &forms);
QList<QWidget *> userModeGroupBoxes(const QList<QWidget *> &forms);

// FillUserModeLists: one row per sheet and box, checked as the file says.
UserModeLists readUserModeLists(const QList<QWidget *> &forms, const ini::IniFile &file);
UserMode readUserMode(const ini::IniFile &file);
// Writes UserMode, and in basic mode every row under prefix + row text.
bool saveUserMode(ini::IniFile &file, UserMode mode, const UserModeLists &lists);
// ExecuteUserMode: expert shows everything; basic reads the file again and
// shows what it says, then puts the tab widgets of the forms after the first
// (the setup pages) on their first visible sheet.
void applyUserMode(UserMode mode, const QList<QWidget *> &forms, const ini::IniFile &file);

} // namespace travesko::desktop
