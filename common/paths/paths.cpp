/*
 * Implements the separator and list helpers as free functions that work on copies of their input,
 * trimming first in each. walkList is the single ";"-list parser behind countNumbersInList,
 * isNumberInList and listToStrings, so all three agree on which items a list holds. The "Slash"
 * helpers go through toSlashes and the "Backslash" ones do not, which is the whole difference
 * between the two families.
 */
#include "common/paths/paths.h"

#include "platform/compat/delphi_strings.h"

#include <QDir>

#include <functional>

namespace travesko {

using compat::trim;

namespace {

constexpr QChar kBackslash = u'\\';
constexpr QChar kListDelimiter = u';';

// Removes every `c` at the end of `text`, trimming again after each removal, so
// "a/ / " loses both separators.
QString chopRepeated(QString text, QChar c)
{
    text = trim(text);
    while (text.endsWith(c))
        text = trim(text.chopped(1));
    return text;
}

// An empty text stays empty, so a blank folder never becomes the root "/".
QString appendOnce(const QString &text, QChar c) { return text.isEmpty() || text.endsWith(c) ? text : text + c; }

QString prependOnce(const QString &text, QChar c) { return text.isEmpty() || text.startsWith(c) ? text : c + text; }

QString toSlashes(const QString &path)
{
    QString text = trim(path);
    text.replace(kBackslash, kPathSeparator);
    return text;
}

// The list walk shared by the number tests and ListToStrings: the item before
// each ";" in turn, untrimmed; blank items skipped. `visit` returns false to stop.
void walkList(const QString &list, const std::function<bool(const QString &)> &visit)
{
    QString rest = trim(list);
    while (rest.startsWith(kListDelimiter))
        rest.remove(0, 1);
    while (!rest.isEmpty()) {
        // The ";" is added once at the end so indexOf always finds where the last item ends. "
        // ;;1; ;2" becomes "1; ;2;", giving "1", a skipped " ", then "2".
        if (!rest.endsWith(kListDelimiter))
            rest += kListDelimiter;
        const qsizetype at = rest.indexOf(kListDelimiter);
        const QString item = rest.left(at);
        rest = rest.mid(at + 1);
        if (trim(item).isEmpty())
            continue;
        if (!visit(item))
            return;
    }
}

} // namespace

QString addTrailingBackslash(const QString &path) { return appendOnce(trim(path), kPathSeparator); }

QString delTrailingBackslash(const QString &path) { return chopRepeated(path, kPathSeparator); }

QString addTrailingSlash(const QString &path) { return appendOnce(toSlashes(path), kPathSeparator); }

QString addLeadingSlash(const QString &path) { return prependOnce(toSlashes(path), kPathSeparator); }

QString delTrailingSlash(const QString &path) { return chopRepeated(toSlashes(path), kPathSeparator); }

QString removeBaseDir(const QString &base, const QString &path)
{
    const QString trimmedBase = trim(base);
    QString trimmedPath = trim(path);
    if (!trimmedBase.isEmpty() && trimmedPath.startsWith(trimmedBase))
        return trimmedPath.mid(trimmedBase.size());
    return trimmedPath;
}

QString getSystemTempDir()
{
    QString dir = QDir::tempPath();
    // The root keeps its "/": an empty text would turn every temp path relative.
    while (dir.size() > 1 && dir.endsWith(kPathSeparator))
        dir.chop(1);
    return dir;
}

bool isInteger(const QString &text) { return compat::tryStrToInt(text).has_value(); }

int countNumbersInList(const QString &list)
{
    int count = 0;
    walkList(list, [&count](const QString &item) {
        if (compat::tryStrToInt(item))
            ++count;
        return true;
    });
    return count;
}

bool isNumberInList(const QString &list, int number)
{
    bool found = false;
    walkList(list, [&found, number](const QString &item) {
        const auto value = compat::tryStrToInt(item);
        // found is reassigned for each item, but returning !found stops the walk at the first
        // match, so it stays true once set.
        found = value && *value == number;
        return !found;
    });
    return found;
}

void stringsToList(const QStringList &strings, QString &text)
{
    for (const QString &item : strings)
        text += item + kListDelimiter;
}

void listToStrings(const QString &list, QStringList *strings)
{
    if (!strings)
        return;
    // The list is cleared before the walk, so an empty or all-blank list leaves it empty.
    strings->clear();
    walkList(list, [strings](const QString &item) {
        strings->append(item);
        return true;
    });
}

// Rule 7 gives ".$7$".
QString tempSuffixId(int ruleId) { return QStringLiteral(".$") + QString::number(ruleId) + QLatin1Char('$'); }

QString changeNameCase(int mode, const QString &name, const QLocale &locale)
{
    switch (mode) {
    case 1:
        return locale.toLower(name);
    case 2:
        return locale.toUpper(name);
    default:
        return name;
    }
}

} // namespace travesko
