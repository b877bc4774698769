#pragma once
// Placeholder codes: "%" and two capital letters, optionally followed by ":" and a
// parameter (a character range "a-b" or a date format with [IncDay-1]-style
// modifiers); the codes themselves are in placeholder_codes.h. This file reads
// option texts and computes the value of one option for the file being handled;
// the sub-directory setups (subdir_setup.h) and the rename replacement texts
// (replacement_text.h) are built from it.
//
// Values that come from outside the operator's control (file names, MP3 tags) are
// made safe here before they become folder or file names: "/" and "\" are replaced
// by "_" and a value of "." or ".." is refused, so that no such value can climb
// out of the folder it is joined to. Only %IS (the file's own sub-folder below the
// source folder) brings folder separators, and only "/".

#include "common/logs/debug_trace.h"
#include "platform/compat/date_time.h"
#include "platform/compat/format_date_time.h"
#include "platform/compat/result.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace travesko {

// Where "now" and the locale's date formats come from; tests give their own.
struct PlaceholderEnv {
    compat::Clock clock = compat::systemNow;
    compat::FormatSettings formatSettings = compat::FormatSettings::system();
};

// The file a setup or replacement text is expanded for.
struct PlaceholderFile {
    QString fileName; // %FN, %FW, %FE
    QString inputFileName; // the file whose MP3 tags are read; empty: fileName
    QString inputDirectory; // the folder holding the file (%IS, MP3 file)
    QString readDir; // the rule's source folder, the base of %IS
    compat::SerialDateTime fileDate = 0; // %FD
};

// One trailing ":" removed, then the text from the fifth character with one
// leading ":" removed; empty for four characters or fewer.
QString getOptionParam(const QString &option);

struct OptionRange {
    int first = 0; // 1-based
    int last = 0;
};
// The parameter as "a-b" with a and b not 0 and b >= a; nothing otherwise.
std::optional<OptionRange> getOptionRange(const QString &option);
// Characters first..last of value (1-based); a range past the end gives what is there.
QString applyOptionRange(const QString &value, const OptionRange &range);

// Every "[...]" part of the trimmed format, left to right.
QStringList getOptionModifiers(const QString &format);
// The date formatted by the option's parameter (modifiers applied); nothing when
// the format holds one of " * : < > ? |. An empty format is the short date.
std::optional<QString> getOptionDate(const QString &option, compat::SerialDateTime date,
    const compat::FormatSettings &settings = compat::FormatSettings::system());

// Options that carry a character range (%IS, %FN, %FW) or a date format (%SD,
// %FD); the code is compared with case.
bool isRangeOption(const QString &option);
bool isDateOption(const QString &option);
// A range option with a valid range or a date option with a valid format; false
// for every other option.
bool hasValidParameter(const QString &option, const PlaceholderEnv &env);

// True when the option's first three characters equal, ignoring case, those of a
// trimmed row of the list ("option;label" rows).
bool isKnownOption(const QString &option, const QStringList &list);

// %FW: the name cut before the last "." that is not its first character.
QString fileNameWithoutExt(const QString &fileName);
// %FE: the extension with every leading "." removed.
QString fileExtNoDot(const QString &fileName);
// %IS: the input directory without trailing "/", less as many leading characters as
// readDir with a trailing "/" has; empty for a file directly in the source folder.
QString inputSubDir(const QString &readDir, const QString &inputDirectory);

// A value from outside made safe for a name: "/" and "\" become "_".
QString replaceFolderSeparators(const QString &value);
// True for "." and ".." (blanks around them included): names that would leave
// the folder they stand in or mean no folder at all.
bool isDotName(const QString &name);

// The value of one option of a setup or a replacement text (the code compared
// case-sensitively; unknown and command-only codes give an empty value). The
// option text is the code and its parameter, a closing ":" allowed. Fails when a
// value from outside is "." or ".." or %IS holds such a folder.
Result<QString> optionValue(
    const QString &option, const PlaceholderFile &file, const PlaceholderEnv &env, const Trace &trace);

} // namespace travesko
