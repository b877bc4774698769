#pragma once
// The destination list of a rule ("OutputDirList") as the destination page
// edits it: one location string per destination, in the order the engine
// treats them. Widget-free: the page shows displayTexts() and hands the
// list's commands here.
//
// What the stored form cannot carry is refused before it reaches the list:
// the list is stored as "entry;entry;" and split at ";" when read, so an
// entry holding ";" would come back as two destinations.

#include "common/paths/locations.h"
#include "desktop/setup_dest/dest_setup_ports.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace travesko::desktop::setup_dest {

// The page's messages, as the operator reads them.
inline constexpr char16_t kOutputIsInput[] = u"Output Destination is the same as Input. Are you sure?";
inline constexpr char16_t kFtpInListBox[] = u"Output Ftp Directory already in Listbox..";
inline constexpr char16_t kMailInListBox[] = u"Mail Output already in Listbox..";
inline constexpr const char16_t *kScriptEntry = kScriptLocation;

class DestinationListModel {
public:
    explicit DestinationListModel(QStringList entries = {})
        : m_entries(std::move(entries))
    {
    }

    const QStringList &entries() const { return m_entries; }
    qsizetype size() const { return m_entries.size(); }

    // What the list box shows: every password replaced by "*****".
    QStringList displayTexts() const;
    // The list box's hint for `row`: "<row + 1> : <entry>", the password
    // hidden; empty for no row.
    QString hint(int row) const;

    // Local folders picked in the folder dialog, taken in order: trimmed and
    // without trailing "/" ("/" itself stays); a blank one ends the walk; one
    // already in the list (compared with case, as Linux paths are) is skipped
    // silently; one that names the source folder (`source` when it is a local
    // folder) is taken only when `confirmSameAsSource` answers yes. Answers the
    // folders added, in order.
    QStringList addLocalFolders(
        const QStringList &picked, const Location &source, const std::function<bool()> &confirmSameAsSource);

    // How many entries equal `entry` compared without regard to case (the
    // duplicate test of FTP, SFTP and mail entries).
    int countEqualIgnoringCase(const QString &entry) const;
    void append(const QString &entry) { m_entries.append(entry); }
    void replace(int row, const QString &entry);
    // Removes the rows given, in any order; rows out of range are ignored.
    void removeRows(QList<int> rows);
    // False when the entry cannot move (the first up, the last down).
    bool moveUp(int row);
    bool moveDown(int row);
    // Alphabetical without regard to case, by the locale's collation.
    void sort();

private:
    QStringList m_entries;
};

// True when `a` and `b` name the same local folder: equal after cleaning the
// paths, or the same existing folder after resolving links.
bool sameLocalFolder(const QString &a, const QString &b);

// The refusal text for an entry the stored list cannot carry, or empty.
QString destinationEntryRefusal(const QString &entry);

// The FTP or SFTP location the dialog's fields give: the password hidden when
// `entry.hidePassword` is set. Refusals (empty when accepted) go to `refusal`.
QString buildFtpEntryLocation(const FtpEntry &entry, QString *refusal);
// The dialog's fields of a stored FTP or SFTP entry (password unhidden when
// `hidden`).
FtpEntry ftpEntryOf(const QString &location, bool hidden);

// "[SMTP]" and the joined fields, or empty when a required field is missing.
// Fields the stored form would change are refused through `refusal`.
QString buildMailEntryLocation(const SmtpLocation &mail, QString *refusal);

// Every FTP and SFTP entry but `exceptRow` re-coded from the old hiding
// setting to the new one, so one switch keeps governing every entry. Answers
// the refusal text (and changes nothing) when a password cannot be stored
// hidden.
QString recodeFtpPasswords(QStringList &entries, bool wasHidden, bool hidden, int exceptRow);

} // namespace travesko::desktop::setup_dest
