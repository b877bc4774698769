#pragma once
// A small fixture for the FTP server's tests beside test_ftp_server.cpp: a
// home folder in a temporary folder, the account "user"/"secret", the server
// on 127.0.0.1 at a free port, and clients from other loopback addresses.

#include "servers/ftp/ftp_server.h"
#include "tests/servers/ftp_test_client.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace travesko::test {

class FtpServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_base.isValid());
        m_home = m_base.path() + QStringLiteral("/ftp");
        writeFile(m_home + QStringLiteral("/hello.txt"), "hello world\n");
        m_config.ip = QStringLiteral("127.0.0.1");
        m_config.port = 0;
        m_config.username = QStringLiteral("user");
        m_config.password = QStringLiteral("secret");
        m_config.homeDir = m_home;
        m_config.versionText = QStringLiteral("1.2.3.4");
        m_config.loginFailureDelayMs = 10;
    }
    void startServer()
    {
        ASSERT_TRUE(m_server.init(m_config));
        ASSERT_TRUE(m_server.start());
    }
    QString homeFile(const QString &name) const { return m_home + QLatin1Char('/') + name; }

    QTemporaryDir m_base;
    QString m_home;
    ftpsrv::FtpServerConfig m_config;
    ftpsrv::FtpServer m_server;
};

} // namespace travesko::test
