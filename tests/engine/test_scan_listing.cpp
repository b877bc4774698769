// The listing of one input folder: every regular file, hidden ones included,
// in the order QDir::Name gives; folders, links, pipes, unreadable names and
// the hidden names of copies in progress stay out; the prefix ignores case.

#include "common/scan/file_filters.h"
#include "engine/scan/scan_cycle_gates.h"
#include "platform/compat/path_bytes.h"

#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace travesko;

namespace {

QStringList listedNames(const QString &folder, const QString &prefix)
{
    QStringList names;
    for (const engine::ListedFile &file : engine::listFolderFiles(Trace {}, folder, folder, prefix).files)
        names.append(file.record.name);
    return names;
}

} // namespace

TEST(ScanListing, RegularFilesInNameOrder)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.path() + QStringLiteral("/in/");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("sub")));
    const QStringList files { QStringLiteral("b.txt"), QStringLiteral("B.txt"), QStringLiteral("a b"),
        QStringLiteral(".hidden"), QStringLiteral("10"), QStringLiteral("9"), QStringLiteral("\u00e4.txt"),
        QStringLiteral("\u65e5\u672c"), QStringLiteral("~"), QStringLiteral("in;name"), QStringLiteral("INvoice"),
        QStringLiteral(".travesko-0123456789abcdef.tmp") };
    for (const QString &name : files)
        test::writeFile(folder + name, name.toUtf8());
    const auto at = [&folder](const char *name) { return QByteArray(QFile::encodeName(folder) + name); };
    ASSERT_EQ(::symlink("b.txt", at("link").constData()), 0);
    ASSERT_EQ(::symlink("nowhere", at("dangling").constData()), 0);
    ASSERT_EQ(::mkfifo(at("pipe").constData(), 0600), 0);
    // Not UTF-8: listed with its byte kept (compat::PathFromBytes).
    test::writeFile(folder + QStringLiteral("x"), "x");
    ASSERT_EQ(::rename(at("x").constData(), at("bad\xff").constData()), 0);

    // The order and the filter of QDir, which the listing replaces.
    QStringList expected
        = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name);
    expected.removeAll(QStringLiteral(".travesko-0123456789abcdef.tmp"));
    expected.removeIf([](const QString &name) { return name.startsWith(QStringLiteral("bad")); });
    expected.append(compat::pathFromBytes("bad\xff"));
    std::sort(expected.begin(), expected.end(), [](const QString &a, const QString &b) { return a.compare(b) < 0; });
    EXPECT_EQ(listedNames(folder, QString()), expected);
    EXPECT_EQ(expected.size(), files.size());

    EXPECT_EQ(listedNames(folder, QStringLiteral("in")),
        (QStringList { QStringLiteral("INvoice"), QStringLiteral("in;name") }));
    EXPECT_TRUE(listedNames(root.path() + QStringLiteral("/missing/"), QString()).isEmpty());

    // Each record as GetFindRecord reads the file.
    for (const engine::ListedFile &file : engine::listFolderFiles(Trace {}, folder, folder, QString()).files) {
        const auto record = getFindRecord(folder + file.record.name, LinkMode::NoFollow);
        ASSERT_TRUE(record.has_value()) << file.record.name.toStdString();
        EXPECT_EQ(file.record.size, record->size);
        EXPECT_EQ(file.record.lastWrite, record->lastWrite);
        EXPECT_EQ(file.record.inode, record->inode);
        EXPECT_TRUE(file.record.isRegular);
        EXPECT_NE(file.dosTime, 0u);
    }
}
