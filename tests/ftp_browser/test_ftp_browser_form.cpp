// The FTP browser's form without a server: the action images, the rule's TLS
// types, an account that cannot connect, and the texts of the window in
// English and German.

#include "ftp_browser/browser_dialog.h"
#include "ftp_browser/browser_panel.h"

#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QTreeView>

#include "tests/desktop/language_coverage.h"
#include "tests/ftp_browser/browser_test_texts.h"

#include <gtest/gtest.h>

namespace travesko::ftpbrowser {
namespace {

// The action images replace the actions' pictures in their order; fewer
// than seven are refused and change nothing; none give the theme's back.
TEST(BrowserForm, ActionImagesGiveTheActionsTheirPictures)
{
    FtpBrowserPanel panel;
    panel.setObjectName(QStringLiteral("BTVisualFTP"));
    const auto image = [](int i) {
        QPixmap pixmap(16, 16);
        pixmap.fill(QColor::fromHsv(i * 40, 255, 255));
        return QIcon(pixmap);
    };
    const QList<QAction *> actions { panel.defaultAction(), panel.downloadAction(), panel.deleteAction(),
        panel.renameAction(), panel.makeDirAction(), panel.refreshAction(), panel.backAction() };
    const auto colours = [&] {
        QStringList out;
        for (QAction *a : actions)
            out << (a->icon().isNull() ? QStringLiteral("-")
                                       : a->icon().pixmap(16, 16).toImage().pixelColor(8, 8).name());
        return out;
    };
    const QStringList theme = colours();

    for (int i = 0; i < 6; ++i)
        panel.viewOptions().actionImages.append(image(i));
    const Status refused = panel.applyViewOptions();
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().message, QStringLiteral("BTVisualFTP: FtpOptionsView.ActionImages needs at least 7 images."));
    EXPECT_EQ(colours(), theme);

    panel.viewOptions().actionImages.append(image(6));
    panel.viewOptions().actionImages.append(image(7)); // more than seven: the rest unused
    ASSERT_TRUE(panel.applyViewOptions());
    QStringList expected;
    for (int i = 0; i < 7; ++i)
        expected << QColor::fromHsv(i * 40, 255, 255).name();
    EXPECT_EQ(colours(), expected);

    panel.viewOptions().actionImages.clear();
    ASSERT_TRUE(panel.applyViewOptions());
    EXPECT_EQ(colours(), theme);
}

TEST(BrowserForm, RuleTlsTypesMapOntoTheClientsModes)
{
    const struct {
        int type;
        int method;
        ftp::TlsMode before;
        ftp::TlsMode after;
    } cases[] = {
        { 2, 3, ftp::TlsMode::None, ftp::TlsMode::Explicit },
        { 0, 1, ftp::TlsMode::Explicit, ftp::TlsMode::None },
        { -1, 2, ftp::TlsMode::Implicit, ftp::TlsMode::Implicit },
        { 2, -1, ftp::TlsMode::None, ftp::TlsMode::None },
        { 1, 0, ftp::TlsMode::None, ftp::TlsMode::Implicit },
        { 3, 0, ftp::TlsMode::None, ftp::TlsMode::Required },
        { 7, 3, ftp::TlsMode::Explicit, ftp::TlsMode::None },
    };
    for (const auto &c : cases) {
        ftp::FtpSettings s;
        s.tls = c.before;
        applyRuleTls(s, c.type, c.method);
        EXPECT_EQ(s.tls, c.after) << c.type << "," << c.method;
    }
}

TEST(BrowserForm, OpensDisconnectedWhenTheAccountIsIncomplete)
{
    FtpBrowserDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral(" VisualFTP"));
    EXPECT_GE(dialog.minimumWidth(), 440);
    EXPECT_NE(dialog.findChild<QWidget *>(QStringLiteral("btnClose")), nullptr);
    FtpBrowserPanel &panel = dialog.panel();
    Result<bool> started = panel.connectToServer();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, QStringLiteral("IdFTP.Host must be specified"));
    EXPECT_FALSE(panel.isConnected());
}

// Every text of the window reaches the translator under a name of its own
// and English.xml says it as the window does; in German the window, its
// menus, columns and questions speak German.
TEST(BrowserForm, EveryTextHasItsEntryInTheEnglishFileAndGermanIsShown)
{
    using namespace travesko::desktop;
    FtpBrowserDialog dialog;
    const LanguageFile english
        = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGES_DIR), QStringLiteral("English"));
    // The default action says "Open" or "Get File" by the selection (txtOpen, txtGetFile).
    EXPECT_EQ(language_test::englishFileDifferences(dialog, english, { QStringLiteral("DefaultAction.text") }),
        std::string());

    const LanguageFile german
        = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGES_DIR), QStringLiteral("Deutsch"));
    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("InternalListView"));
    ASSERT_NE(view, nullptr);
    QFont large = view->header()->font();
    large.setPointSizeF(large.pointSizeF() * 2.5);
    view->header()->setFont(large);
    FormTranslator translator(&dialog);
    translator.Translate(&german);
    FtpBrowserPanel &panel = dialog.panel();
    EXPECT_EQ(panel.downloadAction()->text(), QStringLiteral("Herunterladen"));
    EXPECT_EQ(panel.uploadFilesAction()->text(), QStringLiteral("Dateien hochladen..."));
    EXPECT_EQ(panel.defaultAction()->text(), QStringLiteral("Datei holen"));
    EXPECT_EQ(panel.model().headerData(FtpListModel::ColSize, Qt::Horizontal).toString(), QStringLiteral("Größe"));
    EXPECT_EQ(panel.behaviour().confirmCaption, QStringLiteral("Bestätigen"));
    // No column cuts its German caption, also in a large font.
    for (const int column : { FtpListModel::ColName, FtpListModel::ColSize, FtpListModel::ColDate }) {
        EXPECT_GE(view->columnWidth(column), view->header()->sectionSizeHint(column))
            << panel.model().headerData(column, Qt::Horizontal).toString().toStdString();
    }
    EXPECT_EQ(panel.text("txtConfirmDelete"), QStringLiteral("%0:s Dateien und %1:s Ordner löschen?"));
    EXPECT_EQ(dialog.findChild<QPushButton *>(QStringLiteral("btnClose"))->text(), QStringLiteral(" S&chließen"));
    // English puts every text back.
    translator.Translate(nullptr);
    EXPECT_EQ(panel.defaultAction()->text(), QStringLiteral("Get File"));
    EXPECT_EQ(panel.model().headerData(FtpListModel::ColSize, Qt::Horizontal).toString(), QStringLiteral("Size"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral(" VisualFTP"));
}

// The browser's own log lines and messages come from the program's texts:
// in German every one of them reads German, and the browser says them so.
TEST(BrowserForm, LogLinesAndMessagesSpeakTheProgramsLanguage)
{
    using namespace travesko::desktop;
    const LanguageFile german
        = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGES_DIR), QStringLiteral("Deutsch"));
    TextRegistry texts;
    registerBuiltInTexts(texts);
    applyLanguageTexts(german, texts);
    QHash<QString, QString> shown;
    for (const auto &[name, english] : ftpBrowserTexts()) {
        EXPECT_NE(texts.Text(name), english) << name.toStdString();
        shown.insert(english, texts.Text(name));
    }
    ASSERT_FALSE(shown.isEmpty());

    setFtpTranslations(shown);
    {
        FtpBrowserDialog dialog;
        Result<bool> started = dialog.panel().connectToServer();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message, QStringLiteral("IdFTP.Host muss angegeben werden"));
    }
    setFtpTranslations({});
    FtpBrowserDialog dialog;
    Result<bool> started = dialog.panel().connectToServer();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, QStringLiteral("IdFTP.Host must be specified"));
}

} // namespace
} // namespace travesko::ftpbrowser
