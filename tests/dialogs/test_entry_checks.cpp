// The widget-free rules of the filter and entry dialogs.

#include "common/paths/locations.h"
#include "desktop/dialogs/entry_checks.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace travesko;
using namespace travesko::desktop;

TEST(SizeParts, SplitsIntoMegabytesKilobytesAndBytes)
{
    // Parts use powers of 1024: 4·1048576 = 4194304, plus 786·1024 = 804864, plus 832 bytes gives
    // 5000000.
    EXPECT_EQ(splitSize(5000000), (SizeParts { 4, 786, 832 }));
    // Zero gives all-zero parts.
    EXPECT_EQ(splitSize(0), (SizeParts {}));
    // One of each unit: 1048576 + 1024 + 1 gives 1 MB, 1 KB and 1 byte.
    EXPECT_EQ(splitSize(1048576 + 1024 + 1), (SizeParts { 1, 1, 1 }));
    // A negative size also gives zero parts, not negative pieces.
    EXPECT_EQ(splitSize(-5), (SizeParts {}));
}

TEST(SizeParts, MeasuresFilesAndFoldersAndNothingElse)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("a.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(3000, 'x'));
    file.close();
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    QFile inner(dir.filePath(QStringLiteral("sub/b.bin")));
    ASSERT_TRUE(inner.open(QIODevice::WriteOnly));
    inner.write(QByteArray(500, 'y'));
    inner.close();
    EXPECT_EQ(measurePath(file.fileName()), 3000);
    // A folder measures as the sum of every file below it, subfolders included: 3000 + 500.
    EXPECT_EQ(measurePath(dir.path()), 3500);
    // A missing path gives no value, which is distinct from a size of 0.
    EXPECT_EQ(measurePath(dir.filePath(QStringLiteral("missing"))), std::nullopt);
}

TEST(MaskRows, AddsTrimmedMasksOnceComparedWithCase)
{
    QStringList rows { QStringLiteral("*.pdf") };
    // Trimmed before comparing, so "  *.pdf " duplicates the existing row and is refused.
    EXPECT_FALSE(addMaskRow(rows, QStringLiteral("  *.pdf ")));
    // Blank once trimmed: refused.
    EXPECT_FALSE(addMaskRow(rows, QStringLiteral("   ")));
    // The comparison is case sensitive, so "*.PDF" becomes a new row.
    EXPECT_TRUE(addMaskRow(rows, QStringLiteral("*.PDF")));
    EXPECT_EQ(rows, (QStringList { QStringLiteral("*.pdf"), QStringLiteral("*.PDF") }));
    // Joined with a semicolon after every row, the last included.
    EXPECT_EQ(maskRowsToList(rows), QStringLiteral("*.pdf;*.PDF;"));
}

TEST(MaskRows, MovesOnePlaceButNotPastTheEnds)
{
    QStringList rows { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") };
    // Moving the first row up is refused with -1 and leaves the rows as they were.
    EXPECT_EQ(moveRow(rows, 0, -1), -1);
    EXPECT_EQ(moveRow(rows, 2, 1), -1);
    // A negative index is refused too.
    EXPECT_EQ(moveRow(rows, -1, 1), -1);
    // Returns the moved row's new index: "c" at 2 moves up to 1 and swaps with "b".
    EXPECT_EQ(moveRow(rows, 2, -1), 1);
    EXPECT_EQ(rows, (QStringList { QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("b") }));
}

TEST(InvalidDirChars, RemovesEachAndReportsThemInTableOrder)
{
    QString text = QStringLiteral("a?b:c?|");
    // Each removed character is reported once, in the order of the invalid-character table rather
    // than the text: ":" comes before "?" although "?" occurs first, and the second "?" is not
    // listed again.
    const QList<QChar> found = stripInvalidDirChars(text);
    EXPECT_EQ(text, QStringLiteral("abc"));
    EXPECT_EQ(found, (QList<QChar> { u':', u'?', u'|' }));
    QString clean = QStringLiteral("plain");
    // Nothing to strip gives an empty list.
    EXPECT_TRUE(stripInvalidDirChars(clean).isEmpty());
}

TEST(RenameOptions, LettersFollowTheBoxOrder)
{
    // Six boxes map to letters in box order; the first three give "CEA".
    EXPECT_EQ(optionsFromChecks({ true, true, true, false, false, false }), QStringLiteral("CEA"));
    // The last two boxes give "RM".
    EXPECT_EQ(optionsFromChecks({ false, false, false, false, true, true }), QStringLiteral("RM"));
    // Reading back ignores letter order: "EC" sets the first two boxes.
    const std::array<bool, 6> fromCe = checksFromOptions(QStringLiteral("EC"));
    EXPECT_EQ(fromCe, (std::array<bool, 6> { true, true, false, false, false, false }));
    // No letters leave all boxes unchecked.
    EXPECT_EQ(checksFromOptions(QString()), (std::array<bool, 6> {}));
}

TEST(PickerRows, SplitAtTheFirstSemicolon)
{
    // Both parts are trimmed.
    EXPECT_EQ(splitPickerRow(QStringLiteral(" %FN;File Name ")),
        qMakePair(QStringLiteral("%FN"), QStringLiteral("File Name")));
    // Only the first ";" splits; later ones stay in the description.
    EXPECT_EQ(splitPickerRow(QStringLiteral("%DT;Date; and time")),
        qMakePair(QStringLiteral("%DT"), QStringLiteral("Date; and time")));
    // A row with no ";" has an empty code and its whole text as the description, which is how
    // headings are shown.
    EXPECT_EQ(splitPickerRow(QStringLiteral("Heading only")), qMakePair(QString(), QStringLiteral("Heading only")));
}

TEST(FolderList, EveryNamedFolderMustExist)
{
    // Only "a" and "b" count as existing, so the check touches no disk.
    const auto exists = [](const QString &path) { return path == QLatin1String("a") || path == QLatin1String("b"); };
    // Empty entries are skipped and names trimmed, so " b " is checked as "b".
    EXPECT_TRUE(checkFolderList(QStringLiteral(";;a; b ;"), exists));
    // One missing name fails the whole list.
    EXPECT_FALSE(checkFolderList(QStringLiteral("a;missing;b"), exists));
    // A list of nothing but blanks fails.
    EXPECT_FALSE(checkFolderList(QStringLiteral(" ; "), exists));
}

TEST(FtpEntry, CleansTheFields)
{
    struct Case {
        QString host, directory, expectedHost, expectedDirectory;
    };
    // Host: surrounding blanks and trailing slashes go and backslashes become slashes. Directory:
    // a leading "/" is added, trailing slashes go, and empty becomes "/".
    const Case cases[] = {
        { QStringLiteral("host/"), QString(), QStringLiteral("host"), QStringLiteral("/") },
        { QStringLiteral("host"), QStringLiteral("in/out/"), QStringLiteral("host"), QStringLiteral("/in/out") },
        { QStringLiteral("ho\\st\\"), QStringLiteral("/x//"), QStringLiteral("ho/st"), QStringLiteral("/x") },
        { QStringLiteral(" host "), QStringLiteral("/"), QStringLiteral("host"), QStringLiteral("/") },
    };
    for (const Case &c : cases) {
        // User and password are trimmed as well.
        FtpEntryFields fields { c.host, c.directory, QStringLiteral(" anna "), QStringLiteral(" pw ") };
        EXPECT_TRUE(normaliseFtpEntry(fields).ok()) << c.host.toStdString();
        EXPECT_EQ(fields.host, c.expectedHost);
        EXPECT_EQ(fields.directory, c.expectedDirectory);
        EXPECT_EQ(fields.user, QStringLiteral("anna"));
        EXPECT_EQ(fields.password, QStringLiteral("pw"));
    }
}

TEST(FtpEntry, RefusesWhatTheLocationCannotCarry)
{
    struct Case {
        FtpEntryFields fields;
        EntryField field;
        QString inMessage;
    };
    const QString ok = QStringLiteral("x");
    // Each case gives the field the check should point at and part of its message; the first case
    // has both a bad host and an empty user, and the host is reported.
    const Case cases[] = {
        { { QStringLiteral("/"), ok, QString(), ok }, EntryField::Host, QStringLiteral("Check Host") }, // host first
        { { ok, ok, QStringLiteral("  "), ok }, EntryField::User, QStringLiteral("Check UserName") },
        { { QStringLiteral("a;b"), ok, ok, ok }, EntryField::Host, QStringLiteral("\";\"") },
        { { ok, QStringLiteral("in;out"), ok, ok }, EntryField::Directory, QStringLiteral("\";\"") },
        { { ok, ok, QStringLiteral("an;na"), ok }, EntryField::User, QStringLiteral("\";\"") },
        { { ok, ok, ok, QStringLiteral("p;w") }, EntryField::Password, QStringLiteral("\";\"") },
        { { ok, QStringLiteral("in@out"), ok, ok }, EntryField::Directory, QStringLiteral("\"@\"") },
    };
    for (Case c : cases) {
        const EntryCheck check = normaliseFtpEntry(c.fields);
        EXPECT_EQ(check.field, c.field) << c.inMessage.toStdString();
        EXPECT_TRUE(check.message.contains(c.inMessage)) << check.message.toStdString();
    }
    // "@" in the account is fine: the location is read up to the last one.
    FtpEntryFields account { ok, ok, QStringLiteral("a@b"), QStringLiteral("p@w") };
    EXPECT_TRUE(normaliseFtpEntry(account).ok());
}

TEST(FtpEntry, RefusesAPasswordWhoseHiddenFormHoldsAZeroByte)
{
    const QString key = QString::fromUtf16(kHiddenPasswordKey);
    // Hiding adds the key's byte: a character that many below 256 wraps to 0.
    const QString zeroing = QString(QChar(256 - key.at(0).unicode()));
    // The helper must already report this text as unstorable before the entry check is tried.
    ASSERT_FALSE(hiddenTextStorable(zeroing, key));
    // The fifth field set means the password is stored hidden; the same password with it cleared
    // is stored in clear and passes.
    FtpEntryFields hidden { QStringLiteral("h"), QString(), QStringLiteral("u"), zeroing, true };
    const EntryCheck check = normaliseFtpEntry(hidden);
    EXPECT_EQ(check.field, EntryField::Password);
    EXPECT_TRUE(check.message.contains(QStringLiteral("zero byte")));
    FtpEntryFields clear { QStringLiteral("h"), QString(), QStringLiteral("u"), zeroing, false };
    EXPECT_TRUE(normaliseFtpEntry(clear).ok());
}

TEST(Pop3Entry, ChecksHostUserAndPasswordInOrder)
{
    Pop3EntryFields none;
    // All fields empty: the host is reported first.
    EXPECT_EQ(checkPop3Entry(none).message, QStringLiteral("Check Host"));
    Pop3EntryFields noUser { QStringLiteral("h"), QStringLiteral(" "), QString() };
    EXPECT_EQ(checkPop3Entry(noUser).message, QStringLiteral("Check UserName"));
    Pop3EntryFields noPassword { QStringLiteral("h"), QStringLiteral("u"), QStringLiteral("  ") };
    EXPECT_EQ(checkPop3Entry(noPassword).message, QStringLiteral("Check Password"));
    Pop3EntryFields all { QStringLiteral("h"), QStringLiteral(" u "), QStringLiteral(" p ") };
    EXPECT_TRUE(checkPop3Entry(all).ok());
    // A passed check also trims the user in place.
    EXPECT_EQ(all.user, QStringLiteral("u"));
}

TEST(SmtpEntry, RefusesBarsAndEdgeBlanksInThePassword)
{
    EXPECT_TRUE(checkSmtpEntry(QStringLiteral("h"), QStringLiteral("in side")).ok());
    // An empty password is allowed.
    EXPECT_TRUE(checkSmtpEntry(QStringLiteral("h"), QString()).ok());
    EXPECT_EQ(checkSmtpEntry(QString(), QStringLiteral("p")).message, QStringLiteral("Check Host"));
    // A bar, a leading blank or a trailing tab is each refused on the password field; an inner
    // blank passes.
    for (const QString &bad : { QStringLiteral("a|b"), QStringLiteral(" ab"), QStringLiteral("ab\t") }) {
        const EntryCheck check = checkSmtpEntry(QStringLiteral("h"), bad);
        EXPECT_EQ(check.field, EntryField::Password) << bad.toStdString();
    }
}

TEST(ExitCodeCells, AnythingButAnIntegerBecomesZero)
{
    EXPECT_EQ(exitCodeCell(QStringLiteral("12")), QStringLiteral("12"));
    // A negative integer is kept.
    EXPECT_EQ(exitCodeCell(QStringLiteral("-3")), QStringLiteral("-3"));
    EXPECT_EQ(exitCodeCell(QStringLiteral("x")), QStringLiteral("0"));
    // Empty text gives "0".
    EXPECT_EQ(exitCodeCell(QString()), QStringLiteral("0"));
}

TEST(IPv4Entry, OnlyDottedQuadsPass)
{
    EXPECT_TRUE(checkIPv4Entry(QStringLiteral("127.0.0.1")).ok());
    // A part above 255, only three parts, or a name are each refused.
    for (const QString &bad : { QStringLiteral("256.1.1.1"), QStringLiteral("1.2.3"), QStringLiteral("host") })
        EXPECT_FALSE(checkIPv4Entry(bad).ok()) << bad.toStdString();
}
