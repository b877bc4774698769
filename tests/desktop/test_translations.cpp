// The registry of translatable texts, the language file reader and lookup,
// and the two shipped language files.

#include "shared_widgets/translations.h"

#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSet>
#include <QTemporaryDir>

namespace travesko::desktop {
namespace {

// Set by the build to the folder holding the shipped English.xml and Deutsch.xml.
const QString kShippedDir = QStringLiteral(TRAVESKO_LANGUAGE_DIR);

QByteArray languageXml(const QByteArray &body)
{
    // Every test body is wrapped in the XML declaration and a language root whose caption is
    // "Test".
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<language caption=\"Test\">" + body + "</language>\n";
}

TEST(TextRegistry, BuiltInTextsInOrderWithTheirBlanks)
{
    TextRegistry texts;
    registerBuiltInTexts(texts);
    // Names() keeps registration order, so the first built-in registered is StopScanTxt; names may
    // hold blanks and commas, and texts may start with a blank.
    EXPECT_EQ(texts.Names().first(), QStringLiteral("StopScanTxt"));
    EXPECT_TRUE(texts.Names().contains(QStringLiteral("MP3 ID3V2, Lead Artist")));
    EXPECT_EQ(texts.Text(QStringLiteral("IncludeDirNameFilter")), QStringLiteral(" Include Directory Name Filter"));
    EXPECT_EQ(texts.Text(QStringLiteral("RestartAfterCopyTo")), QStringLiteral("You need to restart Travesko now"));
    // A name registered twice keeps its first text; unknown names show themselves.
    EXPECT_FALSE(texts.registerText(QStringLiteral("StopScanTxt"), QStringLiteral("other")));
    EXPECT_EQ(texts.Text(QStringLiteral("StopScanTxt")), QStringLiteral("Stop Scanning"));
    EXPECT_EQ(texts.Text(QStringLiteral("NoSuchText")), QStringLiteral("NoSuchText"));
    // The list size equals the size of the set built from it only when no name is registered
    // twice.
    EXPECT_EQ(texts.Names().size(), QSet<QString>(texts.Names().begin(), texts.Names().end()).size());
}

TEST(LanguageFile, TextsReplaceByNameAndMissingOnesStayEnglish)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Test.xml"));
    test::writeFile(path,
        languageXml("<form name=\"frmMain\"><property component=\"btnScan\" name=\"toolTip\">"
                    "  Tipp &amp; mehr </property></form>"
                    "<texts><text name=\"StopScanTxt\">Scannen beenden</text>"
                    "<text name=\"IncludeDirNameFilter\"> Filter </text>"
                    "<text name=\"Unknown\">ignored</text><unknown/></texts><extra/>"));
    // The reader decodes &amp; but keeps the blanks around the text, and it passes over unknown
    // elements and text names without failing.
    const Result<LanguageFile> file = loadLanguageFile(path);
    ASSERT_TRUE(file.ok()) << file.error().message.toStdString();
    ASSERT_EQ(file.value().components.size(), 1);
    EXPECT_EQ(file.value().components.first().text, QStringLiteral("  Tipp & mehr "));

    TextRegistry texts;
    registerBuiltInTexts(texts);
    // A value left from an earlier language is set here to check that applying a file first puts
    // texts it does not name back to English.
    texts.setText(QStringLiteral("AreYouSure"), QStringLiteral("left from an earlier language"));
    // Two of the file's three texts have registered names, so 2 is returned; "Unknown" is neither
    // counted nor added.
    EXPECT_EQ(applyLanguageTexts(file.value(), texts), 2);
    EXPECT_EQ(texts.Text(QStringLiteral("StopScanTxt")), QStringLiteral("Scannen beenden"));
    EXPECT_EQ(texts.Text(QStringLiteral("IncludeDirNameFilter")), QStringLiteral(" Filter "));
    EXPECT_EQ(texts.Text(QStringLiteral("AreYouSure")), QStringLiteral("Are you sure ?"));
}

TEST(LanguageFile, RefusesFilesThatAreNotLanguageFiles)
{
    QTemporaryDir dir;
    struct Case {
        const char *what;
        QByteArray content;
        const char *reason;
    } const cases[] = {
        { "document type declaration",
            "<?xml version=\"1.0\"?><!DOCTYPE language [<!ENTITY a \"aaaa\">]><language>&a;</language>",
            "document type declaration" },
        { "other root", "<?xml version=\"1.0\"?><translations/>", "root element" },
        { "property that is no text",
            languageXml(
                "<form name=\"frmMain\"><property component=\"btnScan\" name=\"enabled\">false</property></form>"),
            "carries no text" },
        { "column caption without its column",
            languageXml("<form name=\"frmA\"><property component=\"grid\" name=\"headerText\">x</property></form>"),
            "carries no text" },
        { "column caption with a word for its column",
            languageXml("<form name=\"frmA\"><property component=\"grid\" name=\"headerTextA\">x</property></form>"),
            "carries no text" },
        { "form without name", languageXml("<form><property component=\"b\" name=\"text\">x</property></form>"),
            "form without a name" },
        { "text without name", languageXml("<texts><text>x</text></texts>"), "text without a name" },
        { "broken XML", "<?xml version=\"1.0\"?><language><texts></language>", "not well-formed" },
        { "empty file", "", "not well-formed" },
    };
    // Each case overwrites the same file, and every error message must name both the path and the
    // reason.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("case.xml"));
        test::writeFile(path, c.content);
        const Result<LanguageFile> file = loadLanguageFile(path);
        ASSERT_FALSE(file.ok());
        EXPECT_TRUE(file.error().message.contains(path));
        EXPECT_TRUE(file.error().message.contains(QLatin1String(c.reason))) << file.error().message.toStdString();
    }

    const QString big = dir.filePath(QStringLiteral("big.xml"));
    // One byte over kMaxLanguageFileBytes is refused even though the content is only blanks.
    test::writeFile(big, QByteArray(kMaxLanguageFileBytes + 1, ' '));
    EXPECT_FALSE(loadLanguageFile(big).ok());
    EXPECT_EQ(loadLanguageFile(dir.filePath(QStringLiteral("missing.xml"))).error().code, ErrorCode::NotFound);
}

TEST(LanguageFile, LookedUpBesideTheProgramFirst)
{
    QTemporaryDir program;
    QTemporaryDir data;
    test::writeFile(data.filePath(QStringLiteral("Deutsch.xml")), languageXml(""));
    test::writeFile(data.filePath(QStringLiteral("English.xml")), languageXml(""));
    test::writeFile(program.filePath(QStringLiteral("English.xml")), languageXml(""));
    // Folders are searched in list order, so the program's English.xml wins over the data folder's
    // copy, Deutsch is found only in the data folder, and an absent language yields an empty
    // string.
    const QStringList folders = { program.path(), data.path() };
    EXPECT_EQ(findLanguageFile(QStringLiteral("English"), folders), program.filePath(QStringLiteral("English.xml")));
    EXPECT_EQ(findLanguageFile(QStringLiteral("Deutsch"), folders), data.filePath(QStringLiteral("Deutsch.xml")));
    EXPECT_EQ(findLanguageFile(QStringLiteral("Francais"), folders), QString());
    // languageFolders puts the given program folder first and the installed data folder second.
    EXPECT_EQ(languageFolders(program.path()), (QStringList { program.path(), installedDataDir() }));
}

// Both shipped files translate the same components and every registered text.
TEST(ShippedLanguageFiles, CoverTheSameEntriesAndEveryText)
{
    TextRegistry texts;
    registerBuiltInTexts(texts);
    QMap<QString, LanguageFile> files;
    for (const QString &caption : { QStringLiteral("English"), QStringLiteral("Deutsch") }) {
        const Result<LanguageFile> file
            = loadLanguageFile(QDir(kShippedDir).filePath(caption + QStringLiteral(".xml")));
        ASSERT_TRUE(file.ok()) << file.error().message.toStdString();
        // The caption inside each shipped file must equal its file name without ".xml".
        EXPECT_EQ(file.value().caption, caption);
        files.insert(caption, file.value());
    }
    // Each component entry becomes "form.component.property", and comparing whole lists also
    // checks that both files keep the same order.
    const auto entries = [](const LanguageFile &file) {
        QStringList keys;
        for (const LanguageFile::ComponentText &entry : file.components)
            keys << entry.form + QLatin1Char('.') + entry.component + QLatin1Char('.') + entry.property;
        return keys;
    };
    const auto names = [](const LanguageFile &file) {
        QStringList keys;
        for (const auto &text : file.texts)
            keys << text.first;
        return keys;
    };
    EXPECT_EQ(entries(files[QStringLiteral("English")]), entries(files[QStringLiteral("Deutsch")]));
    // Both files must list every registered text in registration order, with none extra and none
    // missing.
    EXPECT_EQ(names(files[QStringLiteral("English")]), texts.Names());
    EXPECT_EQ(names(files[QStringLiteral("Deutsch")]), texts.Names());

    // English.xml says what the program says without it.
    for (const auto &[name, text] : files[QStringLiteral("English")].texts)
        EXPECT_EQ(text, texts.englishText(name)) << name.toStdString();
    // A fresh registry keeps the German values apart from the English registry used just above.
    TextRegistry german;
    registerBuiltInTexts(german);
    applyLanguageTexts(files[QStringLiteral("Deutsch")], german);
    EXPECT_EQ(german.Text(QStringLiteral("StopScanTxt")), QStringLiteral("Scannen beenden"));
    // The leading blank of this text survives in the German file as well.
    EXPECT_EQ(german.Text(QStringLiteral("IncludeDirNameFilter")).left(1), QStringLiteral(" "));
    // The messages the dialogs build read German too.
    for (const char *name : { "FolderDoesNotExist", "RenameTableNotOpen", "RenameTableNoSuchRow",
             "RenameTableOptionsNotOpen", "RegExSettingsHint", "ScriptAddCodeHere", "ReplParam", "BodyParameters",
             "SubjectParameters", "InvalidDirChars", "UnhidePasswordRequest", "TestMailSending", "TestMailSent",
             "TestMailFailed", "TestMailAbandoned", "SelectSound", "ScheduleTestRun", "ScheduleTestStop" }) {
        const QString key = QString::fromLatin1(name);
        // Each listed message must differ from its English text, so the dialogs that build these
        // messages show German.
        EXPECT_NE(german.Text(key), german.englishText(key)) << name;
    }
    // arg fills the placeholder of the German text, so the path lands between its quotes.
    EXPECT_EQ(german.Text(QStringLiteral("FolderDoesNotExist")).arg(QStringLiteral("/x")),
        QStringLiteral("Der Ordner \"/x\" existiert nicht."));
}

} // namespace
} // namespace travesko::desktop
