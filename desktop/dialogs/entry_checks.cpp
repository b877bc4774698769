/*
 * Widget-free rules the dialogs lean on: size arithmetic, path measuring, list editing, option
 * letters, and checks on typed entries. Each entry check answers an EntryCheck naming the first
 * field that fails, with its message, or an empty one when every check passes. The FTP and POP3
 * checks also rewrite their fields in place before checking them, so the caller keeps the cleaned
 * text.
 */
#include "desktop/dialogs/entry_checks.h"

#include "common/paths/file_helpers.h"
#include "common/paths/locations.h"
#include "common/paths/paths.h"
#include "common/system/ipv4.h"

#include <QFileInfo>

namespace travesko::desktop {

namespace {

constexpr qint64 kMegabyte = 1048576;
constexpr qint64 kKilobyte = 1024;

// Any field other than None marks a failure, and ok() tests exactly that.
EntryCheck fail(EntryField field, const QString &message) { return { field, message }; }

// Chops characters from the end while the last one is in `characters`. For example, "pub//" with
// "/\\" gives "pub", and a text made only of such characters becomes empty.
QString withoutTrailing(QString text, const QString &characters)
{
    while (!text.isEmpty() && characters.contains(text.back()))
        text.chop(1);
    return text;
}

// The name of the field as the refusal messages give it.
QString fieldName(EntryField field)
{
    // Port and None have no name here and give an empty string; only the four fields that
    // normaliseFtpEntry checks for ";" use this.
    switch (field) {
    case EntryField::Host:
        return QStringLiteral("host");
    case EntryField::Directory:
        return QStringLiteral("directory");
    case EntryField::User:
        return QStringLiteral("user name");
    case EntryField::Password:
        return QStringLiteral("password");
    default:
        return {};
    }
}

} // namespace

SizeParts splitSize(qint64 size)
{
    // A negative size gives all zeros.
    if (size < 0)
        return {};
    // For example, 3146753 splits into 3 MB (3145728), 1 KB (1024) and 1 byte.
    return { size / kMegabyte, (size % kMegabyte) / kKilobyte, size % kKilobyte };
}

std::optional<qint64> measurePath(const QString &path)
{
    const QFileInfo info(path);
    // A missing path gives no value at all, which is kept apart from an empty file measuring 0.
    if (!info.exists())
        return std::nullopt;
    if (info.isDir())
        return getDirSize(path);
    return info.size();
}

QList<QChar> stripInvalidDirChars(QString &text)
{
    QList<QChar> found;
    // The loop walks the table, not the text, so each character is reported once and in table
    // order. For example, "a*b:c*" reports ':' then '*' and leaves "abc".
    for (const char16_t c : kInvalidDirChars) {
        const QChar ch(c);
        if (!text.contains(ch))
            continue;
        found << ch;
        text.remove(ch);
    }
    return found;
}

bool addMaskRow(QStringList &rows, const QString &mask)
{
    const QString trimmed = mask.trimmed();
    // Duplicates are compared after trimming and with case, so "*.TXT" is added beside "*.txt".
    if (trimmed.isEmpty() || rows.contains(trimmed, Qt::CaseSensitive))
        return false;
    rows << trimmed;
    return true;
}

int moveRow(QStringList &rows, int index, int step)
{
    const int target = index + step;
    // Both the row and its target must lie in range. With 3 rows, index 2 and step +1 give target
    // 3, so the answer is -1 and the list is unchanged.
    if (index < 0 || index >= rows.size() || target < 0 || target >= rows.size())
        return -1;
    rows.move(index, target);
    return target;
}

QString maskRowsToList(const QStringList &rows)
{
    QString text;
    stringsToList(rows, text);
    return text;
}

QString optionsFromChecks(const std::array<bool, 6> &checked)
{
    QString options;
    // Letters are appended in box order, so boxes 0 and 3 checked give "CU".
    for (std::size_t i = 0; i < kRenameOptionLetters.size(); ++i) {
        if (checked[i])
            options += kRenameOptionLetters[i];
    }
    return options;
}

std::array<bool, 6> checksFromOptions(const QString &options)
{
    std::array<bool, 6> checked {};
    for (std::size_t i = 0; i < kRenameOptionLetters.size(); ++i)
        checked[i] = options.contains(kRenameOptionLetters[i]);
    return checked;
}

QPair<QString, QString> splitPickerRow(const QString &row)
{
    const QString trimmed = row.trimmed();
    // Only the first ";" splits the row: "a;b;c" gives code "a" and description "b;c".
    const qsizetype at = trimmed.indexOf(QLatin1Char(';'));
    if (at < 0)
        return { QString(), trimmed };
    return { trimmed.left(at), trimmed.mid(at + 1) };
}

bool checkFolderList(const QString &text, const std::function<bool(const QString &)> &exists)
{
    QString list = text;
    // Leading ";" characters are dropped and empty items are skipped. The first missing folder
    // fails the whole list, and a list with no folder in it is invalid. For example, ";a;;b;"
    // checks only a and b.
    while (list.startsWith(QLatin1Char(';')))
        list.remove(0, 1);
    bool valid = false;
    const QStringList items = list.split(QLatin1Char(';'));
    for (const QString &item : items) {
        const QString folder = item.trimmed();
        if (folder.isEmpty())
            continue;
        if (!exists(folder))
            return false;
        valid = true;
    }
    return valid;
}

EntryCheck normaliseFtpEntry(FtpEntryFields &fields)
{
    // For example, "srv\\pub\\" loses its trailing "\" to give "srv\\pub", then becomes "srv/pub".
    fields.host = withoutTrailing(fields.host.trimmed(), QStringLiteral("/\\")).replace(QLatin1Char('\\'), u'/');
    QString directory = withoutTrailing(fields.directory.trimmed(), QStringLiteral("/\\"));
    // For example, "pub/" becomes "/pub", and an empty directory becomes "/".
    if (!directory.startsWith(QLatin1Char('/')))
        directory.prepend(QLatin1Char('/'));
    fields.directory = directory;
    fields.user = fields.user.trimmed();
    fields.password = fields.password.trimmed();

    // Trimming happens before this check, so a host made only of blanks counts as empty.
    if (fields.host.isEmpty())
        return fail(EntryField::Host, QStringLiteral("Check Host"));
    if (fields.user.isEmpty())
        return fail(EntryField::User, QStringLiteral("Check UserName"));
    // The location keeps its fields between ";"-separated entries and reads
    // the account up to the "@" before the host: neither may appear where it
    // would be taken for a separator.
    const QList<QPair<EntryField, const QString *>> all
        = { { EntryField::Host, &fields.host }, { EntryField::Directory, &fields.directory },
              { EntryField::User, &fields.user }, { EntryField::Password, &fields.password } };
    // The first field holding ";" is reported, in the order host, directory, user, password.
    for (const auto &[field, value] : all) {
        if (value->contains(QLatin1Char(';')))
            return fail(field,
                QStringLiteral("The %1 cannot hold a \";\": the rule's list of locations uses it as the separator.")
                    .arg(fieldName(field)));
    }
    if (fields.directory.contains(QLatin1Char('@')))
        return fail(EntryField::Directory,
            QStringLiteral("The directory cannot hold a \"@\": the stored location would read it as the end of "
                           "the account."));
    // Only a password to be stored hidden is tested, by hiddenTextStorable with the fixed key.
    if (fields.hidePassword && !hiddenTextStorable(fields.password, QString::fromUtf16(kHiddenPasswordKey)))
        return fail(EntryField::Password,
            QStringLiteral("This password cannot be stored hidden: its hidden form would hold a zero byte, which "
                           "would cut it short. Change one character or store it without hiding."));
    return {};
}

EntryCheck checkPop3Entry(Pop3EntryFields &fields)
{
    // The host is tested as given, while the user name and password are trimmed in place before
    // their tests.
    if (fields.host.isEmpty())
        return fail(EntryField::Host, QStringLiteral("Check Host"));
    fields.user = fields.user.trimmed();
    if (fields.user.isEmpty())
        return fail(EntryField::User, QStringLiteral("Check UserName"));
    fields.password = fields.password.trimmed();
    if (fields.password.isEmpty())
        return fail(EntryField::Password, QStringLiteral("Check Password"));
    return {};
}

EntryCheck checkSmtpEntry(const QString &host, const QString &password)
{
    if (host.trimmed().isEmpty())
        return fail(EntryField::Host, QStringLiteral("Check Host"));
    // The checks stop at the first failure, in the order host, then "|", then surrounding blanks.
    if (password.contains(QLatin1Char('|')))
        return fail(EntryField::Password,
            QStringLiteral("The password cannot hold a \"|\": the mail destination separates its fields with it."));
    if (password != password.trimmed())
        return fail(EntryField::Password,
            QStringLiteral("The password cannot begin or end with a blank: the mail destination trims every "
                           "field, so it would be stored without them."));
    return {};
}

// For example, "12" stays as it is and "x" becomes "0".
QString exitCodeCell(const QString &text) { return isInteger(text) ? text : QStringLiteral("0"); }

EntryCheck checkIPv4Entry(const QString &text)
{
    // The message quotes the trimmed text.
    if (isInvalidIPv4(text))
        return fail(EntryField::Host,
            QStringLiteral("\"%1\" is not an IPv4 address: give four numbers from 0 to 255 with dots between them.")
                .arg(text.trimmed()));
    return {};
}

} // namespace travesko::desktop
