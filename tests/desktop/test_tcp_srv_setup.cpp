// The remote-control server's setup dialog and its opener: the inputs follow
// the enable box, an address that is not IPv4 is refused, the password is
// stored hidden in a private file, and saving with the box clicked starts
// (or frees) the server.

#include "desktop/tcp_srv_setup_dialog.h"
#include "host/remote_control_host.h"
#include "host/startup_settings.h"
#include "platform/ini/ini_file.h"
#include "shared_widgets/form_translator.h"
#include "shared_widgets/translations.h"
#include "tests/desktop/language_coverage.h"
#include "tests/support/remote_control_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace travesko;
using namespace travesko::desktop;

namespace {

// Latin-1 literals are enough for every object name and value these tests pass, so this keeps the
// calls short.
QString S(const char *text) { return QString::fromLatin1(text); }

// findChild searches all descendants by object name and returns null when nothing matches, so a
// renamed widget makes the caller dereference null instead of failing an expectation.
template <class W> W *Child(QWidget *dialog, const char *name)
{
    return dialog->findChild<W *>(QString::fromLatin1(name));
}

} // namespace

TEST(TcpSrvSetup, InputsFollowTheEnableBoxAndTheIpIsChecked)
{
    TcpSrvValues values;
    // Default-constructed values, so only the dialog's own behaviour decides what the inputs show.
    TcpSrvSetupDialog dialog(values);
    auto *ip = Child<QLineEdit>(&dialog, "edtTcpSrvBoundIp");
    auto *password = Child<QLineEdit>(&dialog, "edtTcpSrvGPassword");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // enableSetup(true) greys the inputs and enableSetup(false) frees them again, as the
    // expectations around it check.
    dialog.enableSetup(true);
    EXPECT_FALSE(ip->isEnabled());
    EXPECT_FALSE(password->isEnabled());
    dialog.enableSetup(false);
    EXPECT_TRUE(ip->isEnabled());
    const std::pair<const char *, bool> cases[] = {
        { "0.0.0.0", true },
        { "127.0.0.1", true },
        { " 192.168.1.20 ", true },
        { "192.168.1", false },
        { "256.1.1.1", false },
        { "localhost", false },
        { "", false },
    };
    for (const auto &[text, ok] : cases) {
        ip->setText(S(text));
        // Streaming the text names the failing input, since the loop otherwise reports every case
        // from the same line.
        EXPECT_EQ(dialog.ipAcceptable(), ok) << text;
    }
}

TEST(TcpSrvSetup, SaveStoresHiddenAndStartsTheServer)
{
    // The temporary folder and the ini file in it are removed when the test ends.
    QTemporaryDir dir;
    const QString file = dir.filePath(S("Travesko.ini"));
    ini::IniFile ini(file);
    GlobalSettings globals;
    RemoteControlHost host;
    auto rules = std::make_shared<test::FakeRemoteRules>();
    rules->add(1, S("One"));
    host.setRules(rules, S("1.2.3.4"));

    // The dialog is modal, so this must be queued before openTcpSrvSetup; the zero timer fires
    // inside the dialog's event loop, where activeModalWidget is the dialog. An ASSERT here only
    // leaves the lambda, not the test.
    QTimer::singleShot(0, [] {
        QWidget *dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        Child<QLineEdit>(dialog, "edtTcpSrvBoundIp")->setText(S("127.0.0.1"));
        Child<QSpinBox>(dialog, "edtTcpSrvBoundPort")->setValue(0);
        Child<QLineEdit>(dialog, "edtTcpSrvGPassword")->setText(S("Sesame-42"));
        Child<QCheckBox>(dialog, "cbxTcpSrvEna")->click();
        // Clicking the box after filling the fields switches the server on, which greys the
        // password input.
        EXPECT_FALSE(Child<QLineEdit>(dialog, "edtTcpSrvGPassword")->isEnabled());
        Child<QPushButton>(dialog, "btnSave")->click();
    });
    // Blocks until the dialog closes and returns true here because Save was clicked.
    ASSERT_TRUE(openTcpSrvSetup(nullptr, ini, globals, host));
    ASSERT_NE(host.server(), nullptr);
    EXPECT_TRUE(host.server()->listening());
    EXPECT_EQ(globals.values()->TcpSrv.Password, S("Sesame-42"));

    // The stored password must differ from the typed one, the HidePassword flag must be set, and
    // readTcpSrvSection must turn the stored form back into "Sesame-42".
    EXPECT_NE(ini.readString(S("TcpSrv"), S("Password")), S("Sesame-42"));
    EXPECT_TRUE(ini.readBool(S("TcpSrv"), S("HidePassword"), false));
    EXPECT_EQ(readTcpSrvSection(ini).Password, S("Sesame-42"));
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    // Masking with 0777 keeps only the permission bits, and 0600 means only the owner may read and
    // write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Switched off again: the server is freed.
    QTimer::singleShot(0, [] {
        QWidget *dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        Child<QCheckBox>(dialog, "cbxTcpSrvEna")->click();
        Child<QPushButton>(dialog, "btnSave")->click();
    });
    // The box was left on by the first save, so this second click turns it off, and saving then
    // leaves the host without a server.
    ASSERT_TRUE(openTcpSrvSetup(nullptr, ini, globals, host));
    EXPECT_EQ(host.server(), nullptr);
}

TEST(TcpSrvSetup, AnAddressThatIsNotIpv4IsNeverStored)
{
    QTemporaryDir dir;
    ini::IniFile ini(dir.filePath(S("Travesko.ini")));
    GlobalSettings globals;
    RemoteControlHost host;
    QTimer::singleShot(0, [] {
        QWidget *dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        Child<QLineEdit>(dialog, "edtTcpSrvBoundIp")->setText(S("10.0.0"));
        // The refusal's message box, then the dialog's own close.
        QTimer::singleShot(0, [dialog] {
            if (QWidget *box = QApplication::activeModalWidget(); box && box != dialog)
                box->close();
            Child<QPushButton>(dialog, "btnClose")->click();
        });
        Child<QPushButton>(dialog, "btnSave")->click();
    });
    // Closing without a successful save makes openTcpSrvSetup return false, and no IP key may have
    // been written.
    EXPECT_FALSE(openTcpSrvSetup(nullptr, ini, globals, host));
    EXPECT_FALSE(ini.valueExists(S("TcpSrv"), S("IP")));
}

// Pictures for a look by eye (run under Xvfb with TRAVESKO_SCREENSHOT_DIR set).
TEST(TcpSrvSetup, Screenshots)
{
    const QString out = qEnvironmentVariable("TRAVESKO_SCREENSHOT_DIR");
    if (out.isEmpty())
        GTEST_SKIP() << "TRAVESKO_SCREENSHOT_DIR not set";
    TcpSrvValues values;
    values.IP = S("192.168.1");
    values.Password = S("secret");
    // The palette is application-wide, so it is reset once both pictures are taken, leaving later
    // tests with the default look.
    for (const bool dark : { false, true }) {
        if (dark)
            QApplication::setPalette(desktop::darkScreenshotPalette());
        TcpSrvSetupDialog dialog(values);
        dialog.enableSetup(false);
        dialog.show();
        // Processing events lets the shown dialog lay out and paint before grab copies it.
        QApplication::processEvents();
        dialog.grab().save(out + (dark ? S("/srv-setup-dark.png") : S("/srv-setup.png")));
    }
    QApplication::setPalette(QPalette());
}

// Every text of the dialog is in the language files, German too, and the
// inputs that "Enable Remote Server" greys say why.
TEST(TcpSrvSetup, EveryTextHasItsEntryInTheEnglishFile)
{
    TcpSrvValues values;
    TcpSrvSetupDialog dialog(values);
    const QString folder = QString::fromLatin1(TRAVESKO_LANGUAGE_DIR);
    const LanguageFile english = language_test::shippedLanguage(folder, S("English"));
    // An empty string means every text of the dialog matched its entry in English.xml.
    EXPECT_EQ(language_test::englishFileDifferences(dialog, english), std::string());
    dialog.enableSetup(true);
    for (const char *name : { "edtTcpSrvBoundIp", "edtTcpSrvBoundPort", "edtTcpSrvGUsername" }) {
        auto *input = Child<QWidget>(&dialog, name);
        EXPECT_FALSE(input->isEnabled()) << name;
        EXPECT_TRUE(input->toolTip().contains(S("Enable Remote Server"))) << name;
    }
    const LanguageFile german = language_test::shippedLanguage(folder, S("Deutsch"));
    FormTranslator(&dialog).Translate(&german);
    // The leading blank in the German title is kept as the language file gives it.
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral(" Fernsteuerungsserver einrichten"));
    language_test::saveTranslatedScreenshotWhenAsked(dialog, german, S("de-TcpSrvSetupDialog"));
}
