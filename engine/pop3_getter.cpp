#include "engine/pop3_getter.h"

#include "common/debug_trace.h"
#include "engine/ftp_module.h"
#include "engine/pop3_module.h"
#include "engine/remote_getter.h"
#include "engine/rule.h"
#include "engine/scan_cycle_context.h"
#include "platform/mail/mail_message.h"
#include "platform/net/known_certificates.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cstdio>

namespace travesko::engine {

namespace {

QString errorText(const Error &error)
{
    return error.detail.isEmpty() ? error.message : error.message + QStringLiteral(" (") + error.detail + u')';
}

// Writes the whole part into a new file; an existing file of that name is replaced.
Status saveFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return makeError(ErrorCode::Io, QStringLiteral("Cannot create ") + path, file.errorString());
    if (file.write(data) != data.size() || !file.flush())
        return makeError(ErrorCode::Io, QStringLiteral("Cannot write ") + path, file.errorString());
    file.close();
    if (file.error() != QFileDevice::NoError)
        return makeError(ErrorCode::Io, QStringLiteral("Cannot write ") + path, file.errorString());
    return Status::success();
}

class Pop3Getter final : public RemoteSource {
public:
    explicit Pop3Getter(Rule &rule)
        : m_known(ruleKnownCertificatesFile(rule))
    {
    }

    void fetch(Rule &rule, RemoteFetch &round) override;
    void release() override { createPop3(m_module, false); }

private:
    // A final name nobody has: `name` itself when free, else name + counter
    // before the extension ("report1.pdf", "report2.pdf" ...).
    QString freeName(const QString &tempDir, const QString &ftpId, const QString &name) const;

    std::unique_ptr<Pop3Module> m_module;
    net::KnownCertificates m_known;
    QSet<QString> m_takenThisScan;
    std::unique_ptr<TDMGlobal> m_lockedFiles;
    RegexEngine m_regex;
    LBIntelligentTable m_lbTable;
};

QString Pop3Getter::freeName(const QString &tempDir, const QString &ftpId, const QString &name) const
{
    const auto taken = [&](const QString &candidate) {
        const QString final = tempDir + candidate + ftpId;
        return m_takenThisScan.contains(candidate) || QFile::exists(final)
            || QFile::exists(final + QStringLiteral(".tmp"));
    };
    if (!taken(name))
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int n = 1; n < 100000; ++n) {
        QString candidate = stem + QString::number(n) + extension;
        if (!taken(candidate))
            return candidate;
    }
    return {};
}

void Pop3Getter::fetch(Rule &rule, RemoteFetch &round)
{
    if (!m_lockedFiles)
        m_lockedFiles = std::make_unique<TDMGlobal>();
    const CycleContext ctx(rule, rule.environment().lockedFiles ? *rule.environment().lockedFiles : *m_lockedFiles,
        rule.environment().cycle, m_regex, m_lbTable, [&round] { return round.stopped(); });
    const RuleSettings &s = ctx.s;
    const auto step = [&](int number, const QString &text) {
        ctx.line(
            LineLevel::Step, QStringLiteral(" [POP3] Step ") + QString::number(number) + QStringLiteral(": ") + text);
    };
    const auto result = [&](const QString &text) { ctx.line(LineLevel::Result, text); };
    const auto failed = [&](const QString &text) {
        ctx.markError();
        result(text);
    };

    // 1. Step 0.
    step(0, QStringLiteral("Create Pop3"));
    Pop3ModuleEnv env;
    env.security.knownCertificates = &m_known;
    env.security.log = [&rule](const QString &line) { rule.log().line(LineLevel::Result, line); };
    if (s.VidaDi2Debug) {
        const QString name = s.DisplayName;
        env.transcript = [name](const QString &line) { debugTrace(true, name + QStringLiteral(" [POP3] ") + line); };
    }
    if (!createPop3(m_module, true, env)) {
        failed(QStringLiteral(" [POP3] Create Error"));
        return;
    }
    // 2. Step 1.
    step(1, QStringLiteral("Init Pop3"));
    bool deleteFlag = false;
    bool ok = false;
    QString text;
    m_module->initPop3(s.ReadDir, deleteFlag, ok, text);
    if (!ok) {
        failed(QStringLiteral(" [POP3] Init Error, ") + text);
        return;
    }
    // 3. Step 2.
    step(2, QStringLiteral("Connect Pop3"));
    m_module->connectPop3(ok, text);
    if (!ok) {
        failed(QStringLiteral(" [POP3] Connect Error, ") + text);
        return;
    }
    ctx.line(LineLevel::Step, QStringLiteral(" Connected "));
    // 4. Step 3: the download folder.
    QString tempRoot = s.FtpGetDir;
    while (tempRoot.size() > 1 && tempRoot.endsWith(u'/'))
        tempRoot.chop(1);
    step(3, QStringLiteral("Temp Dir ") + tempRoot);
    const QString ftpId = rule.settings().names().FtpId;
    const QString tempDir = tempRoot + u'/';
    m_takenThisScan.clear();
    if (Status ready = prepareDownloadFolder(tempRoot, s.CreateFtpTemp); !ready) {
        failed(QStringLiteral(" [POP3] ") + errorText(ready.error()));
    } else {
        // 5. Step 4.
        Result<int> count = m_module->messageCount();
        if (!count)
            failed(QStringLiteral(" [POP3] Connect Error, ") + errorText(count.error()));
        for (int number = count ? count.value() : 0; number >= 1; --number) {
            Result<mail::ParsedMail> message = m_module->retrieveMessage(number);
            if (message) {
                const mail::ParsedMail &mail = message.value();
                const QString subject = sanitizeLogText(mail.subject);
                result(QStringLiteral(" [POP3] Retrieved Message with Subject: ") + subject);
                ctx.line(
                    LineLevel::Step, QStringLiteral(" [POP3] Attachment Count: ") + QString::number(mail.parts.size()));
                bool allSaved = true;
                bool found = false;
                int index = 0;
                for (const mail::MailPart &part : mail.parts) {
                    if (!part.isAttachment) {
                        ctx.line(LineLevel::Step, QStringLiteral(" [POP3] Attachment Not Valid"));
                        continue;
                    }
                    found = true;
                    const QString name = freeName(tempDir, ftpId, pop3AttachmentName(part.fileName, ++index));
                    const QString shown = sanitizeLogText(name);
                    result(QStringLiteral(" [POP3] Save Attachment ") + shown);
                    if (name.isEmpty()) {
                        allSaved = false;
                    } else {
                        m_takenThisScan.insert(name);
                        const QString final = tempDir + name + ftpId;
                        Status saved = saveFile(final + QStringLiteral(".tmp"), part.data);
                        // The mail is deleted once its attachments are stored:
                        // their data goes to disk before their names.
                        if (saved && deleteFlag)
                            saved = flushDownload(final + QStringLiteral(".tmp"));
                        if (!saved) {
                            result(QStringLiteral(" [POP3] Save Attachment ") + shown + QStringLiteral(" to ") + final
                                + QStringLiteral(" exception: ") + errorText(saved.error()));
                            allSaved = false;
                        }
                        if (allSaved
                            && ::rename(QFile::encodeName(final + QStringLiteral(".tmp")).constData(),
                                   QFile::encodeName(final).constData())
                                != 0) {
                            result(QStringLiteral("[POP3] Rename Exception Error: Rename ") + final
                                + QStringLiteral(".tmp To ") + final + QStringLiteral(" Error"));
                            allSaved = false;
                        }
                    }
                    if (allSaved)
                        result(QStringLiteral(" [POP3] Saved Attachment ") + shown + QStringLiteral(" to ") + tempDir
                            + shown + ftpId);
                    else
                        failed(QStringLiteral(" [POP3] Save Error Attachment ") + shown + QStringLiteral(" to ")
                            + tempDir + shown + ftpId);
                }
                if (round.stopped())
                    break;
                // ... and the names before the DELE (which QUIT commits).
                if (deleteFlag && allSaved && found)
                    if (Status onDisk = flushDownloadFolder(tempRoot); !onDisk) {
                        failed(QStringLiteral(" [POP3] Save Error, ") + errorText(onDisk.error()));
                        allSaved = false;
                    }
                // Step 8: deleted only when every attachment is stored.
                if (deleteFlag && allSaved && found) {
                    step(8, QStringLiteral("Delete Message"));
                    if (Status deleted = m_module->deleteMessage(number); deleted)
                        result(QStringLiteral(" [POP3] Deleted Message with Subject: ") + subject);
                    else
                        failed(QStringLiteral(" [POP3] Delete Error, ") + errorText(deleted.error()));
                }
                if (allSaved && (s.VidaDi2Function == 0 || s.VidaDi2Function == 1))
                    round.destinationWanted();
            }
            if (round.stopped())
                break;
        }
    }
    // 6. QUIT commits the deletions.
    m_module->disconnectPop3(ok, text);
    if (!ok && !text.isEmpty()) {
        step(9, QStringLiteral("Disconnect"));
        result(QStringLiteral(" [POP3] Disconnect, ") + text);
    }
}

} // namespace

QString pop3AttachmentName(const QString &fromMail, int index)
{
    QString name = fromMail;
    const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    if (cut >= 0)
        name = name.mid(cut + 1);
    if (!mail::isSafeAttachmentName(name) || !isPlainComponent(name))
        return QStringLiteral("attachment") + QString::number(index);
    return name;
}

std::unique_ptr<RemoteSource> makePop3Getter(Rule &rule) { return std::make_unique<Pop3Getter>(rule); }

} // namespace travesko::engine
