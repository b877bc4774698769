#pragma once
// The widget-free rules of the filter, rename and entry dialogs: what the
// dialogs compute, check and refuse, kept apart so that they are tested
// without a window.

#include <QChar>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

namespace travesko::desktop {

// --- Size filters: a size split into MB, KB and bytes (1 MB = 1048576).
struct SizeParts {
    qint64 mb = 0;
    qint64 kb = 0;
    qint64 bytes = 0;
    bool operator==(const SizeParts &) const = default;
};
SizeParts splitSize(qint64 size);
// The size a dropped path stands for: a file's size, the total of a folder's
// files; nothing when the path cannot be measured.
std::optional<qint64> measurePath(const QString &path);

// --- Mask lists.
// The characters a directory name cannot hold, in the order they are reported.
inline constexpr std::array<char16_t, 7> kInvalidDirChars = { u':', u'*', u'?', u'"', u'<', u'>', u'|' };
// Removes every invalid character from `text`; answers the ones found, once
// each, in table order.
QList<QChar> stripInvalidDirChars(QString &text);
// Appends the trimmed mask unless it is empty or already a row (compared with
// its case); answers whether it was added.
bool addMaskRow(QStringList &rows, const QString &mask);
// Moves row `index` one place up (-1) or down (+1); answers its new index, or
// -1 when it cannot move.
int moveRow(QStringList &rows, int index, int step);
// The rows as a stored list, each followed by ";".
QString maskRowsToList(const QStringList &rows);

// --- Rename options: the six letters in the order of the option boxes.
inline constexpr std::array<QChar, 6> kRenameOptionLetters
    = { QChar(u'C'), QChar(u'E'), QChar(u'A'), QChar(u'U'), QChar(u'R'), QChar(u'M') };
QString optionsFromChecks(const std::array<bool, 6> &checked);
std::array<bool, 6> checksFromOptions(const QString &options);

// --- Pickers: a row "code;description" split at its first ";" (no ";": an
// empty code and the whole row as description), trimmed first.
QPair<QString, QString> splitPickerRow(const QString &row);

// --- Folder entry: a ";"-list of folders, each of which must exist.
bool checkFolderList(const QString &text, const std::function<bool(const QString &)> &exists);

// --- FTP and SFTP entry. Each field takes its cleaned text; the first check
// that fails names the field and gives the message the dialog shows.
struct FtpEntryFields {
    QString host;
    QString directory;
    QString user;
    QString password;
    bool hidePassword = false;
};
enum class EntryField { None, Host, Port, Directory, User, Password };
struct EntryCheck {
    EntryField field = EntryField::None;
    QString message; // empty when every check passed
    bool ok() const { return field == EntryField::None; }
};
// Cleans the fields (host without trailing "/" or "\", "\" turned into "/";
// directory with one leading "/", no trailing ones, "/" when empty; user and
// password trimmed) and checks them in order: host and user not empty, and
// nothing the stored location cannot carry (";" in any field, "@" in the
// directory, a hidden password with a zero byte).
EntryCheck normaliseFtpEntry(FtpEntryFields &fields);

// --- POP3 entry: host, user name and password in that order, each not empty
// (user name and password trimmed).
struct Pop3EntryFields {
    QString host;
    QString user;
    QString password;
};
EntryCheck checkPop3Entry(Pop3EntryFields &fields);

// --- Mail entry: what the "[SMTP]" location cannot carry.
EntryCheck checkSmtpEntry(const QString &host, const QString &password);

// --- Exit codes: a cell that is no integer becomes "0".
QString exitCodeCell(const QString &text);

// --- An address field that must hold a dotted IPv4 address.
EntryCheck checkIPv4Entry(const QString &text);

} // namespace travesko::desktop
