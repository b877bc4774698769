#include "common/checksum_files.h"

#include "common/checksums.h"
#include "platform/compat/cp1252.h"
#include "platform/compat/delphi_strings.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryFile>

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
        text = compat::FromCp1252(bytes);
    return text;
}

// Every line joined (line breaks kept as LF) and trimmed.
QString joinedLines(const QString &text)
{
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return compat::Trim(t);
}

} // namespace

QString checksumSideFile(const QString &dataFile, int algorithmIndex)
{
    const QString ext = checksumAlgorithm(algorithmIndex).extension;
    return ext.isEmpty() ? QString() : dataFile + ext;
}

QString GetCrcFileMask(const QString &maskList, int algorithmIndex)
{
    QString mask = checksumAlgorithm(algorithmIndex).mask;
    if (mask.isEmpty())
        return {};
    const QStringList masks = compat::Trim(maskList).split(QLatin1Char(';'));
    for (const QString &m : masks) {
        if (compat::SameText(compat::Trim(m), mask))
            return {};
    }
    return mask;
}

Result<QString> ReadCrcFromFile(const Trace &trace, const QString &dataFile, int algorithmIndex, QString *extension)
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

    const QString text = joinedLines(decodeSideFile(bytes));
    QString checksum;
    if (algorithmIndex == kChecksumCrc32) {
        checksum = text.right(kSfvCrcDigits); // SFV: "name CRC", the CRC last
    } else {
        checksum = text;
        const QString name = QFileInfo(dataFile).fileName();
        if (!name.isEmpty())
            checksum.remove(name, Qt::CaseInsensitive);
        checksum.remove(QLatin1Char('*'));
        checksum = compat::Trim(checksum);
    }
    trace(QStringLiteral("ReadCrcFromFile ") + side + QStringLiteral(" Checksum: ") + checksum);
    if (checksum.isEmpty())
        return makeError(ErrorCode::Protocol, QStringLiteral("Checksum file holds no checksum. File: %1").arg(side));
    return checksum;
}

Status WriteCrcToFile(const QString &checksum, int algorithmIndex, const QString &dataFile)
{
    const QString side = checksumSideFile(dataFile, algorithmIndex);
    if (side.isEmpty())
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("Checksum algorithm %1 has no side file. File: %2").arg(algorithmIndex).arg(dataFile));

    const QString line
        = algorithmIndex == kChecksumCrc32 ? QFileInfo(dataFile).fileName() + QLatin1Char(' ') + checksum : checksum;
    auto failed = [&](const QString &reason) -> Status {
        return makeError(
            ErrorCode::Io, QStringLiteral("Checksum file write error. File: %1 Error: %2").arg(side, reason));
    };

    const QFileInfo sideInfo(side);
    QTemporaryFile tmp(
        sideInfo.absolutePath() + QStringLiteral("/.") + sideInfo.fileName() + QStringLiteral(".XXXXXX"));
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
