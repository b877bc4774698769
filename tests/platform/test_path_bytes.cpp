// The mapping between file-name bytes and paths: every byte string survives
// the round trip, valid UTF-8 reads as Qt reads it, odd bytes show readably.

#include "platform/compat/path_bytes.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

using namespace travesko::compat;

namespace {

struct PathCase {
    const char *what;
    QByteArray bytes;
    QString path; // as decoded
    const char *shown; // PathForDisplay
};

QString units(std::initializer_list<char16_t> list)
{
    QString s;
    for (const char16_t u : list)
        s.append(QChar(u));
    return s;
}

} // namespace

TEST(PathBytes, DecodesAndShowsTable)
{
    const PathCase cases[] = {
        { "ascii", "a.txt", QStringLiteral("a.txt"), "a.txt" },
        { "valid two-byte", "caf\xc3\xa9.txt", QString::fromUtf8("caf\xc3\xa9.txt"), "caf\xc3\xa9.txt" },
        { "valid four-byte", "\xf0\x9f\x98\x80", QString::fromUtf8("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80" },
        { "latin-1 byte", "caf\xe9.txt", QStringLiteral("caf") + units({ 0xDCE9 }) + QStringLiteral(".txt"),
            "caf\\xE9.txt" },
        { "two lone bytes", "\xff\xfe.txt", units({ 0xDCFF, 0xDCFE }) + QStringLiteral(".txt"), "\\xFF\\xFE.txt" },
        { "truncated sequence", "a\xe2\x82", units({ u'a', 0xDCE2, 0xDC82 }), "a\\xE2\\x82" },
        { "overlong slash", "\xc0\xaf", units({ 0xDCC0, 0xDCAF }), "\\xC0\\xAF" },
        // An encoded surrogate is no UTF-8: the bytes of an escaped name.
        { "encoded surrogate", "\xed\xb3\xa9", units({ 0xDCED, 0xDCB3, 0xDCA9 }), "\\xED\\xB3\\xA9" },
        { "above U+10FFFF", "\xf4\x90\x80\x80", units({ 0xDCF4, 0xDC90, 0xDC80, 0xDC80 }), "\\xF4\\x90\\x80\\x80" },
        { "valid after invalid", "\x80\xc3\xa9", units({ 0xDC80, 0x00E9 }), "\\x80\xc3\xa9" },
    };
    for (const PathCase &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = pathFromBytes(c.bytes);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(pathToBytes(path), c.bytes);
        EXPECT_EQ(pathForDisplay(path), QString::fromUtf8(c.shown));
        EXPECT_EQ(hasEscapedBytes(path), pathForDisplay(path) != path);
    }
}

TEST(PathBytes, EveryByteStringRoundTrips)
{
    // Every one- and two-byte string, and three-byte strings from a lead byte
    // on: the sequences where validity is decided.
    for (int a = 1; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const QByteArray two { char(a), char(b) };
            ASSERT_EQ(pathToBytes(pathFromBytes(two)), two) << a << ' ' << b;
            if (a < 0xE0)
                continue;
            for (const int c : { 0x00, 0x41, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF }) {
                const QByteArray three = two + char(c);
                ASSERT_EQ(pathToBytes(pathFromBytes(three)), three) << a << ' ' << b << ' ' << c;
            }
        }
    }
}

TEST(PathBytes, ValidUtf8IsWhatQtReads)
{
    const QByteArray names[] = { "plain", "caf\xc3\xa9", "\xe4\xb8\xad\xe6\x96\x87", "\xf0\x9f\x98\x80 x" };
    for (const QByteArray &name : names) {
        EXPECT_EQ(pathFromBytes(name), QString::fromUtf8(name));
        EXPECT_EQ(pathToBytes(QString::fromUtf8(name)), name);
    }
    // A lone surrogate outside the escape range is no byte of ours: it is
    // encoded as Qt encodes it.
    const QString other = units({ u'x', 0xD800 });
    EXPECT_EQ(pathToBytes(other), other.toUtf8());
}

TEST(PathBytes, NamesOnDiskKeepTheirBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray names[] = { "caf\xe9.txt", "\xff\xfe.txt", "caf\xc3\xa9.txt" };
    for (const QByteArray &name : names) {
        const QByteArray full = dir.path().toUtf8() + '/' + name;
        const int fd = ::open(full.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    DIR *listing = ::opendir(dir.path().toUtf8().constData());
    ASSERT_NE(listing, nullptr);
    int found = 0;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray bytes(entry->d_name);
        if (bytes == "." || bytes == "..")
            continue;
        ++found;
        // Back to the system through the path: the same file.
        const QString path = dir.path() + u'/' + pathFromBytes(bytes);
        EXPECT_EQ(::access(pathToBytes(path).constData(), F_OK), 0) << pathForDisplay(path).toStdString();
    }
    ::closedir(listing);
    EXPECT_EQ(found, 3);
}
