// The autostart entry in a temporary root: written, found, deleted, refused
// where it cannot be written, and accepted by desktop-file-validate.

#include "common/system/autostart.h"

#include "tests/support/peer_process.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <unistd.h>

using namespace travesko;

namespace {

// Modes for setRunAtStartup as these tests use them: 1 writes the entry, 0 deletes it, and any
// other value, such as 7, is refused.
constexpr int kWrite = 1;
constexpr int kDelete = 0;
constexpr uid_t kNobody = 65534;

// Each test gets a fresh temporary root holding an empty autostart folder, so entries never touch
// the real system and are removed along with the root.
class AutostartTest : public ::testing::Test {
protected:
    QTemporaryDir root;

    void SetUp() override { ASSERT_TRUE(QDir(root.path()).mkpath(QString::fromUtf16(kAutostartDir))); }
    // Both helpers resolve inside root, matching the root passed to setRunAtStartup in every call.
    QString entry(const QString &name) const { return autostartEntryPath(name, root.path()); }
    QString autostartDir() const { return QDir(root.path()).filePath(QString::fromUtf16(kAutostartDir)); }
};

// Makes file access of this thread use an unprivileged user, so that a test
// run as root still meets folder permissions (a change of the file-system user
// away from 0 drops the capabilities that bypass them).
class UnprivilegedFileAccess {
public:
    // setfsuid hands back the previous file-system user, which the destructor restores. When the
    // test does not run as root, the thread keeps its own uid, whose missing write bits already
    // refuse access.
    UnprivilegedFileAccess()
        : m_previous(static_cast<uid_t>(::setfsuid(::geteuid() == 0 ? kNobody : ::geteuid())))
    {
    }
    ~UnprivilegedFileAccess() { ::setfsuid(m_previous); }
    // Copies are forbidden, so the previous uid is restored exactly once.
    UnprivilegedFileAccess(const UnprivilegedFileAccess &) = delete;
    UnprivilegedFileAccess &operator=(const UnprivilegedFileAccess &) = delete;

private:
    uid_t m_previous;
};

// Runs desktop-file-validate; empty when the file passes, else its output.
QString validate(const QString &path)
{
    const QString program = test::PeerProcess::findProgram(QStringLiteral("desktop-file-validate"));
    if (program.isEmpty())
        return QStringLiteral("desktop-file-validate is missing (package desktop-file-utils)");
    QProcess process;
    // Merged channels put warnings and errors into one text. A file passes only with exit code 0
    // and nothing but blanks printed, so warnings count as failures.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, { path });
    if (!process.waitForFinished(30000))
        return QStringLiteral("desktop-file-validate did not finish");
    const QString output = QString::fromUtf8(process.readAll());
    return process.exitCode() == 0 && output.trimmed().isEmpty() ? QString() : output;
}

QString execLine(const QString &path)
{
    // Returns the value of the first Exec= line, dropping its five-character key, or an empty
    // string when there is none.
    for (const QByteArray &line : test::readFile(path).split('\n'))
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    return {};
}

} // namespace

TEST_F(AutostartTest, WriteExistsDelete)
{
    const QString name = QStringLiteral("Travesko");
    EXPECT_EQ(entry(name), autostartDir() + QStringLiteral("/Travesko.desktop"));

    EXPECT_TRUE(setRunAtStartup(name, QStringLiteral("/opt/travesko/Travesko"), kWrite, root.path()));
    ASSERT_TRUE(QFileInfo::exists(entry(name)));
    EXPECT_EQ(execLine(entry(name)), QStringLiteral("/opt/travesko/Travesko"));
    // The entry must not be writable by group or others; the owner bits are not checked.
    EXPECT_EQ(QFileInfo(entry(name)).permissions() & (QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
    EXPECT_TRUE(validate(entry(name)).isEmpty()) << qPrintable(validate(entry(name)));

    // Writing again replaces the entry.
    EXPECT_TRUE(setRunAtStartup(name, QStringLiteral("/usr/bin/Travesko"), kWrite, root.path()));
    EXPECT_EQ(execLine(entry(name)), QStringLiteral("/usr/bin/Travesko"));

    EXPECT_TRUE(setRunAtStartup(name, QString(), kDelete, root.path()));
    EXPECT_FALSE(QFileInfo::exists(entry(name)));
    // Deleting what is not there reports false; so does any other mode.
    EXPECT_FALSE(setRunAtStartup(name, QString(), kDelete, root.path()));
    EXPECT_FALSE(setRunAtStartup(name, QString(), 7, root.path()));
}

TEST_F(AutostartTest, ExecQuotingPassesTheValidator)
{
    struct Case {
        const char *path;
        const char *exec; // as it stands in the file
    };
    // Each case pairs a path with its Exec text. Spaces force quotes; $, backquote and double
    // quote get a backslash that the file writes doubled; a backslash appears four times; and %
    // becomes %% whether quoted or not.
    const Case cases[] = {
        { "/opt/My Apps/Travesko", R"("/opt/My Apps/Travesko")" },
        { "/opt/a$b/`x`/\"q\"/Travesko", R"("/opt/a\\$b/\\`x\\`/\\"q\\"/Travesko")" },
        { R"(/opt/back\slash;/100%/Travesko)", R"("/opt/back\\\\slash;/100%%/Travesko")" },
        { "/opt/it's (new)/Trävesko", R"("/opt/it's (new)/Trävesko")" },
        { "/opt/100%/Travesko", "/opt/100%%/Travesko" },
    };
    for (const Case &c : cases) {
        const QString program = QString::fromUtf8(c.path);
        EXPECT_EQ(desktopExecArgument(program), QString::fromUtf8(c.exec)) << c.path;
        // Every case writes the same name, which replaces the previous case's entry.
        ASSERT_TRUE(setRunAtStartup(QStringLiteral("My Mover"), program, kWrite, root.path())) << c.path;
        EXPECT_EQ(execLine(entry(QStringLiteral("My Mover"))), QString::fromUtf8(c.exec));
        const QString problems = validate(entry(QStringLiteral("My Mover")));
        EXPECT_TRUE(problems.isEmpty()) << c.path << "\n" << qPrintable(problems);
    }
}

TEST_F(AutostartTest, RefusedWhereItCannotBeWritten)
{
    // A missing autostart folder is not created.
    QTemporaryDir bare;
    // The bare root has no autostart folder, so writing fails and not even the first folder, etc,
    // is made.
    EXPECT_FALSE(setRunAtStartup(QStringLiteral("Travesko"), QStringLiteral("/usr/bin/Travesko"), kWrite, bare.path()));
    EXPECT_FALSE(QFileInfo::exists(QDir(bare.path()).filePath(QStringLiteral("etc"))));

    // Names that would leave the folder, and texts no desktop entry can hold.
    for (const char *name : { "", ".", "..", "../escape", "a/b", "tab\tname" })
        EXPECT_FALSE(setRunAtStartup(QString::fromUtf8(name), QStringLiteral("/usr/bin/x"), kWrite, root.path()))
            << name;
    EXPECT_FALSE(setRunAtStartup(QStringLiteral("Travesko"), QStringLiteral("/usr/bin/x\nrm"), kWrite, root.path()));
    EXPECT_FALSE(setRunAtStartup(QStringLiteral("Travesko"), QString(), kWrite, root.path()));
    // None of the refused names or programs left a file behind in the autostart folder.
    EXPECT_EQ(QDir(autostartDir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

    // A folder the program may not write: neither write nor delete works.
    ASSERT_TRUE(setRunAtStartup(QStringLiteral("Travesko"), QStringLiteral("/usr/bin/Travesko"), kWrite, root.path()));
    const auto readable
        = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    // Every folder from root down to the autostart folder loses write permission but keeps execute
    // for everyone. The unprivileged user can still reach the entry and is stopped only by the
    // missing write bit.
    const QStringList folders = { root.path(), QDir(root.path()).filePath(QStringLiteral("etc")),
        QDir(root.path()).filePath(QStringLiteral("etc/xdg")), autostartDir() };
    for (const QString &folder : folders)
        ASSERT_TRUE(QFile::setPermissions(folder, readable));
    {
        UnprivilegedFileAccess unprivileged;
        EXPECT_FALSE(setRunAtStartup(QStringLiteral("Other"), QStringLiteral("/usr/bin/Other"), kWrite, root.path()));
        EXPECT_FALSE(setRunAtStartup(QStringLiteral("Travesko"), QString(), kDelete, root.path()));
    }
    // Back under the original uid: the old entry survived the refused delete, and the refused
    // write created nothing.
    EXPECT_TRUE(QFileInfo::exists(entry(QStringLiteral("Travesko"))));
    EXPECT_FALSE(QFileInfo::exists(entry(QStringLiteral("Other"))));
    // Owner write comes back so that QTemporaryDir can remove the tree afterwards.
    for (const QString &folder : folders)
        EXPECT_TRUE(QFile::setPermissions(folder, readable | QFile::WriteOwner));
}
