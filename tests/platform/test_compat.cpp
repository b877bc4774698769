// Run-time helpers: Trim, number and boolean texts, dates, DOS file dates,
// FormatDateTime codes and code page 1252.

#include "platform/compat/cp1252.h"
#include "platform/compat/date_time.h"
#include "platform/compat/delphi_strings.h"
#include "platform/compat/format_date_time.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <utime.h>

using namespace travesko::compat;

// trim treats every code point at or below U+0020 as removable, so tabs, CR, LF and control
// characters such as U+0001 go too, while anything above U+0020 stays.
TEST(Trim, RemovesOnlyCharactersUpToBlank)
{
    // Only the ends are cut: the blank between a and b survives.
    EXPECT_EQ(trim(QStringLiteral(" \t\x01 a b \r\n")), QStringLiteral("a b"));
    // U+00A0 and U+0085 are not blanks here.
    EXPECT_EQ(trim(QString(QChar(0xA0)) + QStringLiteral("x") + QChar(0x85)),
        QString(QChar(0xA0)) + QStringLiteral("x") + QChar(0x85));
    // trimLeft cuts only the leading blanks and keeps the trailing one; trimRight on the next line
    // is its mirror image.
    EXPECT_EQ(trimLeft(QStringLiteral("  x ")), QStringLiteral("x "));
    EXPECT_EQ(trimRight(QStringLiteral("  x ")), QStringLiteral("  x"));
    // A text made only of blanks trims to empty.
    EXPECT_EQ(trim(QStringLiteral("   ")), QString());
}

TEST(StrToInt, Table)
{
    // A row with no expected value is a text that tryStrToInt must refuse. The rows show the
    // accepted shape: leading blanks, an optional sign, then decimal digits or hex after $ or 0x,
    // and nothing after the digits, not even a blank. Decimal text past the int range fails, while
    // $FFFFFFFF wraps to -1 as a 32-bit pattern, and -$10 applies the sign to the hex value,
    // giving -16.
    struct Case {
        const char *text;
        std::optional<int> expected;
    } cases[] = {
        { "0", 0 },
        { "42", 42 },
        { " -2", -2 },
        { "+7", 7 },
        { "$FF", 255 },
        { "0x10", 16 },
        { "-$10", -16 },
        { "2147483647", 2147483647 },
        { "-2147483648", -2147483647 - 1 },
        { "2147483648", std::nullopt },
        { "$FFFFFFFF", -1 },
        { "", std::nullopt },
        { " ", std::nullopt },
        { "12a", std::nullopt },
        { "1 ", std::nullopt },
        { "1.5", std::nullopt },
        { "-", std::nullopt },
        { "$", std::nullopt },
    };
    // Each failing row prints its own text, so the message names the row.
    for (const auto &c : cases)
        EXPECT_EQ(tryStrToInt(QString::fromLatin1(c.text)), c.expected) << c.text;
    // strToIntDef gives back the default, 9 here, for any text tryStrToInt would refuse.
    EXPECT_EQ(strToIntDef(QStringLiteral("x"), 9), 9);
    // The 64-bit parser takes the largest qint64, which the int table above would refuse.
    EXPECT_EQ(strToInt64Def(QStringLiteral("9223372036854775807"), 0), Q_INT64_C(9223372036854775807));
}

TEST(StrToBool, Table)
{
    // Words are matched without regard to case, and any integer text counts: zero is false and
    // every other value (-1, 1, 5) is true. Other words and the empty text are refused.
    struct Case {
        const char *text;
        std::optional<bool> expected;
    } cases[] = {
        { "True", true },
        { "true", true },
        { "FALSE", false },
        { "-1", true },
        { "1", true },
        { "5", true },
        { "0", false },
        { "yes", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(tryStrToBool(QString::fromLatin1(c.text)), c.expected) << c.text;
    // Writing true gives 1, although -1 is also read back as true.
    EXPECT_EQ(boolToStr(true), QStringLiteral("1"));
}

TEST(DateTime, RoundTripAndEpoch)
{
    // A leap day with milliseconds, so the round trip must keep both the date and the sub-second
    // part.
    const QDateTime t(QDate(2024, 2, 29), QTime(13, 45, 30, 250), Qt::LocalTime);
    EXPECT_EQ(fromDateTime(toDateTime(t)), t);
    // The serial value counts days from this epoch, with the time of day as the fraction.
    EXPECT_DOUBLE_EQ(*encodeDate(1899, 12, 30), 0.0);
    // Two days after the epoch, because the day before this one counts as 1.
    EXPECT_DOUBLE_EQ(*encodeDate(1900, 1, 1), 2.0);
    // Noon is half a day.
    EXPECT_DOUBLE_EQ(*encodeTime(12, 0, 0, 0), 0.5);
    // 1899-12-29 06:00 is -1.25: the whole part counts back, the fraction forward.
    EXPECT_EQ(fromDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0), Qt::LocalTime));
    // dayOfWeek counts Sunday as 1, unlike QDate::dayOfWeek, where Sunday is 7.
    EXPECT_EQ(dayOfWeek(*encodeDate(2026, 12, 13)), 1); // a Sunday
    // Invalid parts give an empty optional instead of a number: a non-leap year has no 29th
    // February, and the next line shows there is no hour 24.
    EXPECT_FALSE(encodeDate(2023, 2, 29));
    EXPECT_FALSE(encodeTime(24, 0, 0, 0));
}

// The listing's and the log stamps' fast local times agree with Qt's, also
// around a change of daylight saving time and before 1970.
TEST(DateTime, FastLocalTimesAgreeWithQt)
{
    // TZ is saved so the process's zone is left as it was found.
    const QByteArray savedZone = qgetenv("TZ");
    // Besides UTC, three zones with daylight saving time, Lord Howe's shift being only half an
    // hour.
    for (const char *zone : { "UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe" }) {
        SCOPED_TRACE(zone);
        qputenv("TZ", zone);
        // Each change of TZ is followed by reloadTimeZone before any conversion.
        reloadTimeZone();
        // 2021-03-28 00:59:59.999 UTC is just before Berlin's spring change;
        // 2021-10-31 00:59:59 UTC just before its autumn change.
        for (const qint64 msecs :
            { qint64(0), qint64(-1), qint64(-86'400'001), qint64(1'616'893'199'999), qint64(1'616'893'200'000),
                qint64(1'635'641'999'000), qint64(1'635'642'000'500), qint64(4'102'444'800'123) }) {
            SCOPED_TRACE(msecs);
            // Every instant in the list, including those before 1970, must convert.
            const std::optional<SerialDateTime> fast = localDateTimeOf(msecs);
            ASSERT_TRUE(fast.has_value());
            // The reference goes through Qt: the instant in UTC is moved to local time, then
            // turned into a serial value.
            EXPECT_DOUBLE_EQ(*fast, toDateTime(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toLocalTime()));
        }
        const QDateTime stamp = stampNow();
        const QDateTime qt = QDateTime::currentDateTime();
        // The two clocks are read one after the other, so a second of slack is allowed, but the
        // UTC offset must match exactly.
        EXPECT_LE(std::abs(stamp.msecsTo(qt)), 1000);
        EXPECT_EQ(stamp.offsetFromUtc(), qt.offsetFromUtc());
    }
    // An unset TZ is restored as unset, since an empty TZ is not the same setting.
    if (savedZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedZone);
    // The zone is reloaded once more so later tests see the restored zone.
    reloadTimeZone();
}

// The packed value holds year minus 1980 from bit 25 up, the month from bit 21, the day from 16,
// the hour from 11, the minute from 5, and the seconds halved in the lowest five bits.
TEST(DosFileDate, PacksInTwoSecondStepsWithinRange)
{
    const SerialDateTime t = *encodeDate(2020, 6, 15) + *encodeTime(10, 20, 31, 0);
    const auto packed = dateTimeToFileDate(t);
    ASSERT_TRUE(packed);
    // 2020 packs as 40, and 31 seconds halve to 15, which drops the odd second.
    EXPECT_EQ(*packed, (40u << 25) | (6u << 21) | (15u << 16) | (10u << 11) | (20u << 5) | 15u);
    // Unpacking doubles 15 back to 30, so the time comes back one second early.
    EXPECT_EQ(
        fromDateTime(*fileDateToDateTime(*packed)), QDateTime(QDate(2020, 6, 15), QTime(10, 20, 30), Qt::LocalTime));
    // Years before 1980 cannot be packed, because the year field has no negative values.
    EXPECT_FALSE(dateTimeToFileDate(*encodeDate(1979, 12, 31)));
    // Seven year bits count up to 127, so 1980 + 127 is the last packable year, and the day after
    // its end fails.
    EXPECT_TRUE(dateTimeToFileDate(*encodeDate(2107, 12, 31)));
    EXPECT_FALSE(dateTimeToFileDate(*encodeDate(2108, 1, 1)));
    // An all-zero value has month 0 and does not unpack.
    EXPECT_FALSE(fileDateToDateTime(0)); // month 0
}

TEST(DosFileDate, FileAgeOfARealFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.txt"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // An even second, so the two-second packing loses nothing and the compare below can be exact.
    const QDateTime when(QDate(2019, 3, 4), QTime(5, 6, 8), Qt::LocalTime);
    // Access and modification time are both set to the same instant.
    utimbuf times { when.toSecsSinceEpoch(), when.toSecsSinceEpoch() };
    // utime needs the path in the file system's encoding, which QFile::encodeName gives.
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
    const auto age = fileAge(path);
    ASSERT_TRUE(age);
    EXPECT_EQ(fromDateTime(*fileDateToDateTime(*age)), when);
    // A missing file gives an empty optional.
    EXPECT_FALSE(fileAge(dir.filePath(QStringLiteral("missing"))));
}

TEST(FormatDateTime, CodesTable)
{
    const FormatSettings fs = FormatSettings::invariant();
    // Every field is below 10 and the milliseconds below 100, so one-letter codes and padded codes
    // give visibly different text.
    const QDateTime t(QDate(2024, 3, 7), QTime(9, 5, 4, 7), Qt::LocalTime);
    // In the rows, mm right after hh means minutes unless a letter code stands between them: in
    // hhdmm, d is the day 7 and mm falls back to the month 03. ddddd and tt are the short date and
    // long time of the settings (m/d/yyyy and hh:nn:ss here), and c joins them with a blank.
    struct Case {
        const char *format;
        const char *expected;
    } cases[] = {
        { "yyyymmdd", "20240307" },
        { "yyyymmddhhnnss", "20240307090504" },
        { "hh:mm", "09:05" }, // mm right after hh is minutes
        { "hh-mm", "09-05" }, // other characters in between do not matter
        { "hhdmm", "09703" }, // a letter in between does
        { "mm/dd/yy", "03/07/24" },
        { "d.m.yyyy", "7.3.2024" },
        { "ddd dddd", "Thu Thursday" },
        { "mmm mmmm", "Mar March" },
        { "YYYY-MM-DD", "2024-03-07" },
        { "h:n:s.zzz", "9:5:4.007" },
        { "ddddd", "3/7/2024" },
        { "tt", "09:05:04" },
        { "hh AM/PM", "09 AM" },
        { "h am/pm", "9 am" },
        { "'yyyy' \"mm\"", "yyyy mm" },
        { "c", "3/7/2024 09:05:04" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatDateTime(QString::fromLatin1(c.format), t, fs), QString::fromLatin1(c.expected)) << c.format;
    const QDateTime afternoon(QDate(2024, 3, 7), QTime(15, 0), Qt::LocalTime);
    // When an am/pm code is present, the hour runs on a 12-hour clock: 15 becomes 3, and a/p gives
    // a lowercase p.
    EXPECT_EQ(formatDateTime(QStringLiteral("h a/p"), afternoon, fs), QStringLiteral("3 p"));
    // ampm takes the afternoon text from the settings, which is PM for the invariant settings.
    EXPECT_EQ(formatDateTime(QStringLiteral("hh ampm"), afternoon, fs), QStringLiteral("03 PM"));
    // DateTimeToStr leaves the time out at midnight.
    EXPECT_EQ(dateTimeToStr(QDateTime(QDate(2024, 3, 7), QTime(0, 0), Qt::LocalTime), fs), QStringLiteral("3/7/2024"));
}

TEST(FormatDateTime, LocaleFormatsUseOurCodes)
{
    // The German locale's short date and long time patterns come out translated into this module's
    // codes.
    const FormatSettings de = FormatSettings::fromLocale(QLocale(QLocale::German, QLocale::Germany));
    const QDateTime t(QDate(2024, 3, 7), QTime(9, 5, 4), Qt::LocalTime);
    EXPECT_EQ(de.dateSeparator, QLatin1Char('.'));
    // The short date here is a two-digit day, month and year joined by dots, so 7 March 2024 reads
    // 07.03.24.
    EXPECT_EQ(formatDateTime(QStringLiteral("ddddd"), t, de), QStringLiteral("07.03.24"));
    EXPECT_EQ(formatDateTime(QStringLiteral("tt"), t, de), QStringLiteral("09:05:04"));
}

TEST(Cp1252, RoundTripsEveryByte)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    const QString text = fromCp1252(all);
    // ok starts false so the check below shows that the call set it.
    bool ok = false;
    // All 256 bytes survive, including those that code page 1252 leaves unassigned.
    EXPECT_EQ(toCp1252(text, &ok), all);
    EXPECT_TRUE(ok);
    // 0x80 and 0x9F map to their code page 1252 characters, while the unassigned 0x81 passes
    // through as U+0081.
    EXPECT_EQ(fromCp1252(QByteArray("\x80\x81\x9f", 3)), QString(QChar(0x20AC)) + QChar(0x81) + QChar(0x178));
    // A character with no byte in code page 1252 becomes a question mark and clears ok.
    EXPECT_EQ(toCp1252(QString(QChar(0x4E2D)), &ok), QByteArray("?"));
    EXPECT_FALSE(ok);
}
