// The web page's view of the engine's rules (EngineHttpRules): the states it
// shows come from the loaded rules' settings and run state, the rule links on
// the page follow them (a hidden rule is left out), log lines reach the page,
// and hold, clear and execute act on the rule, the hold stored through the
// settings file's own thread.

#include "host/builtin_servers.h"
#include "host/engine_rules.h"
#include "host/startup_core.h"
#include "servers/http/http_page.h"
#include "tests/host/engine_startup.h"

#include "platform/ini/ini_file.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace travesko {
namespace {

QString S(const char *text) { return QString::fromUtf8(text); }

class EngineHttpRulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // Three rules: enabled with its own login and commands, held, hidden.
        const QString body = S("[Options]\r\nUnicodeIniFile=1\r\nQty=3\r\nRegExLastId=3\r\n"
                               "[FrameVidaDi1Common]\r\nDisplayName=Invoices <in>\r\nRegExFileId=1\r\n"
                               "[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\n"
                               "[FrameVidaDi1Http]\r\nUsername=clerk\r\nPassword=s3cret\r\nEnaExecute=1\r\n"
                               "EnaHold=1\r\nEnaClearRTLog=1\r\n"
                               "[FrameVidaDi2Common]\r\nDisplayName=Scans\r\nRegExFileId=2\r\n"
                               "[FrameVidaDi2Output]\r\nEnaVidaDi=1\r\nHoldVidaDi=1\r\n"
                               "[FrameVidaDi3Common]\r\nDisplayName=Secret rule\r\nRegExFileId=3\r\n"
                               "[FrameVidaDi3Http]\r\nHideRule=1\r\nEnaClearRTLogs=1\r\n");
        // Writes the three-rule settings file as UTF-16 with its mark and runs the service
        // start-up. All three rules must load before the page view is built over the core and its
        // globals.
        const Status started = engine.start(root, body);
        ASSERT_TRUE(started.ok()) << qPrintable(started.error().message);
        ASSERT_EQ(engine.core->Rules().size(), 3u);
        rules = std::make_unique<EngineHttpRules>(*engine.core, engine.globals);
    }

    QString iniPath() const { return root.filePath(S("prog/Mover.ini")); }

    // Builds a GET from the loopback address. Only a query beginning with "id=" is also split into
    // params, so "id=0" gives params id "0"; any other query arrives only as rawQuery. `page` must
    // already exist, because only PageListsTheVisibleRulesWithTheirLogs creates it.
    httpsrv::HttpPageAnswer get(const QString &path, const QString &query = {})
    {
        httpsrv::HttpPageRequest request;
        request.method = S("GET");
        request.path = path;
        request.rawQuery = query;
        if (query.startsWith(u"id="))
            request.params.insert(S("id"), query.mid(3));
        request.peer = S("127.0.0.1");
        httpsrv::HttpPageSettings settings;
        settings.programText = S("Mover v1.2.3.4");
        settings.formKey = QByteArray(32, 'k');
        return page->answer(request, settings);
    }

    QTemporaryDir root;
    test::EngineStartup engine;
    std::unique_ptr<EngineHttpRules> rules;
    std::unique_ptr<httpsrv::HttpPage> page;
};

TEST_F(EngineHttpRulesTest, StatesComeFromTheLoadedRules)
{
    ASSERT_EQ(rules->count(), 3);
    struct Expected {
        const char *name;
        bool enabled, held, hidden, execute, hold, clear, clearAll;
        const char *user, *password;
    };
    // Rows follow the rule sections 1 to 3. Rule 1 grants its commands and login through its Http
    // section. Rule 2 has no Http section, so it grants nothing and shows an empty login. Rule 3
    // has no Output section and is expected disabled; EnaClearRTLogs=1 sets only clearAll.
    const Expected expected[] = {
        { "Invoices <in>", true, false, false, true, true, true, false, "clerk", "s3cret" },
        { "Scans", true, true, false, false, false, false, false, "", "" },
        { "Secret rule", false, false, true, false, false, false, true, "", "" },
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const httpsrv::HttpRuleState state = rules->state(i);
        const Expected &e = expected[i];
        EXPECT_EQ(state.displayName, S(e.name));
        EXPECT_EQ(state.enabled, e.enabled);
        EXPECT_EQ(state.held, e.held);
        EXPECT_EQ(state.hidden, e.hidden);
        EXPECT_EQ(state.enaExecute, e.execute);
        EXPECT_EQ(state.enaHold, e.hold);
        EXPECT_EQ(state.enaClearLog, e.clear);
        EXPECT_EQ(state.enaClearLogs, e.clearAll);
        EXPECT_EQ(state.httpUsername, S(e.user));
        EXPECT_EQ(state.httpPassword, S(e.password));
        // Nothing has been executed and nothing terminated, so every rule starts idle.
        EXPECT_FALSE(state.running);
        EXPECT_FALSE(state.terminating);
    }
}

TEST_F(EngineHttpRulesTest, PageListsTheVisibleRulesWithTheirLogs)
{
    page = std::make_unique<httpsrv::HttpPage>(*rules);
    // The line is kept exactly as given, so a filter on the raw text finds it; escaping happens
    // only when the page is built.
    rules->log(0, S("file <a>.txt moved"));
    EXPECT_TRUE(rules->logLines(0).filter(S("file <a>.txt moved")).size() == 1)
        << qPrintable(rules->logLines(0).join(u'\n'));

    const QByteArray root = get(S("/")).body;
    // The link ids are positions 0 and 1. The enabled rule is marked |E| and the held rule |H|,
    // and the name is HTML-escaped. The hidden rule's name must not appear anywhere on the page.
    EXPECT_TRUE(root.contains("<a href=\"log?id=0\" class=\"llink\">|E|&nbsp Invoices &lt;in&gt;</a><br />"))
        << root.constData();
    EXPECT_TRUE(root.contains("<a href=\"log?id=1\" class=\"llink\">|H|&nbsp Scans</a><br />")) << root.constData();
    EXPECT_FALSE(root.contains("Secret rule"));

    // id=0 selects the first rule's log, where the same line now appears escaped.
    const QByteArray log = get(S("/log"), S("id=0")).body;
    EXPECT_TRUE(log.contains("file &lt;a&gt;.txt moved")) << log.constData();
}

TEST_F(EngineHttpRulesTest, CommandsActOnTheRule)
{
    rules->log(0, S("a line"));
    ASSERT_FALSE(rules->logLines(0).isEmpty());
    // Clearing empties the rule's stored lines at once.
    rules->clearLog(0);
    EXPECT_TRUE(rules->logLines(0).isEmpty());

    // Hold is in force at once; the stored flag is written on the settings
    // file's thread (here: when the queued call runs).
    rules->setHold(0, true);
    EXPECT_TRUE(rules->state(0).held);
    // Runs the queued write. Reading a fresh IniFile from disk then proves the flag reached the
    // file, not only memory.
    QCoreApplication::processEvents();
    EXPECT_TRUE(ini::IniFile(iniPath()).readBool(S("FrameVidaDi1Output"), S("HoldVidaDi"), false));

    // A held rule starts nothing.
    rules->execute(0);
    // Rule 0 was put on hold just above, so execute must leave it not running.
    EXPECT_FALSE(rules->state(0).running);

    // Rule 2 starts held by its Output section's HoldVidaDi=1; releasing it must clear the shown
    // state at once.
    rules->setHold(1, false);
    EXPECT_FALSE(rules->state(1).held);
    QCoreApplication::processEvents();
    // The default here is true, so this passes only if the key exists in the file and reads false.
    EXPECT_FALSE(ini::IniFile(iniPath()).readBool(S("FrameVidaDi2Output"), S("HoldVidaDi"), true));
}

} // namespace
} // namespace travesko
