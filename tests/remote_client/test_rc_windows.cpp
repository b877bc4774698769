// TraveskoRC's windows under the offscreen platform: the host windows made
// from the settings, two real servers shown live (rules, status images and
// run-time log lines as they come), the short-name rules, and the
// connection setup with its hidden, private password.

#include "platform/ini/ini_file.h"
#include "remote_client/connection_setup_dialog.h"
#include "remote_client/host_window.h"
#include "remote_client/main_window_rc.h"
#include "tests/desktop/language_coverage.h"
#include "tests/desktop/screenshots.h"
#include "tests/support/remote_control_fixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include <sys/stat.h>

using namespace travesko;
using namespace travesko::test;
using namespace travesko::rc;

namespace {

QString S(const char *text) { return QString::fromUtf8(text); }

struct Client {
    QTemporaryDir dir;
    ClientEnvironment env;
    Client()
    {
        env.ExeDir = dir.path() + u'/';
        env.SettingsDir = dir.path() + u'/';
        env.VersionText = S("8.11.1.0");
        env.HostName = S("testhost");
        env.StatusIntervalMs = 100;
        env.InteractiveNotices = false;
    }
    QString ini() const { return env.SettingsDir + S("TraveskoRC.ini"); }
    // The number of hosts and, when given, the language's index, stored
    // before a window reads them.
    void store(int hosts, int language = -1) const
    {
        ini::IniFile file(ini());
        ASSERT_TRUE(file.writeInteger(S("Options"), S("Qty"), hosts).ok());
        if (language >= 0) {
            ASSERT_TRUE(file.writeInteger(S("Options"), S("Language"), language).ok());
        }
    }
};

// Runs `open`, which shows a modal window, and hands that window to `look`
// once it is up; the window is closed afterwards whatever `look` did.
void WithModal(const std::function<void()> &open, const std::function<void(QWidget &)> &look)
{
    bool seen = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || seen)
            return;
        seen = true;
        look(*modal);
        if (modal->isVisible())
            modal->close();
    });
    poll.start();
    open();
    poll.stop();
    EXPECT_TRUE(seen) << "no modal window came up";
}

QString Row(const MainWindowRC &window, int row)
{
    const auto *list = window.findChild<QListWidget *>(S("lstbxRemoteHost"));
    return list->item(row)->data(Qt::UserRole).toString();
}

} // namespace

TEST(RcWindows, HostWindowsFromSettingsWithoutConnecting)
{
    Client client;
    {
        ini::IniFile ini(client.ini());
        ASSERT_TRUE(ini.writeInteger(S("Options"), S("Qty"), 2).ok());
    }
    MainWindowRC window(client.env);
    window.show();
    ASSERT_EQ(window.hosts().size(), 2u);
    EXPECT_EQ(window.hosts()[0]->windowTitle(), S(" Travesko No 0"));
    EXPECT_EQ(window.hosts()[1]->windowTitle(), S(" Travesko No 1"));
    EXPECT_EQ(Row(window, 0), S(" Travesko No 0;0"));
    EXPECT_FALSE(window.hosts()[0]->Session().ConnectRequested);
    EXPECT_FALSE(window.hosts()[0]->Session().reconnectTimer().isActive());
    // Host windows stay open.
    auto *sub = qobject_cast<QMdiSubWindow *>(window.hosts()[0]->parentWidget());
    ASSERT_NE(sub, nullptr);
    EXPECT_FALSE(sub->close());
    // The first start stamps the caption and the machine.
    ini::IniFile ini(client.ini());
    EXPECT_EQ(ini.readString(S("Options"), S("Version")), S("TraveskoRC v8.11.1.0"));
    EXPECT_EQ(ini.readString(S("Options"), S("Hostname")), S("testhost"));
    EXPECT_TRUE(ini.readBool(S("Options"), S("UnicodeIniFile"), false));
}

// A new window opens on the middle of the screen, not in its corner, and
// fits on it.
TEST(RcWindows, OpensCentredOnTheScreen)
{
    Client client;
    MainWindowRC window(client.env);
    window.show();
    QApplication::processEvents();
    const QRect available = window.screen()->availableGeometry();
    EXPECT_TRUE(available.contains(window.frameGeometry())) << window.frameGeometry().width();
    const QPoint offset = window.geometry().center() - available.center();
    EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << "," << offset.y();
}

// Tiled one above the other in the first window, each host window's rule
// list shows a few rules, not one and a half.
TEST(RcWindows, TiledHostWindowsGiveTheRuleListRoom)
{
    Client client;
    {
        ini::IniFile ini(client.ini());
        ASSERT_TRUE(ini.writeInteger(S("Options"), S("Qty"), 3).ok());
    }
    MainWindowRC window(client.env);
    window.show();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    ASSERT_EQ(window.hosts().size(), 3u);
    for (HostWindow *host : window.hosts()) {
        QListWidget *rules = host->ruleList();
        // A rule's row: its status image (22 px) or its text, and padding.
        const int rowHeight = std::max(rules->fontMetrics().height(), 22) + 4;
        const int rows = rules->viewport()->height() / rowHeight;
        EXPECT_GE(rows, 3) << rules->viewport()->height() << " px in a window " << window.height() << " high";
        // The buttons moved to the status bar are still there.
        EXPECT_TRUE(host->findChild<QToolButton *>(S("btnAboutBox"))->isVisible());
        EXPECT_TRUE(host->findChild<QToolButton *>(S("btnLegend"))->isVisible());
    }
}

TEST(RcWindows, ShortNames)
{
    Client client;
    MainWindowRC window(client.env);
    window.show();
    auto *edit = window.findChild<QLineEdit *>(S("edtHostShortname"));
    struct Case {
        QString typed, shown;
    };
    const Case cases[] = {
        { S("a;b"), S("a,b") },
        { QString(101, u'n'), QString(100, u'n') },
        { S("Office"), S("Office") },
    };
    for (const Case &c : cases) {
        edit->setText(c.typed);
        EXPECT_EQ(edit->text(), c.shown);
        EXPECT_EQ(Row(window, 0), c.shown + S(";0"));
        EXPECT_EQ(window.hosts()[0]->windowTitle(), c.shown);
        ini::IniFile ini(client.ini());
        EXPECT_EQ(ini.readString(S("RCC0Common"), S("DisplayName")), c.shown);
    }
}

TEST(RcWindows, TwoLiveHostsShowRulesStatusAndLogLines)
{
    std::shared_ptr<FakeRemoteRules> rules[2];
    std::unique_ptr<RemoteControlServer> servers[2];
    Client client;
    {
        ini::IniFile ini(client.ini());
        ASSERT_TRUE(ini.writeInteger(S("Options"), S("Qty"), 2).ok());
        for (int i = 0; i < 2; ++i) {
            rules[i] = std::make_shared<FakeRemoteRules>();
            rules[i]->add(1, QStringLiteral("Invoices %1").arg(i));
            rules[i]->add(2, QStringLiteral("Scans %1").arg(i), S("4"));
            RemoteControlOptions options;
            options.settings = loopbackSettings(S("watcher"), S("p4ss"));
            options.versionText = S("8.11.1.0");
            servers[i] = std::make_unique<RemoteControlServer>(options, rules[i]);
            ASSERT_TRUE(servers[i]->init() && servers[i]->Start());
            HostSettings s;
            s.Connect = true;
            s.Port = servers[i]->serverPort();
            s.Username = S("watcher");
            s.Password = S("p4ss");
            ASSERT_TRUE(saveConnectionSetup(ini, i, s));
        }
    }
    MainWindowRC window(client.env);
    window.show();
    for (int i = 0; i < 2; ++i) {
        HostWindow *host = window.hosts()[std::size_t(i)];
        ASSERT_TRUE(WaitUntil([&] { return host->ruleList()->count() == 2 && Row(window, i).endsWith(S(";3")); })) << i;
        ASSERT_TRUE(
            WaitUntil([&] { return host->ruleList()->item(0)->text() == QStringLiteral("Invoices %1").arg(i); }));
        EXPECT_FALSE(host->ruleList()->item(1)->icon().isNull());
        host->ruleList()->setCurrentRow(0);
    }
    for (int n = 1; n <= 3; ++n) {
        for (int i = 0; i < 2; ++i)
            rules[i]->Log(0, QStringLiteral("host %1 line %2").arg(i).arg(n));
        for (int i = 0; i < 2; ++i) {
            QPlainTextEdit *memo = window.hosts()[std::size_t(i)]->logView();
            // Newest on top, after the time it arrived.
            ASSERT_TRUE(WaitUntil([&] {
                return memo->toPlainText()
                    .section(u'\n', 0, 0)
                    .endsWith(QStringLiteral(" host %1 line %2").arg(i).arg(n));
            })) << memo->toPlainText().toStdString();
        }
    }
    rules[1]->setStatus(1, S("Scans 1;28"));
    HostWindow *second = window.hosts()[1];
    ASSERT_TRUE(
        WaitUntil([&] { return second->ruleList()->item(1)->data(Qt::UserRole).toString() == S("Scans 1;28"); }));
    // "Clear RunTime Log" keeps the memo empty until the next line.
    second->clearLog();
    second->refresh();
    EXPECT_TRUE(second->logView()->toPlainText().isEmpty());
    // The host goes away: its rows empty within a status tick, its image turns to 0.
    servers[1].reset();
    ASSERT_TRUE(WaitUntil([&] { return second->ruleList()->count() == 0 && Row(window, 1).endsWith(S(";0")); }));
    EXPECT_EQ(window.hosts()[0]->ruleList()->count(), 2);
}

TEST(RcWindows, ConnectionSetupKeepsThePasswordHiddenAndPrivate)
{
    Client client;
    HostSettings settings;
    settings.Password = S("Top-Secret!");
    ConnectionSetupDialog dialog(settings);
    auto *password = dialog.findChild<QLineEdit *>(S("edtHostPassword"));
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    dialog.enableSetup(false);
    EXPECT_FALSE(password->isEnabled());
    EXPECT_FALSE(dialog.findChild<QLineEdit *>(S("edtHostIp"))->isEnabled());

    {
        ini::IniFile ini(client.ini());
        ASSERT_TRUE(ini.WriteString(S("Options"), S("Language"), S("1")).ok());
    }
    QFile::setPermissions(client.ini(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    ini::IniFile ini(client.ini());
    ASSERT_TRUE(saveConnectionSetup(ini, 4, dialog.Values(settings)));
    QFile file(client.ini());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(file.readAll().constData() + 2));
    EXPECT_FALSE(text.contains(S("Top-Secret!")));
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(client.ini()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(loadHostSettings(ini, 4).Password, S("Top-Secret!"));
    // An older file's password in the clear is still read.
    ASSERT_TRUE(ini.WriteString(S("RCC5RemoteHost"), S("Password"), S("plain")).ok());
    EXPECT_EQ(loadHostSettings(ini, 5).Password, S("plain"));
}

// The language list translates the main window, the registered texts and the
// connection setup opened afterwards from the shipped files; English puts
// every text back, and the caption is never touched.
TEST(RcWindows, LanguageFilesTranslateTheWindowsAndTexts)
{
    Client client;
    client.env.LanguageFolders = { S(TRAVESKO_LANGUAGES_DIR) };
    {
        ini::IniFile ini(client.ini());
        ASSERT_TRUE(ini.writeInteger(S("Options"), S("Language"), 0).ok());
        ASSERT_TRUE(ini.writeInteger(S("Options"), S("Qty"), 2).ok());
    }
    MainWindowRC window(client.env);
    const auto text = [&](const char *name) { return window.findChild<QAbstractButton *>(S(name))->text(); };
    const auto tabs = window.findChild<QTabWidget *>(S("PgCtrlRemoteHost"));
    ASSERT_NE(tabs, nullptr);

    // Chosen at start from the stored "Language".
    EXPECT_EQ(window.LanguageFile(), QDir(S(TRAVESKO_LANGUAGES_DIR)).filePath(S("Deutsch.xml")));
    EXPECT_EQ(text("btnConnectionSetup"), S("Verbindung"));
    EXPECT_EQ(text("cbxRunInSystemTray"), S("Im Infobereich ausführen"));
    EXPECT_EQ(tabs->tabText(1), S("Optionen"));
    EXPECT_EQ(window.findChild<QAction *>(S("actTileVertically"))->text(), S("&Nebeneinander"));
    EXPECT_EQ(window.findChild<QMenu *>(S("menuHelp"))->title(), S("Hilfe"));
    EXPECT_EQ(
        window.Texts().Text(S("RestartNeeded")), S("Erfordert nach der Änderung einen Neustart (wegen der Threads)"));
    EXPECT_EQ(window.windowTitle(), S(" TraveskoRC v8.11.1.0"));

    // A dialog opened now is translated with the same file.
    window.show();
    QString dialogText;
    QTimer::singleShot(0, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog)
            return;
        if (auto *save = dialog->findChild<QPushButton *>(S("btnSave")))
            dialogText = save->text();
        if (auto *tabsOfDialog = dialog->findChild<QTabWidget *>(S("PageControl")))
            dialogText += u'|' + tabsOfDialog->tabText(1);
        dialogText += u'|' + dialog->windowTitle();
        dialog->close();
    });
    window.connectionSetup();
    EXPECT_EQ(dialogText, S("&Speichern|Benutzer| Host-Verbindung einrichten"));

    // The selected host's line in the status bar, its name without the
    // default's leading blank inside the quotes.
    auto *hosts = window.findChild<QListWidget *>(S("lstbxRemoteHost"));
    const auto *status = window.findChild<QStatusBar *>(S("sttsbarRC"));
    ASSERT_NE(status, nullptr);
    hosts->setCurrentRow(1);
    hosts->setCurrentRow(0);
    EXPECT_EQ(status->currentMessage(), S(" Gewählter Host : 'Travesko No 0', Regelnummer : 0"));

    window.chooseLanguage(1);
    EXPECT_EQ(window.LanguageFile(), QDir(S(TRAVESKO_LANGUAGES_DIR)).filePath(S("English.xml")));
    EXPECT_EQ(text("btnConnectionSetup"), S("Connection Setup"));
    EXPECT_EQ(tabs->tabText(1), S("Options"));
    EXPECT_EQ(window.Texts().Text(S("RestartNeeded")), S("Requires restart after change (due to threading)"));
    EXPECT_EQ(window.windowTitle(), S(" TraveskoRC v8.11.1.0"));
    hosts->setCurrentRow(1);
    EXPECT_EQ(status->currentMessage(), S(" Selected Host : 'Travesko No 1', RuleId : 1"));
    ini::IniFile ini(client.ini());
    EXPECT_EQ(ini.readInteger(S("Options"), S("Language"), -1), 1);
}

TEST(RcWindows, MissingLanguageFileIsSaidAndChangesNothing)
{
    Client client;
    QTemporaryDir empty;
    client.env.LanguageFolders = { empty.path() };
    MainWindowRC window(client.env);
    window.chooseLanguage(0);
    EXPECT_EQ(window.findChild<QStatusBar *>(S("sttsbarRC"))->currentMessage(),
        S(" Language File %1 not available").arg(QDir(empty.path()).filePath(S("Deutsch.xml"))));
    EXPECT_EQ(window.LanguageFile(), QString());
    EXPECT_EQ(window.findChild<QAbstractButton *>(S("btnConnectionSetup"))->text(), S("Connection Setup"));
    EXPECT_EQ(window.Texts().Text(S("RestartNeeded")), S("Requires restart after change (due to threading)"));
    // The choice is stored all the same.
    ini::IniFile ini(client.ini());
    EXPECT_EQ(ini.readInteger(S("Options"), S("Language"), -1), 0);
}

// Pictures for a look by eye, made when TRAVESKO_SCREENSHOT_DIR names a
// folder (the build tree's screenshots/ folder, by the ctest entries
// RemoteClient.Screenshots.1x and .1_5x, which set QT_SCALE_FACTOR): the
// main window with two live hosts, its Options page, its Host menu and
// legend, and the connection setup, in the style's palette and a dark one,
// in English and in German.
TEST(RcWindows, Screenshots)
{
    const QString out = qEnvironmentVariable("TRAVESKO_SCREENSHOT_DIR");
    if (out.isEmpty())
        GTEST_SKIP() << "TRAVESKO_SCREENSHOT_DIR not set";
    ASSERT_TRUE(QDir().mkpath(out));
    const QPalette light = QApplication::palette();
    const QPalette dark = travesko::desktop::darkScreenshotPalette();
    for (const char *palette : { "light", "dark" }) {
        QApplication::setPalette(QByteArray(palette) == "dark" ? dark : light);
        for (const int language : { 1, 0 }) {
            const QString tag = QStringLiteral("-%1-%2").arg(QLatin1String(palette), language == 1 ? S("en") : S("de"));
            const auto save = [&](QWidget &widget, const char *name) {
                WaitUntil([] { return false; }, 300);
                EXPECT_TRUE(widget.grab().save(QDir(out).filePath(S(name) + tag + S(".png"))));
            };
            std::shared_ptr<FakeRemoteRules> rules[2];
            std::unique_ptr<RemoteControlServer> servers[2];
            Client client;
            client.env.LanguageFolders = { S(TRAVESKO_LANGUAGES_DIR) };
            {
                ini::IniFile ini(client.ini());
                ASSERT_TRUE(ini.writeInteger(S("Options"), S("Qty"), 3).ok());
                ASSERT_TRUE(ini.writeInteger(S("Options"), S("Language"), language).ok());
                const char *names[2][4] = { { "Invoices in", "Scans to archive", "Camera upload", "Old reports" },
                    { "Orders FTP", "Mail attachments", "Backups", "Web exports" } };
                const char *images[4] = { "3", "28", "5", "4" };
                for (int i = 0; i < 2; ++i) {
                    rules[i] = std::make_shared<FakeRemoteRules>();
                    for (int r = 0; r < 4; ++r)
                        rules[i]->add(r + 1, S(names[i][r]), S(images[r]));
                    RemoteControlOptions options;
                    options.settings = loopbackSettings();
                    options.versionText = S("8.11.1.0");
                    servers[i] = std::make_unique<RemoteControlServer>(options, rules[i]);
                    ASSERT_TRUE(servers[i]->init() && servers[i]->Start());
                    HostSettings s;
                    s.Connect = true;
                    s.Port = servers[i]->serverPort();
                    ASSERT_TRUE(saveConnectionSetup(ini, i, s));
                    ASSERT_TRUE(ini.WriteString(commonSection(i), S("DisplayName"),
                                       i == 0 ? S("Office server") : S("Warehouse PC"))
                                    .ok());
                }
            }
            MainWindowRC window(client.env);
            window.resize(1000, 640);
            window.show();
            for (int i = 0; i < 2; ++i) {
                HostWindow *host = window.hosts()[std::size_t(i)];
                ASSERT_TRUE(WaitUntil([&] { return host->ruleList()->count() == 4; }));
                host->ruleList()->setCurrentRow(0);
                for (int n = 1; n <= 12; ++n)
                    rules[i]->Log(
                        0, QStringLiteral(" Step 3: Moved /srv/in/invoice-%1.pdf to /srv/archive/2026/12/").arg(n));
            }
            ASSERT_TRUE(
                WaitUntil([&] { return window.hosts()[1]->logView()->toPlainText().contains(S("invoice-12")); }));
            WaitUntil([] { return false; }, 1200);
            save(window, "rc-main");
            auto *hostMenu = window.findChild<QMenu *>(S("menuHost"));
            hostMenu->popup(window.mapToGlobal(QPoint(10, 30)));
            save(*hostMenu, "rc-host-menu");
            hostMenu->hide();
            auto *legend = window.findChild<QMenu *>(S("pmnLegend"), Qt::FindDirectChildrenOnly);
            legend->popup(window.mapToGlobal(QPoint(40, 40)));
            save(*legend, "rc-legend");
            legend->hide();
            auto *ruleLegend = window.hosts()[0]->findChild<QMenu *>(S("pmnLegend"));
            ruleLegend->popup(window.mapToGlobal(QPoint(400, 60)));
            save(*ruleLegend, "rc-rule-legend");
            ruleLegend->hide();
            WithModal([&] { window.findChild<QAction *>(S("actAbout"))->trigger(); },
                [&](QWidget &about) { save(about, "rc-about"); });
            window.findChild<QTabWidget *>(S("PgCtrlRemoteHost"))->setCurrentIndex(1);
            save(window, "rc-options");
            const Result<desktop::LanguageFile> file = desktop::loadLanguageFile(window.LanguageFile());
            ASSERT_TRUE(file.ok());
            ConnectionSetupDialog dialog(window.hosts()[0]->Session().Settings(), &window, &file.value());
            dialog.enableSetup(false);
            dialog.show();
            save(dialog, "rc-setup");
            // Its other pages, as for a host not connected (the fields open).
            dialog.enableSetup(true);
            auto *pages = dialog.findChild<QTabWidget *>(S("PageControl"));
            for (const char *page : { "tabConnection", "tabUser", "tabLog" }) {
                pages->setCurrentWidget(dialog.findChild<QWidget *>(S(page)));
                save(dialog, (std::string("rc-setup-") + page).c_str());
            }
        }
    }
    QApplication::setPalette(light);
}

// Connecting is found in the Host menu and on the tool bar, with its keys,
// beside the host list's own menu; all of them act on the selected host.
TEST(RcWindows, HostMenuConnectsAndDisconnectsTheSelectedHost)
{
    auto rules = std::make_shared<FakeRemoteRules>();
    rules->add(1, S("Invoices"));
    RemoteControlOptions options;
    options.settings = loopbackSettings();
    RemoteControlServer server(options, rules);
    ASSERT_TRUE(server.init() && server.Start());
    Client client;
    {
        ini::IniFile ini(client.ini());
        ASSERT_TRUE(ini.writeInteger(S("Options"), S("Qty"), 2).ok());
        HostSettings s;
        s.Port = server.serverPort();
        ASSERT_TRUE(saveConnectionSetup(ini, 1, s));
    }
    MainWindowRC window(client.env);
    window.show();
    auto *connectAction = window.findChild<QAction *>(S("actConnect"));
    auto *disconnectAction = window.findChild<QAction *>(S("actDisconnect"));
    ASSERT_NE(connectAction, nullptr);
    ASSERT_NE(disconnectAction, nullptr);
    EXPECT_EQ(connectAction->shortcut(), QKeySequence(S("Ctrl+K")));
    EXPECT_EQ(disconnectAction->shortcut(), QKeySequence(S("Ctrl+Shift+K")));
    EXPECT_TRUE(window.findChild<QMenu *>(S("menuHost"))->actions().contains(connectAction));
    auto *toolBar = window.findChild<QToolBar *>(S("windowToolBar"));
    ASSERT_NE(toolBar, nullptr);
    EXPECT_TRUE(toolBar->actions().contains(connectAction));
    EXPECT_TRUE(toolBar->actions().contains(disconnectAction));
    EXPECT_TRUE(window.findChild<QMenu *>(S("pmnRemoteHost"))->actions().contains(connectAction));

    window.findChild<QListWidget *>(S("lstbxRemoteHost"))->setCurrentRow(1);
    connectAction->trigger();
    HostWindow *second = window.hosts()[1];
    ASSERT_TRUE(WaitUntil([&] { return second->ruleList()->count() == 1 && Row(window, 1).endsWith(S(";3")); }));
    EXPECT_FALSE(window.hosts()[0]->Session().ConnectRequested);
    disconnectAction->trigger();
    EXPECT_TRUE(second->Session().DisconnectOnUserReq);
    ASSERT_TRUE(WaitUntil([&] { return Row(window, 1).endsWith(S(";0")); }));
}

// Help [F1] opens the help page the desktop program's Help opens; without a
// program to open it, the status bar says where the page is.
TEST(RcWindows, HelpOpensTheHelpPageOrSaysWhereItIs)
{
    Client client;
    QTemporaryDir help;
    const QString index = QDir(help.path()).filePath(S("index.html"));
    QFile page(index);
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<html></html>");
    page.close();
    client.env.HelpFolders = { help.path() };
    QList<QUrl> opened;
    bool opens = true;
    client.env.OpenUrl = [&](const QUrl &url) {
        opened.append(url);
        return opens;
    };
    MainWindowRC window(client.env);
    window.findChild<QAction *>(S("actHelpF1"))->trigger();
    EXPECT_EQ(opened, QList<QUrl>({ QUrl::fromLocalFile(index) }));

    opens = false;
    window.help();
    const QString said = window.findChild<QStatusBar *>(S("sttsbarRC"))->currentMessage();
    EXPECT_TRUE(said.contains(index)) << said.toStdString();
    EXPECT_FALSE(said.contains(S("not available"))) << said.toStdString();

    QTemporaryDir empty;
    Client without;
    without.env.HelpFolders = { empty.path() };
    without.env.OpenUrl = [&](const QUrl &url) {
        opened.append(url);
        return true;
    };
    MainWindowRC bare(without.env);
    bare.help();
    EXPECT_EQ(opened.size(), 2);
    EXPECT_TRUE(bare.findChild<QStatusBar *>(S("sttsbarRC"))->currentMessage().contains(empty.path()));
}

// Every text of the main window reaches the translator, English.xml says
// it as the window does, and no check box of the Options page is cut,
// in English and in German, with the host page at its narrowest.
TEST(RcWindows, OptionsTextsAreTranslatedAndNotCut)
{
    for (const int language : { 1, 0 }) {
        Client client;
        client.env.LanguageFolders = { S(TRAVESKO_LANGUAGES_DIR) };
        {
            ini::IniFile ini(client.ini());
            ASSERT_TRUE(ini.writeInteger(S("Options"), S("Language"), language).ok());
            ASSERT_TRUE(ini.writeInteger(S("Options"), S("SplitWidth"), 40).ok());
            ASSERT_TRUE(ini.writeInteger(S("Options"), S("ThreadTabIndex"), 1).ok());
        }
        MainWindowRC window(client.env);
        if (language == 1) {
            const desktop::LanguageFile english
                = desktop::language_test::shippedLanguage(S(TRAVESKO_LANGUAGES_DIR), S("English"));
            EXPECT_EQ(desktop::language_test::englishFileDifferences(window, english), std::string());
        }
        window.resize(900, 600);
        window.show();
        QApplication::processEvents();
        for (const char *name : { "cbxRunAtStartup", "cbxRunInSystemTray", "btnAdvancedApp" }) {
            auto *control = window.findChild<QAbstractButton *>(S(name));
            ASSERT_NE(control, nullptr);
            EXPECT_GE(control->width(), control->sizeHint().width()) << name << " in language " << language;
        }
    }
}

// About opens the program's About window, as the desktop program's: the
// client's name and its own version, and a Close button (a desktop without
// a window manager has no close box), all in the client's language; from a
// host window the same window shows the host's version.
TEST(RcWindows, AboutIsTheProgramsAboutWindowWithItsOwnCloseButton)
{
    Client client;
    client.env.LanguageFolders = { S(TRAVESKO_LANGUAGES_DIR) };
    client.store(1, 0); // Deutsch
    MainWindowRC window(client.env);
    window.show();
    const auto about = [](QWidget &dialog, const QString &title, const QString &version) {
        EXPECT_EQ(dialog.objectName(), S("frmAbout"));
        const auto *titleLabel = dialog.findChild<QLabel *>(S("lblTitle"));
        const auto *versionLabel = dialog.findChild<QLabel *>(S("lblVersion"));
        ASSERT_TRUE(titleLabel && versionLabel);
        EXPECT_EQ(titleLabel->text(), title);
        EXPECT_EQ(versionLabel->text(), version);
        auto *close = dialog.findChild<QPushButton *>(S("btnClose"));
        ASSERT_NE(close, nullptr);
        EXPECT_TRUE(close->isVisible());
        EXPECT_EQ(close->text(), S(" S&chließen"));
        close->click();
        EXPECT_FALSE(dialog.isVisible());
    };
    WithModal([&] { window.findChild<QAction *>(S("actAbout"))->trigger(); },
        [&](QWidget &dialog) { about(dialog, S("TraveskoRC"), S("RemoteClient v8.11.1.0")); });
    WithModal([&] { window.hosts()[0]->findChild<QToolButton *>(S("btnAboutBox"))->click(); },
        [&](QWidget &dialog) { about(dialog, S("Travesko"), S("v0.0.0.0")); }); // none known before a connection
}

// A legend explains what the colours of the images mean: its images are
// drawn in colour, not greyed as a disabled entry's are, in the host legend
// of the main window and the rule legend of a host window.
TEST(RcWindows, LegendsShowTheirImagesInColour)
{
    Client client;
    client.store(1);
    MainWindowRC window(client.env);
    window.show();
    const auto colouredPixels = [](QMenu &menu) {
        menu.popup(QPoint(20, 20));
        menu.setActiveAction(nullptr);
        WaitUntil([] { return false; }, 100);
        const QImage image = menu.grab().toImage();
        menu.hide();
        int coloured = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                coloured += c.hsvSaturation() > 120 && c.value() > 80 ? 1 : 0;
            }
        }
        return coloured;
    };
    auto *hostLegend = window.findChild<QMenu *>(S("pmnLegend"), Qt::FindDirectChildrenOnly);
    ASSERT_NE(hostLegend, nullptr);
    EXPECT_GT(colouredPixels(*hostLegend), 40);
    auto *ruleLegend = window.hosts()[0]->findChild<QMenu *>(S("pmnLegend"));
    ASSERT_NE(ruleLegend, nullptr);
    EXPECT_EQ(ruleLegend->actions().size(), 7); // the title and six images
    EXPECT_GT(colouredPixels(*ruleLegend), 6 * 40);
}
