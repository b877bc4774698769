/*
 * Gives one delivery its own encryption or decryption work file, named from CryptoTempDir, the
 * file name and FtpId. process() creates the file, writes the transformed bytes into it and logs
 * the outcome at level 1. path() names the file that is then delivered. The destructor removes the
 * file only if this object created it.
 */
#include "engine/delivery/delivery_crypto.h"
#include "platform/compat/path_bytes.h"

#include "common/checksums/file_crypto.h"
#include "common/paths/file_helpers.h"
#include "engine/reporting/log_texts.h"
#include "platform/compat/errno_text.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace travesko::engine {

CryptoWorkFile::CryptoWorkFile(const CycleContext &ctx, const CycleFile &file, QString tag)
    : m_ctx(ctx)
    , m_tag(std::move(tag))
    , m_path(ctx.names.CryptoTempDir + file.name + ctx.names.FtpId)
{
}

CryptoWorkFile::~CryptoWorkFile()
{
    // Set only by a successful create(), so an object whose create() failed removes nothing.
    if (m_created)
        ::unlink(compat::pathToBytes(m_path).constData());
}

Status CryptoWorkFile::create()
{
    QString folder = m_ctx.names.CryptoTempDir;
    if (folder.isEmpty())
        return makeError(ErrorCode::NotFound, QStringLiteral("The rule has no crypto work folder"));
    // Strips trailing slashes but keeps a lone "/": "/tmp/c//" becomes "/tmp/c".
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    Status privateFolder = ensurePrivateFolder(folder);
    if (!privateFolder.ok())
        return privateFolder;
    const QByteArray name = compat::pathToBytes(m_path);
    // A work file left by an interrupted delivery of this rule.
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        return makeError(ErrorCode::Io, QStringLiteral("Work file not removed. File: ") + m_path, errnoText(errno));
    // Fails if any entry, including a link, holds the name after the unlink.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return makeError(ErrorCode::Io, QStringLiteral("Work file not created. File: ") + m_path, errnoText(errno));
    ::close(fd);
    m_created = true;
    return Status::success();
}

bool CryptoWorkFile::process(const QString &source, const QString &readPath)
{
    const QString from = readPath.isEmpty() ? source : readPath;
    const RuleSettings &s = m_ctx.s;
    const bool encrypt = s.CryptoEncDec == CryptoDirection::Encrypt;
    Status done = create();
    // If create() failed, its error is what gets logged as the encryption or decryption error.
    if (done.ok())
        done = encrypt ? encipherFile(from, m_path, s.CryptoHashAlg, s.CryptoCipherAlg, s.CryptoPassphrase)
                       : decipherFile(from, m_path, s.CryptoHashAlg, s.CryptoCipherAlg, s.CryptoPassphrase);
    const QString what = encrypt ? QStringLiteral(" Encryption") : QStringLiteral(" Decryption");
    if (done.ok()) {
        m_ctx.line(LineLevel::Result, m_tag + what + log_text::kSuccessfulOn + source);
        return true;
    }
    QString reason = done.error().message;
    // "reason (detail)" when the error carries a detail.
    if (!done.error().detail.isEmpty())
        reason += QStringLiteral(" (") + done.error().detail + u')';
    m_ctx.line(LineLevel::Result, m_tag + what + log_text::kErrorOn + source + QStringLiteral(", ") + reason);
    return false;
}

} // namespace travesko::engine
