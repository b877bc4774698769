#pragma once
// The fixture of the FTP server's cases in test_ftp_server.cpp and
// test_ftp_server_transfers.cpp: the home of FtpServerFixture with links out
// of it and files planted beside it that no session may reach, transfers from
// a few MiB on watched; and the helpers of their real clients.

#include "tests/servers/ftp_server_fixture.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <unistd.h>

namespace travesko::test {

inline QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    return data;
}

inline QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

struct ClientRun {
    int exitCode = -1;
    QByteArray out;
};

inline ClientRun runClient(const QString &program, const QStringList &args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    process.waitForFinished(180000);
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll() };
}

class FtpServerTest : public FtpServerFixture {
protected:
    // Transfers from this size on are watched and block; small, so that a
    // few MiB take that path.
    static constexpr qint64 kWatchedFrom = qint64 { 4 } * 1024 * 1024;

    void SetUp() override
    {
        FtpServerFixture::SetUp();
        writeFile(m_home + QStringLiteral("/sub/inner.txt"), "inner\n");
        writeFile(m_base.path() + QStringLiteral("/outside.txt"), "outside secret\n");
        writeFile(m_base.path() + QStringLiteral("/ftp2/sibling.txt"), "sibling secret\n");
        writeFile(m_base.path() + QStringLiteral("/FTP/case.txt"), "case secret\n");
        ASSERT_EQ(
            ::symlink(m_base.path().toUtf8().constData(), (m_home + QStringLiteral("/out")).toUtf8().constData()), 0);
        ASSERT_EQ(::symlink("/etc", (m_home + QStringLiteral("/etclink")).toUtf8().constData()), 0);
        ASSERT_EQ(::symlink("hello.txt", (m_home + QStringLiteral("/inlink.txt")).toUtf8().constData()), 0);
        m_config.watchedTransferBytes = kWatchedFrom;
        m_config.compressor = true;
    }
    QString url(const QString &path = QStringLiteral("/")) const
    {
        return QStringLiteral("ftp://user:secret@127.0.0.1:%1%2").arg(m_server.port()).arg(path);
    }
    QString lftpOpen() const
    {
        return QStringLiteral("set net:max-retries 1; set net:timeout 20; set ftp:passive-mode true; open -u "
                              "user,secret ftp://127.0.0.1:%1; ")
            .arg(m_server.port());
    }
    // Nothing outside home changed: the files planted there are as they were
    // and no new entry appeared beside them.
    void expectOutsideUntouched()
    {
        EXPECT_EQ(readFile(m_base.path() + QStringLiteral("/outside.txt")), "outside secret\n");
        EXPECT_EQ(readFile(m_base.path() + QStringLiteral("/ftp2/sibling.txt")), "sibling secret\n");
        EXPECT_EQ(readFile(m_base.path() + QStringLiteral("/FTP/case.txt")), "case secret\n");
        QStringList entries = QDir(m_base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        entries.sort(Qt::CaseSensitive);
        EXPECT_EQ(entries,
            (QStringList {
                QStringLiteral("FTP"), QStringLiteral("ftp"), QStringLiteral("ftp2"), QStringLiteral("outside.txt") }));
    }
};

} // namespace travesko::test
