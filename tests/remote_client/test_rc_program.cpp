// The real TraveskoRC, copied into a folder of its own with its settings
// beside it and run offscreen against a remote-control server of the test:
// with "Output Debug" off for every host it writes no trace line, and a
// logout (SIGHUP, then SIGTERM), kill or Ctrl+C ends it as its Exit does,
// after its hosts disconnected, with status 0.

#include "platform/ini/ini_file.h"
#include "remote_client/rc_settings.h"
#include "tests/support/peer_process.h"
#include "tests/support/remote_control_fixture.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <string>

namespace travesko {
namespace {

using namespace travesko::test;

class RcSignalTest : public ::testing::TestWithParam<int> { };

TEST_P(RcSignalTest, EndsCleanlyWithStatusZeroAndWritesNoTraces)
{
    auto rules = std::make_shared<FakeRemoteRules>();
    rules->add(1, QStringLiteral("Invoices"));
    RemoteControlOptions options;
    options.settings = loopbackSettings();
    RemoteControlServer server(options, rules);
    ASSERT_TRUE(server.init() && server.Start());

    PeerProcess client;
    const QString dir = client.dir();
    const QString program = dir + QStringLiteral("/TraveskoRC");
    ASSERT_TRUE(QFile::copy(QStringLiteral(TRAVESKO_RC_BINARY), program));
    // Its language files beside it, as installed (a missing one is a message box).
    for (const char *language : { "English.xml", "Deutsch.xml" })
        ASSERT_TRUE(QFile::copy(QStringLiteral(TRAVESKO_LANGUAGES_DIR "/") + QLatin1String(language),
            dir + u'/' + QLatin1String(language)));
    {
        ini::IniFile ini(dir + QStringLiteral("/TraveskoRC.ini"));
        ASSERT_TRUE(ini.writeInteger(rc::kOptions, QStringLiteral("Qty"), 2).ok());
        for (int id : { 0, 1 }) {
            rc::HostSettings host;
            host.Connect = true;
            host.Port = server.serverPort();
            host.OutputDebug = false; // "Debug" is left at its default, on
            ASSERT_TRUE(rc::saveConnectionSetup(ini, id, host));
        }
    }
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ASSERT_TRUE(client.start(program, {}));
    qunsetenv("XDG_RUNTIME_DIR");

    // Both hosts logged in and got their rule; lines follow.
    ASSERT_TRUE(WaitUntil([&] { return server.LoggedIn() == 2; }, 60000)) << client.output().constData();
    for (int n = 0; n < 20; ++n)
        rules->Log(0, QStringLiteral("line %1").arg(n));
    ASSERT_TRUE(WaitUntil([&] { return rules->queued() == 0; }, 30000));
    WaitUntil([] { return false; }, 500);
    ASSERT_TRUE(client.running()) << client.output().constData();

    ASSERT_EQ(::kill(client.pid(), GetParam()), 0);
    const QDeadlineTimer ending(60000);
    while (client.running() && !ending.hasExpired())
        WaitUntil([] { return false; }, 20);
    ASSERT_FALSE(client.running());
    EXPECT_EQ(client.stop(), 0) << client.output().right(3000).constData();
    // The hosts were disconnected by the program, not left to time out.
    EXPECT_TRUE(WaitUntil([&] { return server.connections() == 0; }, 10000));
    EXPECT_FALSE(client.output().contains("Travesko version.dll:")) << client.output().left(3000).constData();
}

INSTANTIATE_TEST_SUITE_P(Signals, RcSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
    [](const ::testing::TestParamInfo<int> &info) { return std::string(sigabbrev_np(info.param)); });

} // namespace
} // namespace travesko
