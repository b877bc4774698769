/*
 * Keeps a rule's destination entries as a plain string list and carries out the list commands the
 * page issues: redacted display, adding local folders, duplicate counting, replacing, removing,
 * moving and collated sorting. Free helpers build and parse FTP, SFTP and mail location strings,
 * hiding or unhiding passwords with one fixed key. They also refuse any entry that the
 * ";"-separated stored form cannot carry. recodeFtpPasswords rebuilds each FTP and SFTP entry
 * through ftpEntryOf and buildFtpEntryLocation, working on a copy so that a refusal leaves the
 * caller's list untouched.
 */
#include "desktop/setup_dest/destination_list_model.h"

#include "common/paths/paths.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace travesko::desktop::setup_dest {

namespace {

// Answers the stored form of one picked folder: empty for a blank pick, which makes
// addLocalFolders stop; otherwise the trimmed path with its trailing separator removed by
// delTrailingBackslash.
QString localFolderForm(const QString &picked)
{
    const QString trimmed = picked.trimmed();
    if (trimmed.isEmpty())
        return {};
    const QString stripped = delTrailingBackslash(trimmed);
    return stripped.isEmpty() ? QString(kPathSeparator) : stripped; // "/" never becomes empty
}

// With hide set, the password goes through hideText under kHiddenPasswordKey; otherwise it is kept
// as typed. plainForm reverses it and must use the same key.
QString hiddenForm(const QString &password, bool hide)
{
    return hide ? hideText(password, QString::fromUtf16(kHiddenPasswordKey)) : password;
}

QString plainForm(const QString &password, bool hidden)
{
    return hidden ? unhideText(password, QString::fromUtf16(kHiddenPasswordKey)) : password;
}

// True when trimming would change the text, that is, when there is leading or trailing whitespace:
// " pw" gives true, "p w" gives false.
bool hasEdgeBlanks(const QString &text) { return text != text.trimmed(); }

} // namespace

// Each entry goes through redactLocation, and the order matches m_entries, so a list box row
// indexes the same entry in the rule.
QStringList DestinationListModel::displayTexts() const
{
    QStringList shown;
    shown.reserve(m_entries.size());
    for (const QString &entry : m_entries)
        shown.append(redactLocation(entry));
    return shown;
}

QString DestinationListModel::hint(int row) const
{
    // Rows out of range, including -1 when no row is current, give an empty hint.
    if (row < 0 || row >= m_entries.size())
        return {};
    // Row 0 is shown as "1 : ...", so rows count from one, as in the messages of
    // recodeFtpPasswords.
    return QString::number(row + 1) + QStringLiteral(" : ") + redactLocation(m_entries.at(row));
}

QStringList DestinationListModel::addLocalFolders(
    const QStringList &picked, const Location &source, const std::function<bool()> &confirmSameAsSource)
{
    QStringList added;
    for (const QString &line : picked) {
        const QString folder = localFolderForm(line);
        // break rather than continue: folders after a blank pick are never looked at.
        if (folder.isEmpty())
            break;
        // Each accepted folder is appended at once, so a later copy in the same pick is skipped
        // here.
        if (m_entries.contains(folder))
            continue;
        // The source test applies only when the source is a local folder; a null
        // confirmSameAsSource counts as no, and the folder is skipped.
        if (source.kind == LocationKind::Local && sameLocalFolder(folder, source.text)
            && !(confirmSameAsSource && confirmSameAsSource()))
            continue;
        m_entries.append(folder);
        added.append(folder);
    }
    return added;
}

int DestinationListModel::countEqualIgnoringCase(const QString &entry) const
{
    return int(std::count_if(m_entries.cbegin(), m_entries.cend(),
        [&entry](const QString &e) { return e.compare(entry, Qt::CaseInsensitive) == 0; }));
}

void DestinationListModel::replace(int row, const QString &entry)
{
    // Rows out of range are ignored without notice.
    if (row >= 0 && row < m_entries.size())
        m_entries[row] = entry;
}

void DestinationListModel::removeRows(QList<int> rows)
{
    // Removing from the highest row down keeps the lower indices valid. Duplicates are dropped
    // after sorting so that one row is not removed twice, which would delete its neighbour: {1, 3,
    // 1} becomes {3, 1}.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int row : rows) {
        if (row >= 0 && row < m_entries.size())
            m_entries.removeAt(row);
    }
}

bool DestinationListModel::moveUp(int row)
{
    // Row 0 cannot go up; -1 and rows past the end fail too.
    if (row <= 0 || row >= m_entries.size())
        return false;
    m_entries.swapItemsAt(row, row - 1);
    return true;
}

bool DestinationListModel::moveDown(int row)
{
    // Row + 1 must exist, so in a one-entry list, row 0 answers false.
    if (row < 0 || row + 1 >= m_entries.size())
        return false;
    m_entries.swapItemsAt(row, row + 1);
    return true;
}

void DestinationListModel::sort()
{
    // QCollator uses the default locale. stable_sort keeps entries that collate equal, such as "A"
    // and "a", in their present order.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(m_entries.begin(), m_entries.end(),
        [&collator](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
}

bool sameLocalFolder(const QString &a, const QString &b)
{
    // Blank paths never match, so an empty source never raises the same-as-source question.
    if (a.trimmed().isEmpty() || b.trimmed().isEmpty())
        return false;
    // A plain text comparison comes first: "/a/b/" and "/a/./b" both clean to "/a/b".
    if (QDir::cleanPath(a.trimmed()) == QDir::cleanPath(b.trimmed()))
        return true;
    // canonicalFilePath is empty for a path that does not exist, so two missing folders can match
    // only through the cleaned text above.
    const QString canonicalA = QFileInfo(a.trimmed()).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b.trimmed()).canonicalFilePath();
}

QString destinationEntryRefusal(const QString &entry)
{
    if (entry.contains(u';'))
        return QStringLiteral("A destination cannot contain \";\": the settings file separates destinations with it.");
    return {};
}

QString buildFtpEntryLocation(const FtpEntry &entry, QString *refusal)
{
    // refuse stores the text when a refusal pointer is given and answers empty, so callers test
    // the result for emptiness.
    const auto refuse = [refusal](const QString &text) {
        if (refusal)
            *refusal = text;
        return QString();
    };
    if (entry.directory.contains(u'@'))
        return refuse(QStringLiteral("An FTP folder cannot contain \"@\": the location would be read back wrongly."));
    // Checked before building: hiddenTextStorable decides whether the hidden form of this password
    // can be kept.
    if (entry.hidePassword && !hiddenTextStorable(entry.password, QString::fromUtf16(kHiddenPasswordKey)))
        return refuse(QStringLiteral("This password cannot be stored hidden. Choose another password or turn "
                                     "\"Hide Password\" off."));
    FtpLocation parts;
    // User, host and directory are trimmed; the password keeps its blanks and is only hidden if
    // asked.
    parts.user = entry.user.trimmed();
    parts.password = hiddenForm(entry.password, entry.hidePassword);
    parts.host = entry.host.trimmed();
    parts.port = entry.port;
    parts.directory = entry.directory.trimmed();
    QString location = entry.sftp ? buildSFtpLocation(parts) : buildFtpLocation(parts);
    // The built location is checked as a whole, since any field could bring in a ";".
    if (QString text = destinationEntryRefusal(location); !text.isEmpty())
        return refuse(text);
    // Cleared on success, so a reused refusal string does not keep an older text.
    if (refusal)
        refusal->clear();
    return location;
}

FtpEntry ftpEntryOf(const QString &location, bool hidden)
{
    // The kind is read from the location so that the matching parser is used; `hidden` must be the
    // setting the location was built with.
    const bool sftp = isSFtpLocation(location);
    const FtpLocation parts = sftp ? parseSFtpLocation(location) : parseFtpLocation(location);
    FtpEntry entry;
    entry.sftp = sftp;
    entry.user = parts.user;
    entry.password = plainForm(parts.password, hidden);
    entry.host = parts.host;
    entry.port = parts.port;
    entry.directory = parts.directory;
    entry.hidePassword = hidden;
    return entry;
}

QString buildMailEntryLocation(const SmtpLocation &mail, QString *refusal)
{
    const auto refuse = [refusal](const QString &text) {
        if (refusal)
            *refusal = text;
        return QString();
    };
    if (mail.password.contains(u'|') || hasEdgeBlanks(mail.password))
        return refuse(QStringLiteral("A mail password cannot contain \"|\" or begin or end with a blank: the "
                                     "settings file cannot keep it."));
    const QString fields = buildSMTPLocation(mail.host, mail.user, mail.password, mail.port, mail.from, mail.to,
        mail.cc, mail.bcc, mail.subject, mail.body, mail.attach, mail.maxAttachmentKb, mail.allowPlainLogin);
    // Cleared before the empty test: a missing required field answers empty with no refusal, which
    // addMail and editFocused treat as a silent stop.
    if (refusal)
        refusal->clear();
    if (fields.isEmpty())
        return {};
    // kSmtpPrefix is added here, and the ";" test runs on the full location including it.
    QString location = QString::fromUtf16(kSmtpPrefix) + fields;
    if (QString text = destinationEntryRefusal(location); !text.isEmpty())
        return refuse(text);
    return location;
}

QString recodeFtpPasswords(QStringList &entries, bool wasHidden, bool hidden, int exceptRow)
{
    // Nothing is recoded when the hiding setting does not change.
    if (wasHidden == hidden)
        return {};
    // Works on a copy so that a refusal at a later row leaves every earlier row of `entries`
    // unchanged.
    QStringList recoded = entries;
    for (qsizetype row = 0; row < recoded.size(); ++row) {
        const QString &entry = recoded.at(row);
        // exceptRow is the row the caller replaces itself; -1 recodes every FTP and SFTP entry.
        if (row == exceptRow || !(isFtpLocation(entry) || isSFtpLocation(entry)))
            continue;
        // Decoded with the old setting and re-encoded with the new one through the same builder
        // that checks new entries.
        FtpEntry fields = ftpEntryOf(entry, wasHidden);
        fields.hidePassword = hidden;
        QString refusal;
        const QString location = buildFtpEntryLocation(fields, &refusal);
        if (location.isEmpty())
            return QStringLiteral("Destination %1: %2").arg(row + 1).arg(refusal);
        recoded[row] = location;
    }
    entries = recoded;
    return {};
}

} // namespace travesko::desktop::setup_dest
