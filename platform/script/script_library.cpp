/*
 * Registers the scripts' standard library into an Imports table. Each routine is a Pascal
 * declaration text paired with a host lambda that reads its arguments through HostCall, builds a
 * Value, writes var parameters back with HostCall::set, and reports errors through HostCall::fail.
 * addStandardLibrary adds the True, False and MaxInt constants, then the string, number, date and
 * run-control groups. The lambdas share small helpers: one clamps padding widths, one writes reals
 * in FloatToStr form, one splits file names at the last '/', and two turn non-finite or
 * out-of-range reals into a runtime error.
 */
#include "platform/script/script_library.h"

#include "platform/compat/date_time.h"
#include "platform/compat/delphi_strings.h"
#include "platform/compat/format_date_time.h"
#include "platform/script/script_ast.h"
#include "platform/script/script_imports.h"
#include "platform/script/script_types.h"

#include <QDateTime>
#include <QThread>

#include <cmath>
#include <limits>

namespace travesko::script {

namespace {

using compat::SerialDateTime;

// Registration of the library's own declarations cannot fail unless a
// declaration text below is wrong, which the library's test catches.
void add(Imports &imports, const char *declaration, HostFunction call)
{
    // The Status is checked only by Q_ASSERT, which release builds compile out.
    const Status added = imports.addFunction(QString::fromLatin1(declaration), std::move(call));
    Q_ASSERT(added.ok());
}

// Lets the lambdas below wrap a QString result in one call.
Value str(QString s) { return Value::str(std::move(s)); }

// Pads s with fill to width characters, on the left when left is true and on the right otherwise.
// A string that is already at least that long comes back unchanged and is never cut: pad("7", 3,
// '0', true) gives "007", and pad("abc", 1, ...) gives "abc".
QString pad(const QString &s, std::int64_t width, QChar fill, bool left)
{
    // Negative widths count as 0 and widths above 2^24 are capped, which bounds how much padding a
    // script can ask for.
    const qsizetype w = static_cast<qsizetype>(std::clamp<std::int64_t>(width, 0, std::int64_t(1) << 24));
    if (s.size() >= w)
        return s;
    const QString padding(w - s.size(), fill);
    return left ? padding + s : s + padding;
}

// FloatToStr: up to 15 significant digits, an exponent written "E20" / "E-7".
QString floatText(double v)
{
    // Qt writes the exponent with a sign and at least two digits, as in "1e+20" or "1.5e-07"; the
    // steps below turn these into "1E20" and "1.5E-7".
    QString s = QString::number(v, 'g', 15);
    const qsizetype e = s.indexOf(QLatin1Char('e'));
    if (e < 0)
        return s;
    QString mantissa = s.left(e);
    QString exponent = s.mid(e + 1);
    const bool negative = exponent.startsWith(QLatin1Char('-'));
    // Qt writes a sign after 'e', so the first character can be dropped; negative has already
    // recorded which sign it was.
    exponent.remove(0, 1); // the sign
    // Leading zeros are stripped but one digit is kept, so "07" becomes "7" and "00" becomes "0".
    while (exponent.size() > 1 && exponent.startsWith(QLatin1Char('0')))
        exponent.remove(0, 1);
    return mantissa + QStringLiteral("E") + (negative ? QStringLiteral("-") : QString()) + exponent;
}

// Turns an infinite or NaN result, such as Sqrt(-1) or an overflowing Power, into a script runtime
// error.
double checkedReal(const HostCall &c, double v)
{
    if (!std::isfinite(v))
        c.fail(QStringLiteral("Invalid floating point operation"));
    return v;
}

std::int64_t toInt64(const HostCall &c, double v)
{
    // The bound is 2^63. A double at or above it, or below -2^63, cannot be cast to int64 without
    // overflow, so it fails like a non-finite value; -2^63 itself passes.
    if (!std::isfinite(v) || v >= 9.2233720368547758e18 || v < -9.2233720368547758e18)
        c.fail(QStringLiteral("Invalid floating point operation"));
    return static_cast<std::int64_t>(v);
}

// Splits at the last '/': wantName gives the part after it, otherwise the part up to and including
// it. For "/a/b.txt" slash is 2, giving "b.txt" or "/a/". With no '/' slash is -1, so the name is
// the whole path and the directory is empty.
QString fileNamePart(const QString &path, bool wantName)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return wantName ? path.mid(slash + 1) : path.left(slash + 1);
}

// DateTimeToUnix and UnixToDateTime shift by this day number before scaling between days and
// seconds.
constexpr double kUnixEpochDay = 25569.0; // 1970-01-01 as a day number

void addStrings(Imports &im)
{
    add(im, "function IntToStr(Value: Int64): string;", [](HostCall &c) { return str(QString::number(c.integer(0))); });
    add(im, "function Int64ToStr(Value: Int64): string;",
        [](HostCall &c) { return str(QString::number(c.integer(0))); });
    add(im, "function IntToHex(Value: Int64; Digits: Integer): string;", [](HostCall &c) {
        return str(compat::intToHex(c.integer(0), static_cast<int>(std::clamp<std::int64_t>(c.integer(1), 0, 32))));
    });
    add(im, "function StrToInt(S: string): Integer;", [](HostCall &c) {
        const auto v = compat::tryStrToInt(c.string(0));
        if (!v)
            c.fail(QStringLiteral("'%1' is not a valid integer value").arg(c.string(0)));
        return Value::fromInt(*v);
    });
    add(im, "function StrToIntDef(S: string; Default: Integer): Integer;",
        [](HostCall &c) { return Value::fromInt(compat::strToIntDef(c.string(0), static_cast<int>(c.integer(1)))); });
    add(im, "function StrToInt64(S: string): Int64;", [](HostCall &c) {
        const auto v = compat::tryStrToInt64(c.string(0));
        if (!v)
            c.fail(QStringLiteral("'%1' is not a valid integer value").arg(c.string(0)));
        return Value::fromInt(*v);
    });
    add(im, "function StrToInt64Def(S: string; Default: Int64): Int64;",
        [](HostCall &c) { return Value::fromInt(compat::strToInt64Def(c.string(0), c.integer(1))); });
    add(im, "function Pos(SubStr, S: string): Integer;", [](HostCall &c) {
        // An empty SubStr gives 0; without this check, indexOf would report a match at the start.
        if (c.string(0).isEmpty())
            return Value::fromInt(0);
        // indexOf is 0-based and returns -1 when nothing is found, so adding 1 gives Pascal's
        // 1-based position or 0: Pos('lo', 'hello') is 4, Pos('x', 'hello') is 0.
        return Value::fromInt(c.string(1).indexOf(c.string(0)) + 1);
    });
    add(im, "procedure Delete(var S: string; Index, Count: Integer);", [](HostCall &c) {
        QString s = c.string(0);
        const std::int64_t index = c.integer(1);
        const std::int64_t count = c.integer(2);
        // Out of range deletes nothing or up to the end, never an error.
        if (index >= 1 && index <= s.size() && count > 0) {
            s.remove(static_cast<qsizetype>(index - 1),
                static_cast<qsizetype>(std::min<std::int64_t>(count, s.size() - index + 1)));
            c.set(0, str(s));
        }
        return Value();
    });
    add(im, "procedure Insert(Source: string; var S: string; Index: Integer);", [](HostCall &c) {
        QString s = c.string(1);
        // An Index below 1 inserts at the start and one past the end appends, so the position
        // never causes an error.
        const std::int64_t index = std::clamp<std::int64_t>(c.integer(2), 1, s.size() + 1);
        // The runtime is handed the length the string will have before the string is built, at the
        // script's current row and column.
        c.runtime().checkString(c.runtime().row, c.runtime().col, s.size() + c.string(0).size());
        s.insert(static_cast<qsizetype>(index - 1), c.string(0));
        c.set(1, str(s));
        return Value();
    });
    // UpperCase and AnsiUpperCase, like the LowerCase pair, use the same Unicode-aware QString
    // call, so non-ASCII letters change in both.
    add(im, "function UpperCase(S: string): string;", [](HostCall &c) { return str(c.string(0).toUpper()); });
    add(im, "function LowerCase(S: string): string;", [](HostCall &c) { return str(c.string(0).toLower()); });
    add(im, "function AnsiUpperCase(S: string): string;", [](HostCall &c) { return str(c.string(0).toUpper()); });
    add(im, "function AnsiLowerCase(S: string): string;", [](HostCall &c) { return str(c.string(0).toLower()); });
    add(im, "function Trim(S: string): string;", [](HostCall &c) { return str(compat::trim(c.string(0))); });
    add(im, "function TrimLeft(S: string): string;", [](HostCall &c) { return str(compat::trimLeft(c.string(0))); });
    add(im, "function TrimRight(S: string): string;", [](HostCall &c) { return str(compat::trimRight(c.string(0))); });
    add(im, "function PadL(S: string; I: LongInt): string;",
        [](HostCall &c) { return str(pad(c.string(0), c.integer(1), QLatin1Char(' '), true)); });
    add(im, "function PadR(S: string; I: LongInt): string;",
        [](HostCall &c) { return str(pad(c.string(0), c.integer(1), QLatin1Char(' '), false)); });
    add(im, "function PadZ(S: string; I: LongInt): string;",
        [](HostCall &c) { return str(pad(c.string(0), c.integer(1), QLatin1Char('0'), true)); });
    // Replicate and StringOfChar pad an empty string, so they get pad's width clamping; a count of
    // 0 or less gives ''.
    add(im, "function Replicate(C: Char; I: LongInt): string;",
        [](HostCall &c) { return str(pad({}, c.integer(1), c.string(0).at(0), true)); });
    add(im, "function StringOfChar(C: Char; Count: Integer): string;",
        [](HostCall &c) { return str(pad({}, c.integer(1), c.string(0).at(0), true)); });
    add(im, "function CompareText(S1, S2: string): Integer;",
        [](HostCall &c) { return Value::fromInt(compat::compareText(c.string(0), c.string(1))); });
    // QString::compare returns a negative, zero or positive number, not only -1, 0 or 1, ordered
    // by UTF-16 code units.
    add(im, "function CompareStr(S1, S2: string): Integer;",
        [](HostCall &c) { return Value::fromInt(c.string(0).compare(c.string(1))); });
    add(im, "function SameText(S1, S2: string): Boolean;",
        [](HostCall &c) { return Value::Bool(compat::sameText(c.string(0), c.string(1))); });
    add(im, "function StringReplace(S, OldPattern, NewPattern: string; IgnoreCase: Boolean): string;", [](HostCall &c) {
        // An empty OldPattern returns S as it is, because QString::replace with an empty pattern
        // would insert NewPattern at every position.
        if (c.string(1).isEmpty())
            return str(c.string(0));
        QString s = c.string(0);
        s.replace(c.string(1), c.string(2), c.boolean(3) ? Qt::CaseInsensitive : Qt::CaseSensitive);
        return str(s);
    });
    add(im, "function BoolToStr(B: Boolean): string;",
        [](HostCall &c) { return str(c.boolean(0) ? QStringLiteral("True") : QStringLiteral("False")); });
    add(im, "function ExtractFileName(const FileName: string): string;",
        [](HostCall &c) { return str(fileNamePart(c.string(0), true)); });
    add(im, "function ExtractFilePath(const FileName: string): string;",
        [](HostCall &c) { return str(fileNamePart(c.string(0), false)); });
    add(im, "function ExtractFileDir(const FileName: string): string;", [](HostCall &c) {
        QString dir = fileNamePart(c.string(0), false);
        // The trailing '/' is dropped unless the directory is just "/": "/a/b.txt" gives "/a" and
        // "/b.txt" gives "/".
        if (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
            dir.chop(1);
        return str(dir);
    });
    add(im, "function ExtractFileExt(const FileName: string): string;", [](HostCall &c) {
        const QString name = fileNamePart(c.string(0), true);
        // The dot is searched for only in the name part, so a dot in a directory ("/a.d/file")
        // gives ''. The result keeps the dot, as in ".txt".
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        return str(dot < 0 ? QString() : name.mid(dot));
    });
}

void addNumbers(Imports &im)
{
    // Round: half to even, as the FPU rounds by default.
    add(im, "function Round(E: Extended): Int64;",
        [](HostCall &c) { return Value::fromInt(toInt64(c, std::nearbyint(c.real(0)))); });
    // Trunc rounds toward zero, so Trunc(-2.7) is -2, whereas Round(2.5) above is 2 and Round(3.5)
    // is 4. Both fail through toInt64 when the result does not fit in an Int64.
    add(im, "function Trunc(E: Extended): Int64;",
        [](HostCall &c) { return Value::fromInt(toInt64(c, std::trunc(c.real(0)))); });
    add(im, "function Int(E: Extended): Extended;", [](HostCall &c) { return Value::real(std::trunc(c.real(0))); });
    // Frac keeps the sign of its argument: Frac(-1.75) is -1.75 - (-1) = -0.75.
    add(im, "function Frac(E: Extended): Extended;",
        [](HostCall &c) { return Value::real(c.real(0) - std::trunc(c.real(0))); });
    add(im, "function Sqrt(E: Extended): Extended;",
        [](HostCall &c) { return Value::real(checkedReal(c, std::sqrt(c.real(0)))); });
    add(im, "function Sin(E: Extended): Extended;", [](HostCall &c) { return Value::real(std::sin(c.real(0))); });
    add(im, "function Cos(E: Extended): Extended;", [](HostCall &c) { return Value::real(std::cos(c.real(0))); });
    add(im, "function Pi: Extended;", [](HostCall &) { return Value::real(3.14159265358979323846); });
    add(im, "function Power(Base, Exponent: Extended): Extended;",
        [](HostCall &c) { return Value::real(checkedReal(c, std::pow(c.real(0), c.real(1)))); });
    add(im, "function StrToFloat(S: string): Extended;", [](HostCall &c) {
        bool ok = false;
        const double v = compat::trim(c.string(0)).toDouble(&ok);
        if (!ok || !std::isfinite(v))
            c.fail(QStringLiteral("'%1' is not a valid floating point value").arg(c.string(0)));
        return Value::real(v);
    });
    add(im, "function StrToFloatDef(S: string; Default: Extended): Extended;", [](HostCall &c) {
        bool ok = false;
        const double v = compat::trim(c.string(0)).toDouble(&ok);
        // Text that does not parse, or parses to a non-finite value, yields Default instead of an
        // error.
        return Value::real(ok && std::isfinite(v) ? v : c.real(1));
    });
    add(im, "function FloatToStr(E: Extended): string;", [](HostCall &c) { return str(floatText(c.real(0))); });
    add(im, "function Random(Range: Integer): Integer;", [](HostCall &c) {
        const std::int64_t range = c.integer(0);
        return Value::fromInt(range <= 0 ? 0 : static_cast<std::int64_t>(std::rand()) % range);
    });
}

void addDates(Imports &im)
{
    add(im, "function Now: TDateTime;", [](HostCall &) { return Value::real(compat::nowDateTime()); });
    // Flooring the day number drops the time of day and gives midnight of today; Time below keeps
    // only the fraction, the part of the day that has passed.
    add(im, "function Date: TDateTime;", [](HostCall &) { return Value::real(std::floor(compat::nowDateTime())); });
    add(im, "function Time: TDateTime;", [](HostCall &) {
        const double now = compat::nowDateTime();
        return Value::real(now - std::floor(now));
    });
    add(im, "function EncodeDate(Year, Month, Day: Word): TDateTime;", [](HostCall &c) {
        const auto d = compat::encodeDate(
            static_cast<int>(c.integer(0)), static_cast<int>(c.integer(1)), static_cast<int>(c.integer(2)));
        if (!d)
            c.fail(QStringLiteral("Invalid argument to date encode"));
        return Value::real(*d);
    });
    add(im, "function EncodeTime(Hour, Min, Sec, MSec: Word): TDateTime;", [](HostCall &c) {
        const auto t = compat::encodeTime(static_cast<int>(c.integer(0)), static_cast<int>(c.integer(1)),
            static_cast<int>(c.integer(2)), static_cast<int>(c.integer(3)));
        if (!t)
            c.fail(QStringLiteral("Invalid argument to time encode"));
        return Value::real(*t);
    });
    add(im, "procedure DecodeDate(const DateTime: TDateTime; var Year, Month, Day: Word);", [](HostCall &c) {
        // The day number becomes a local QDateTime, and its parts go into the var arguments 1 to
        // 3, because argument 0 is the input.
        const QDate d = compat::fromDateTime(c.real(0)).date();
        c.set(1, Value::fromInt(d.year()));
        c.set(2, Value::fromInt(d.month()));
        c.set(3, Value::fromInt(d.day()));
        return Value();
    });
    add(im, "procedure DecodeTime(const DateTime: TDateTime; var Hour, Min, Sec, MSec: Word);", [](HostCall &c) {
        const QTime t = compat::fromDateTime(c.real(0)).time();
        c.set(1, Value::fromInt(t.hour()));
        c.set(2, Value::fromInt(t.minute()));
        c.set(3, Value::fromInt(t.second()));
        c.set(4, Value::fromInt(t.msec()));
        return Value();
    });
    add(im, "function DayOfWeek(const DateTime: TDateTime): Word;",
        [](HostCall &c) { return Value::fromInt(compat::dayOfWeek(c.real(0))); });
    add(im, "function FormatDateTime(const Fmt: string; DateTime: TDateTime): string;",
        [](HostCall &c) { return str(compat::formatDateTime(c.string(0), c.real(1))); });
    // DateToStr and TimeToStr are FormatDateTime with the fixed formats ddddd and tt, so their
    // output follows that function's rules.
    add(im, "function DateToStr(D: TDateTime): string;",
        [](HostCall &c) { return str(compat::formatDateTime(QStringLiteral("ddddd"), c.real(0))); });
    add(im, "function TimeToStr(D: TDateTime): string;",
        [](HostCall &c) { return str(compat::formatDateTime(QStringLiteral("tt"), c.real(0))); });
    add(im, "function DateTimeToStr(D: TDateTime): string;",
        [](HostCall &c) { return str(compat::dateTimeToStr(compat::fromDateTime(c.real(0)))); });
    add(im, "function StrToDate(S: string): TDateTime;", [](HostCall &c) {
        // The short date format of the system's settings, or ISO yyyy-mm-dd.
        const QString text = compat::trim(c.string(0));
        // ISO is tried first, so a yyyy-mm-dd text is read the same way on every system; the
        // system's short format is used only when ISO fails.
        QDate d = QDate::fromString(text, Qt::ISODate);
        if (!d.isValid())
            d = QLocale::system().toDate(text, QLocale::ShortFormat);
        if (!d.isValid())
            c.fail(QStringLiteral("'%1' is not a valid date").arg(text));
        return Value::real(*compat::encodeDate(d.year(), d.month(), d.day()));
    });
    add(im, "function DateTimeToUnix(D: TDateTime): Int64;", [](HostCall &c) {
        // Rounds to whole seconds, so a value 1.5 days after the epoch day gives 1.5 times the
        // seconds per day. Values too far from the epoch fail in toInt64.
        return Value::fromInt(toInt64(c, std::round((c.real(0) - kUnixEpochDay) * compat::kSecondsPerDay)));
    });
    add(im, "function UnixToDateTime(U: Int64): TDateTime;", [](HostCall &c) {
        // The inverse, without rounding: seconds are divided back into a fraction of a day and
        // added to the epoch day, so a negative U gives a day number below the epoch day.
        return Value::real(kUnixEpochDay + static_cast<double>(c.integer(0)) / compat::kSecondsPerDay);
    });
}

void addRunControl(Imports &im)
{
    // Gives scripts a Kind to pass; RaiseException and ExceptionToString use only the message and
    // ignore Kind.
    im.addConstant(QStringLiteral("erCustomError"), types::integer(), Value::fromInt(0));
    add(im, "procedure RaiseException(Kind: Integer; const Msg: string);",
        [](HostCall &c) -> Value { c.fail(c.string(1)); });
    add(im, "function GetExceptionMessage: string;", [](HostCall &c) { return str(c.runtime().exceptionMessage); });
    add(im, "function ExceptionToString(Kind: Integer; const Msg: string): string;",
        [](HostCall &c) { return str(c.string(1)); });
    // Sleep asks for a stop every 50 ms, so a stop is not held up (a slice
    // counts as one step for the step limit, but the stop is asked at every
    // slice, not only at every 1024th step).
    add(im, "procedure Sleep(Milliseconds: Cardinal);", [](HostCall &c) {
        // Example: 120 ms sleeps 50, 50 and 20 ms, with a tick and a stop check before each slice;
        // a count of 0 or less returns at once.
        std::int64_t left = c.integer(0);
        Runtime &rt = c.runtime();
        while (left > 0) {
            rt.tick(rt.row, rt.col);
            rt.checkStop(rt.row, rt.col);
            const std::int64_t slice = std::min<std::int64_t>(left, 50);
            QThread::msleep(static_cast<unsigned long>(slice));
            left -= slice;
        }
        return Value();
    });
}

} // namespace

void addStandardLibrary(Imports &imports)
{
    // True, False and MaxInt are host constants rather than keywords, since the lexer has no token
    // for them; MaxInt is the 32-bit maximum, 2147483647.
    imports.addConstant(QStringLiteral("True"), types::boolean(), Value::Bool(true));
    imports.addConstant(QStringLiteral("False"), types::boolean(), Value::Bool(false));
    imports.addConstant(
        QStringLiteral("MaxInt"), types::integer(), Value::fromInt(std::numeric_limits<std::int32_t>::max()));
    addStrings(imports);
    addNumbers(imports);
    addDates(imports);
    addRunControl(imports);
}

} // namespace travesko::script
