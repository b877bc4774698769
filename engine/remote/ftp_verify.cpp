/*
 * Checks a file moved over FTP by comparing a checksum computed here with one the server computes
 * by an X-command. chooseAlgorithm matches the rule's VerifyFileFtpAlg against the features the
 * client reports. ftpVerifyFile hashes the local side first and asks the server only when that
 * succeeded, then builds one Verify event from the outcome. Each check that runs fires that event
 * once. A mismatch, or a checksum that could not be computed, returns false and, with
 * VerifyFileDOF, deletes the copy on the receiving side.
 */
#include "engine/remote/ftp_verify.h"

#include "common/checksums/checksums.h"
#include "engine/remote/ftp_module.h"

#include <QFile>

#include <optional>

namespace travesko::engine {

namespace {

struct Choice {
    int index = 0; // checksums.h
    ftp::ChecksumCommand command = ftp::ChecksumCommand::Xsha1;
};

// The algorithm VerifyFileFtpAlg asks for among those the server offers:
// 0 automatic (SHA1, else MD5, else CRC32), 1 SHA1, 2 MD5, 3 CRC32.
std::optional<Choice> chooseAlgorithm(ftp::FtpClient &client, int wanted)
{
    const bool sha1 = client.hasFeature("XSHA1");
    const bool md5 = client.hasFeature("XMD5");
    const bool crc = client.hasFeature("XCRC");
    const Choice sha1Choice { 0, ftp::ChecksumCommand::Xsha1 };
    const Choice md5Choice { 5, ftp::ChecksumCommand::Xmd5 };
    const Choice crcChoice { kChecksumCrc32, ftp::ChecksumCommand::Xcrc };
    // An explicit choice never falls back: wanted 2 on a server offering only XSHA1 gives nullopt,
    // and so does any value outside 0..3. Both leave the file unverified but passing.
    switch (wanted) {
    case 0:
        if (sha1)
            return sha1Choice;
        if (md5)
            return md5Choice;
        if (crc)
            return crcChoice;
        return std::nullopt;
    case 1:
        return sha1 ? std::optional(sha1Choice) : std::nullopt;
    case 2:
        return md5 ? std::optional(md5Choice) : std::nullopt;
    case 3:
        return crc ? std::optional(crcChoice) : std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace

bool ftpVerifyFile(const CycleContext &ctx, FtpModule &module, const FtpVerifyRequest &request)
{
    if (!request.enabled)
        return true;
    const Trace trace = ctx.trace(request.stepInfo);
    // Each result line goes both to the step trace and to the rule log at Result level.
    const auto line = [&](const QString &text) {
        trace(text);
        ctx.log()(LineLevel::Result, text);
    };
    const std::optional<Choice> choice = chooseAlgorithm(module.client(), ctx.s.VerifyFileFtpAlg);
    if (!choice) {
        line(QStringLiteral("[FtpVerify] FTP Server doesn't supports File Verification"));
        // Returns true without firing an event, so an unsupported checksum does not fail the
        // transfer.
        return true;
    }
    const QString algorithm = checksumAlgorithm(choice->index).name;
    const QString checksumError = QStringLiteral(" Checksum Error");
    // For a download the file is hashed under its on-disk name: with localFile "a.tmp" and
    // outputFile "a", "a.tmp" is hashed.
    const QString localPath
        = request.upload ? request.inputFile : (request.localFile.isEmpty() ? request.outputFile : request.localFile);
    const QString remotePath = request.upload ? request.outputFile : request.inputFile;

    QString localSum;
    QString remoteSum;
    bool ok = false;
    // The server is asked only when the local checksum succeeded. On failure both sums stay empty
    // and ok stays false, so the event still fires as an error.
    if (Result<QString> local = getCrcFromFile(trace, localPath, choice->index); !local) {
        line((request.upload ? QStringLiteral("[Win32Verify] Input File ")
                             : QStringLiteral("[Win32Verify] Output File "))
            + (request.upload ? request.inputFile : request.outputFile) + u' ' + algorithm + checksumError);
    } else {
        // Only the local sum is uppercased; the server's answer is compared as returned. An empty
        // answer counts as a server failure, not a mismatch.
        localSum = local.value().toUpper();
        remoteSum = module.checksum(choice->command, remotePath);
        if (remoteSum.isEmpty())
            line((request.upload ? QStringLiteral("[FtpVerify] Output File ")
                                 : QStringLiteral("[FtpVerify] Input File "))
                + remotePath + u' ' + algorithm + checksumError);
        else
            ok = localSum == remoteSum;
    }
    // Sums are mapped back to input and output. On an upload the local side is the input, so a
    // local "AB12" and a server "CD34" log as input AB12 and output CD34.
    const QString inputSum = request.upload ? localSum : remoteSum;
    const QString outputSum = request.upload ? remoteSum : localSum;

    CycleEvent event;
    event.success = ok;
    event.kind = EventKind::Verify;
    event.fileName = request.file.name;
    event.readDir = request.file.readDir;
    event.readSubDir = request.file.readSubDir;
    event.writeDir = request.writeDir;
    event.size = request.file.size;
    event.fileDateTime = request.file.dateTime;
    // The event carries the receiving side's sum, which is empty when that side failed.
    event.checksum = outputSum;
    if (request.upload) {
        // The mail may carry the file only when it is a local one.
        const EventMail &mail = ctx.s.events.at(std::size_t(ok ? kOnVFSuccess : kOnVFError)).mail;
        event.attachment = mail.attachment;
        event.maxAttachment = mail.maxAttachment;
    }

    if (ok) {
        line(QStringLiteral("[FtpVerify] Checksum Successful between ") + request.inputFile + QStringLiteral(" and ")
            + request.outputFile);
        if (ctx.s.VerifyFileLogCrc)
            line(QStringLiteral("[FtpVerify] ") + algorithm + QStringLiteral(" Checksum ") + outputSum);
        ctx.services.fireEvent(ctx.rule, event, ctx.log());
        return true;
    }

    line(QStringLiteral("[Verify] Checksum Error between ") + request.inputFile + QStringLiteral(" and ")
        + request.outputFile);
    if (ctx.s.VerifyFileLogCrc) {
        line(QStringLiteral("[Verify] Input File ") + algorithm + QStringLiteral(" Checksum ") + inputSum);
        line(QStringLiteral("[Verify] Output File ") + algorithm + QStringLiteral(" Checksum ") + outputSum);
    }
    // The event goes out before any deletion, so it is fired whether or not the delete below
    // succeeds.
    ctx.services.fireEvent(ctx.rule, event, ctx.log());
    if (ctx.s.VerifyFileDOF) {
        if (request.upload) {
            // After an upload the copy removed is the server's outputFile. Its failure detail goes
            // only to the trace, while the log line just says Error.
            const Status deleted = module.client().deleteFile(request.outputFile);
            if (!deleted)
                trace(QStringLiteral("[FtpVerify] Ftp Delete Exception Error ") + deleted.error().message);
            line(QStringLiteral("[FtpVerify] Ftp Delete Output File") + request.outputFile
                + (deleted ? QStringLiteral(" Successful") : QStringLiteral(" Error")));
        } else {
            // After a download the file removed is localPath, which may be the temporary localFile
            // name.
            const bool deleted = QFile::remove(localPath);
            line(QStringLiteral("[Win32Verify] Delete Output File") + request.outputFile
                + (deleted ? QStringLiteral(" Successful") : QStringLiteral(" Error")));
        }
    }
    // False both for a mismatch and for a checksum that could not be computed on either side.
    return false;
}

} // namespace travesko::engine
