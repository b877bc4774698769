#include "common/checksums/checksum_files.h"

#include "common/checksums/checksums.h"
#include "platform/compat/cp1252.h"
#include "platform/compat/delphi_strings.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <algorithm>
#include <optional>

#include <cerrno>
#include <cstdio>

namespace travesko {
namespace {

// Side files hold one line; anything far larger is not one of ours.
constexpr qint64 kMaxSideFileSize = 1 << 20;
constexpr int kSfvCrcDigits = 8;

// UTF-8 when the bytes are valid UTF-8 (what the *sum tools write on Linux),
// otherwise code page 1252 (side files made on Windows).
QString decodeSideFile(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = compat::fromCp1252(bytes);
    return text;
}

// One entry of a side file: a checksum and the file it is for (no name: a
// bare checksum, which is for the file the side file stands beside).
struct SideEntry {
    QString checksum;
    std::optional<QString> name;
};

bool isHex(QStringView text)
{
    const auto hexDigit
        = [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); };
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), hexDigit);
}

// The *sum tools write a name holding a backslash or a line break with those
// escaped and a "\" in front of the line.
QString unescapeName(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c != u'\\' || i + 1 == name.size()) {
            out += c;
            continue;
        }
        const QChar next = name.at(++i);
        out += next == u'n' ? QChar(u'\n') : next == u'r' ? QChar(u'\r') : next;
    }
    return out;
}

// A line of the *sum tools: "checksum  name" (text mode), "checksum *name"
// (binary mode), "checksum name", or the bare checksum; or their tagged form
// "ALGO (name) = checksum". The name is taken as it stands, so a name that
// repeats part of the checksum, or holds blanks or "*", changes nothing.
std::optional<SideEntry> sumEntry(QString line)
{
    const bool escaped = line.startsWith(u'\\');
    if (escaped)
        line.remove(0, 1);
    static const QRegularExpression tagged(
        QStringLiteral("^([A-Za-z][A-Za-z0-9-]*) ?\\((.*)\\) ?= ?([0-9A-Fa-f]+)\\s*$"));
    // No algorithm's name is all hexadecimal digits, a checksum is.
    if (const QRegularExpressionMatch m = tagged.match(line); m.hasMatch() && !isHex(m.captured(1))) {
        const QString name = m.captured(2);
        return SideEntry { m.captured(3), escaped ? unescapeName(name) : name };
    }
    qsizetype end = 0;
    while (end < line.size() && line.at(end) > u' ')
        ++end;
    const QString checksum = line.left(end);
    if (!isHex(checksum))
        return std::nullopt;
    QString rest = line.mid(end);
    if (compat::trim(rest).isEmpty())
        return SideEntry { checksum, std::nullopt };
    // One blank, then the mode character (" " or "*"); tools that write a
    // single blank leave the mode out.
    rest.remove(0, rest.startsWith(QLatin1String(" *")) || rest.startsWith(QLatin1String("  ")) ? 2 : 1);
    return SideEntry { checksum, escaped ? unescapeName(rest) : rest };
}

// An SFV line: "name CRC", the eight digits last; ";" starts a comment.
std::optional<SideEntry> sfvEntry(const QString &line)
{
    const QString trimmed = compat::trimRight(line);
    if (trimmed.startsWith(u';') || trimmed.size() < kSfvCrcDigits)
        return std::nullopt;
    const QString crc = trimmed.right(kSfvCrcDigits);
    const QString name = trimmed.left(trimmed.size() - kSfvCrcDigits);
    if (!isHex(crc) || (!name.isEmpty() && name.back() > u' '))
        return std::nullopt;
    if (compat::trim(name).isEmpty())
        return SideEntry { crc, std::nullopt };
    return SideEntry { crc, compat::trimRight(name) };
}

// Whether an entry's name is `fileName`: its last path component ("./a" and
// "sub/a" name "a"), without regard to case. Blanks at either end are left
// out of the comparison: where a tool separates the name by one blank or
// several, they cannot be told from the name's own.
bool namesFile(const QString &entryName, const QString &fileName)
{
    const QString last = entryName.mid(entryName.lastIndexOf(u'/') + 1);
    return compat::trim(last).compare(compat::trim(fileName), Qt::CaseInsensitive) == 0;
}

// The checksum of `fileName` in a side file's text: the first entry that
// names it, else the first bare checksum. A file listing only other files
// gives nothing.
QString checksumFor(const QString &text, const QString &fileName, bool sfv)
{
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    std::optional<QString> bare;
    for (const QString &raw : normalised.split(QLatin1Char('\n'))) {
        const QString line = compat::trimLeft(raw);
        if (line.isEmpty())
            continue;
        const std::optional<SideEntry> entry = sfv ? sfvEntry(line) : sumEntry(line);
        if (!entry)
            continue;
        if (!entry->name) {
            if (!bare)
                bare = entry->checksum;
            continue;
        }
        if (namesFile(*entry->name, fileName))
            return entry->checksum;
    }
    return bare.value_or(QString());
}

} // namespace

QString checksumSideFile(const QString &dataFile, int algorithmIndex)
{
    const QString ext = checksumAlgorithm(algorithmIndex).extension;
    return ext.isEmpty() ? QString() : dataFile + ext;
}

QString getCrcFileMask(const QString &maskList, int algorithmIndex)
{
    QString mask = checksumAlgorithm(algorithmIndex).mask;
    if (mask.isEmpty())
        return {};
    const QStringList masks = compat::trim(maskList).split(QLatin1Char(';'));
    for (const QString &m : masks) {
        if (compat::sameText(compat::trim(m), mask))
            return {};
    }
    return mask;
}

Result<QString> readCrcFromFile(const Trace &trace, const QString &dataFile, int algorithmIndex, QString *extension)
{
    if (extension)
        *extension = checksumAlgorithm(algorithmIndex).extension;
    const QString side = checksumSideFile(dataFile, algorithmIndex);
    if (side.isEmpty())
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("Checksum algorithm %1 has no side file. File: %2").arg(algorithmIndex).arg(dataFile));
    if (!QFileInfo(side).isFile())
        return makeError(ErrorCode::NotFound, QStringLiteral("Checksum file not found. File: %1").arg(side));

    trace(QStringLiteral("ReadCrcFromFile ") + side);
    QFile in(side);
    QByteArray bytes;
    if (in.open(QIODevice::ReadOnly)) {
        bytes = in.read(kMaxSideFileSize + 1);
    }
    if (!in.isOpen() || in.error() != QFileDevice::NoError || bytes.size() > kMaxSideFileSize) {
        const QString reason = bytes.size() > kMaxSideFileSize ? QStringLiteral("file too large") : in.errorString();
        trace(QStringLiteral("ReadCrcFromFile ") + dataFile + QStringLiteral(" , exception error: ") + reason);
        return makeError(
            ErrorCode::Io, QStringLiteral("Checksum file read error. File: %1 Error: %2").arg(side, reason));
    }

    const QString checksum
        = checksumFor(decodeSideFile(bytes), QFileInfo(dataFile).fileName(), algorithmIndex == kChecksumCrc32);
    trace(QStringLiteral("ReadCrcFromFile ") + side + QStringLiteral(" Checksum: ") + checksum);
    if (checksum.isEmpty())
        return makeError(ErrorCode::Protocol, QStringLiteral("Checksum file holds no checksum. File: %1").arg(side));
    return checksum;
}

Status writeCrcToFile(const QString &checksum, int algorithmIndex, const QString &dataFile)
{
    const QString side = checksumSideFile(dataFile, algorithmIndex);
    if (side.isEmpty())
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("Checksum algorithm %1 has no side file. File: %2").arg(algorithmIndex).arg(dataFile));

    QString line = checksum;
    if (algorithmIndex == kChecksumCrc32) {
        // SFV: "name CRC". A name the line cannot carry (a line break in it,
        // or a ";" first, which makes the line a comment) is left out: the
        // bare CRC is read as the data file's as well.
        const QString name = QFileInfo(dataFile).fileName();
        const QString named = name + QLatin1Char(' ') + checksum;
        if (checksumFor(named, name, true) == checksum)
            line = named;
    }
    auto failed = [&](const QString &reason) -> Status {
        return makeError(
            ErrorCode::Io, QStringLiteral("Checksum file write error. File: %1 Error: %2").arg(side, reason));
    };

    // The temporary name is short and fixed: one made from the side file's
    // name would pass the file system's limit on a name's length (255
    // bytes) for a side file whose own name is close to it.
    QTemporaryFile tmp(QFileInfo(side).absolutePath() + QStringLiteral("/.checksum.XXXXXX"));
    if (!tmp.open())
        return failed(tmp.errorString());
    const QByteArray content = line.toUtf8() + '\n';
    if (tmp.write(content) != content.size() || !tmp.flush())
        return failed(tmp.errorString());
    // QTemporaryFile creates 0600; a side file is an ordinary file for everyone to read.
    tmp.setPermissions(
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    tmp.close();

    // rename(2) replaces the old side file in one step, read-only or not
    // (that is up to the folder's permissions).
    const QByteArray from = QFile::encodeName(tmp.fileName());
    const QByteArray to = QFile::encodeName(side);
    if (std::rename(from.constData(), to.constData()) != 0)
        return failed(qt_error_string(errno)); // tmp removes its file
    tmp.setAutoRemove(false);
    return Status::success();
}

} // namespace travesko
