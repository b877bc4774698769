#include "engine/remote/pop3_getter.h"

#include "common/logs/debug_trace.h"
#include "engine/remote/ftp_module.h"
#include "engine/remote/pop3_module.h"
#include "engine/remote/remote_getter.h"
#include "engine/reporting/log_safe_text.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_environment.h"
#include "engine/scan/rule_runtime.h"
#include "engine/scan/scan_cycle_context.h"
#include "platform/compat/limits.h"
#include "platform/mail/mail_message.h"
#include "platform/mail/stored_mail.h"
#include "platform/net/known_certificates.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>

namespace travesko::engine {

namespace {

QString errorText(const Error &error)
{
    return error.detail.isEmpty() ? error.message : error.message + QStringLiteral(" (") + error.detail + u')';
}

// Decodes part `index` of the stored mail into a new file, piece by piece;
// an existing file of that name is replaced.
Status savePart(const mail::StoredMail &stored, int index, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return makeError(ErrorCode::Io, QStringLiteral("Cannot create ") + path, file.errorString());
    if (Status written = stored.savePart(index, file); !written)
        return written;
    if (!file.flush())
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

    // Opens the session again after one broke, and marks again the mails
    // whose attachments were saved but whose deletion no QUIT committed.
    struct Session;
    bool beginSession(const CycleContext &ctx, Session &session, bool deleteFlag);
    // One mail: its attachments saved, then marked deleted when all are stored.
    void takeMessage(const CycleContext &ctx, RemoteFetch &round, Session &session, int number);

    std::unique_ptr<Pop3Module> m_module;
    net::KnownCertificates m_known;
    QSet<QString> m_takenThisScan;
    // Unique ids (UIDL) of the mails whose attachments were saved and that
    // were marked deleted, while no QUIT has committed it: a session that
    // broke (or a QUIT without answer) rolled the deletion back on the
    // server, and such a mail must be deleted, never fetched and delivered
    // a second time. Cleared by a QUIT that succeeded.
    QSet<QByteArray> m_savedNotCommitted;
    std::unique_ptr<LockedFiles> m_lockedFiles;
    RegexEngine m_regex;
    LBIntelligentTable m_lbTable;
};

struct Pop3Getter::Session {
    QString tempRoot; // the download folder
    QString tempDir; // the same with a trailing "/"
    QString ftpId;
    bool deleteFlag = false;
    QString spool; // where each mail is kept while its attachments are decoded
    QMap<int, QByteArray> ids; // UIDL of this session; empty without UIDL
    QSet<int> marked; // numbers marked deleted in this session
    QSet<int> savedNumbers; // numbers saved and marked in this scan (servers without UIDL)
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
        m_lockedFiles = std::make_unique<LockedFiles>();
    const CycleContext ctx(rule.runtime().scanParts(),
        rule.environment().lockedFiles ? *rule.environment().lockedFiles : *m_lockedFiles, rule.environment().cycle,
        m_regex, m_lbTable, [&round] { return round.stopped(); });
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
    m_module->initPop3(ctx.locations.source.mailbox, deleteFlag, ok, text);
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
    m_takenThisScan.clear();
    Session session;
    session.tempRoot = tempRoot;
    session.tempDir = tempRoot + u'/';
    session.ftpId = rule.settings().names().FtpId;
    session.deleteFlag = deleteFlag;
    // Each mail is spooled here before its attachments are decoded: no mail
    // is held in memory. The name carries no rule marker, so the scan never
    // takes it.
    QTemporaryFile spool(session.tempDir + QStringLiteral(".pop3-XXXXXX.mail"));
    if (Status ready = prepareDownloadFolder(tempRoot, s.CreateFtpTemp); !ready) {
        failed(QStringLiteral(" [POP3] ") + errorText(ready.error()));
    } else if (!spool.open()) {
        failed(QStringLiteral(" [POP3] Save Error, cannot create ") + spool.fileTemplate() + QStringLiteral(": ")
            + spool.errorString());
    } else {
        spool.close();
        session.spool = spool.fileName();
        // 5. Step 4. Counted before any mail is marked again: STAT leaves
        // out the mails marked deleted (RFC 1939 section 5).
        Result<int> count = m_module->messageCount();
        if (!count)
            failed(QStringLiteral(" [POP3] Connect Error, ") + errorText(count.error()));
        int reconnects = 0;
        const bool begun = count && beginSession(ctx, session, deleteFlag);
        for (int number = begun ? count.value() : 0; number >= 1 && !round.stopped(); --number) {
            if (!m_module->connected()) {
                // The session broke on the mail before: a new one, so the
                // older mails still arrive and QUIT commits what was saved.
                if (++reconnects > limits::kMaxPop3Reconnects)
                    break;
                step(2, QStringLiteral("Reconnect Pop3"));
                m_module->connectPop3(ok, text);
                if (!ok) {
                    failed(QStringLiteral(" [POP3] Connect Error, ") + text);
                    break;
                }
                if (!beginSession(ctx, session, deleteFlag))
                    break;
            }
            if (session.marked.contains(number))
                continue; // saved in an earlier session; its deletion is marked again
            takeMessage(ctx, round, session, number);
        }
    }
    // 6. QUIT commits the deletions.
    const bool wasConnected = m_module->connected();
    m_module->disconnectPop3(ok, text);
    if (!ok && !text.isEmpty()) {
        step(9, QStringLiteral("Disconnect"));
        result(QStringLiteral(" [POP3] Disconnect, ") + text);
    } else if (wasConnected) {
        m_savedNotCommitted.clear();
    }
}

bool Pop3Getter::beginSession(const CycleContext &ctx, Session &session, bool deleteFlag)
{
    session.marked.clear();
    session.ids.clear();
    if (!deleteFlag)
        m_savedNotCommitted.clear();
    Result<QMap<int, QByteArray>> ids = m_module->messageIds();
    if (ids) {
        session.ids = ids.value();
        QSet<QByteArray> present;
        for (auto it = session.ids.cbegin(); it != session.ids.cend(); ++it)
            present.insert(it.value());
        // Gone from the server: the deletion was committed after all.
        m_savedNotCommitted.intersect(present);
    } else if (!m_module->connected()) {
        ctx.markError();
        ctx.line(LineLevel::Result, QStringLiteral(" [POP3] Connect Error, ") + errorText(ids.error()));
        return false;
    }
    QList<int> again;
    for (auto it = session.ids.cbegin(); it != session.ids.cend(); ++it)
        if (m_savedNotCommitted.contains(it.value()))
            again.append(it.key());
    // Without UIDL only this scan's numbers are known, and they hold while
    // no QUIT has changed the mailbox.
    if (!ids)
        again = session.savedNumbers.values();
    for (const int number : again) {
        if (Status deleted = m_module->deleteMessage(number); !deleted) {
            ctx.markError();
            ctx.line(LineLevel::Result, QStringLiteral(" [POP3] Delete Error, ") + errorText(deleted.error()));
            if (!m_module->connected())
                return false;
            continue;
        }
        session.marked.insert(number);
        ctx.line(LineLevel::Result,
            QStringLiteral(" [POP3] Deleted Message ") + QString::number(number)
                + QStringLiteral(", its attachments were saved before"));
    }
    return true;
}

void Pop3Getter::takeMessage(const CycleContext &ctx, RemoteFetch &round, Session &session, int number)
{
    const RuleSettings &s = ctx.s;
    const auto result = [&](const QString &text) { ctx.line(LineLevel::Result, text); };
    const auto failed = [&](const QString &text) {
        ctx.markError();
        result(text);
    };
    const QByteArray id = session.ids.value(number);
    Result<mail::StoredMail> message = m_module->retrieveMessage(number, session.spool);
    if (!message) {
        // Left on the server, named so the operator can find it; the other
        // mails still arrive.
        failed(QStringLiteral(" [POP3] Message ") + QString::number(number)
            + (id.isEmpty() ? QString() : QStringLiteral(" (UIDL ") + QString::fromLatin1(id) + u')')
            + QStringLiteral(" cannot be read and stays on the server: ") + errorText(message.error()));
        return;
    }
    const mail::ParsedMail &mail = message.value().mail();
    const QString subject = sanitizeLogText(mail.subject);
    result(QStringLiteral(" [POP3] Retrieved Message with Subject: ") + subject);
    ctx.line(LineLevel::Step, QStringLiteral(" [POP3] Attachment Count: ") + QString::number(mail.parts.size()));
    const QString &tempDir = session.tempDir;
    const QString &ftpId = session.ftpId;
    bool allSaved = true;
    bool found = false;
    int index = 0;
    for (int partIndex = 0; partIndex < mail.parts.size(); ++partIndex) {
        const mail::MailPart &part = mail.parts[partIndex];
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
            Status saved = savePart(message.value(), partIndex, final + QStringLiteral(".tmp"));
            // The mail is deleted once its attachments are stored:
            // their data goes to disk before their names.
            if (saved && session.deleteFlag)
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
                result(QStringLiteral("[POP3] Rename Exception Error: Rename ") + final + QStringLiteral(".tmp To ")
                    + final + QStringLiteral(" Error"));
                allSaved = false;
            }
        }
        if (allSaved)
            result(
                QStringLiteral(" [POP3] Saved Attachment ") + shown + QStringLiteral(" to ") + tempDir + shown + ftpId);
        else
            failed(QStringLiteral(" [POP3] Save Error Attachment ") + shown + QStringLiteral(" to ") + tempDir + shown
                + ftpId);
    }
    if (round.stopped())
        return;
    const bool toDelete = session.deleteFlag && allSaved && found;
    // ... and the names before the DELE (which QUIT commits).
    if (toDelete)
        if (Status onDisk = flushDownloadFolder(session.tempRoot); !onDisk) {
            failed(QStringLiteral(" [POP3] Save Error, ") + errorText(onDisk.error()));
            allSaved = false;
        }
    // Step 8: deleted only when every attachment is stored.
    if (toDelete && allSaved) {
        ctx.line(LineLevel::Step, QStringLiteral(" [POP3] Step 8: Delete Message"));
        if (Status deleted = m_module->deleteMessage(number); deleted) {
            result(QStringLiteral(" [POP3] Deleted Message with Subject: ") + subject);
            session.marked.insert(number);
            session.savedNumbers.insert(number);
            if (!id.isEmpty())
                m_savedNotCommitted.insert(id);
        } else {
            failed(QStringLiteral(" [POP3] Delete Error, ") + errorText(deleted.error()));
        }
    }
    if (allSaved && (s.VidaDi2Function == RuleFunction::Move || s.VidaDi2Function == RuleFunction::Copy))
        round.destinationWanted();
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
