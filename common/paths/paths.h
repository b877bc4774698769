#pragma once
// Separator and ";"-list helpers, number tests, the rule's temporary suffix and
// name case. All stateless: any thread may call any of them.
//
// Separators: "/" is the local separator. The "Backslash" helpers keep their
// historic names (every caller knows them by those) but work with "/"; a "\"
// is an ordinary character of a Linux file name and they leave it alone. The
// "Slash" helpers serve remote (FTP, SFTP) paths typed by the operator and turn
// "\" into "/" as they always did.

#include "platform/compat/date_time.h"

#include <QChar>
#include <QLocale>
#include <QString>
#include <QStringList>

namespace travesko {

inline constexpr QChar kPathSeparator = u'/';

// Each of these first trims the text (Trim: every character up to U+0020).
QString addTrailingBackslash(const QString &path); // "/" appended unless empty or already there
QString delTrailingBackslash(const QString &path); // every trailing "/" removed, trimmed after each
QString addTrailingSlash(const QString &path); // "\" -> "/", then "/" appended
QString addLeadingSlash(const QString &path); // "\" -> "/", then "/" put in front
QString delTrailingSlash(const QString &path); // "\" -> "/", every trailing "/" removed

// Both trimmed; when `path` starts with `base` (case-sensitive; an empty base never
// matches) the path without the base's length of leading characters, else the
// trimmed path.
QString removeBaseDir(const QString &base, const QString &path);

// The system's temporary folder without a trailing "/".
QString getSystemTempDir();

// Numbers and ";"-lists. The list walk trims the text, drops leading ";", and
// skips items whose trimmed form is empty; number items are converted untrimmed
// (leading blanks are allowed by the conversion, trailing ones are not).
bool isInteger(const QString &text);
int countNumbersInList(const QString &list);
bool isNumberInList(const QString &list, int number);
// Appends every string, each followed by ";", to `text` (nothing cleared first).
void stringsToList(const QStringList &strings, QString &text);
// Nothing when `strings` is null; else clears it and adds every non-blank item
// unchanged (not trimmed).
void listToStrings(const QString &list, QStringList *strings);

// The rule's temporary-file marker: ".$" + id + "$".
QString tempSuffixId(int ruleId);

// Name case as the rule's OutputfNameCase setting numbers it: 1 lower case,
// 2 upper case (by the locale's rules), anything else unchanged.
QString changeNameCase(int mode, const QString &name, const QLocale &locale = QLocale::system());

} // namespace travesko
