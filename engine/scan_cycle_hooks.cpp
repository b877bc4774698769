/*
 * Default CycleHooks behaviour, where each hook writes a rule-log line instead of acting. Events
 * are logged at level 10 only, an enabled script answers 0, and remote delivery and remote folder
 * creation report that their kind of destination is unavailable. remoteKind picks the log tag from
 * the destination entry.
 */
#include "engine/scan_cycle_hooks.h"

#include "common/locations.h"
#include "engine/rule.h"

namespace travesko::engine {

void CycleHooks::executeEvents(Rule &, const CycleEvent &event, const CycleLog &log)
{
    log(10,
        QStringLiteral(" Event ") + QString::number(event.kind)
            + (event.success ? QStringLiteral(" Success, ") : QStringLiteral(" Error, ")) + event.readSubDir
            + event.fileName + (event.writeDir.isEmpty() ? QString() : QStringLiteral(" to ") + event.writeDir));
}

int CycleHooks::executePSC(Rule &, const ScriptRun &run, const CycleLog &log)
{
    if (!run.enabled)
        return 1;
    log(1,
        QStringLiteral("[Script] ") + run.step + QStringLiteral(" Error, no script host to run the script for ")
            + run.readSubDir + run.fileName);
    return 0;
}

namespace {

// FTP and SFTP are tested first, and any other entry is taken as mail, so an unrecognised location
// is reported as [Smtp].
QString remoteKind(const QString &destination)
{
    if (IsFtpLocation(destination))
        return QStringLiteral("[FtpPut]");
    if (IsSFtpLocation(destination))
        return QStringLiteral("[SFtpPut]");
    return QStringLiteral("[Smtp]");
}

} // namespace

RemoteOutcome CycleHooks::deliverRemote(Rule &rule, const RemoteDelivery &delivery, const CycleLog &log)
{
    // The entry holds an account: only its kind and position are named.
    const QString kind = remoteKind(delivery.destination);
    log(1,
        kind + (delivery.function == 0 ? QStringLiteral(" Move Error ") : QStringLiteral(" Copy Error "))
            + delivery.readSubDir + delivery.fileName + QStringLiteral(" to destination ")
            + QString::number(delivery.index + 1) + QStringLiteral(", this kind of destination is not available"));
    // With MRErrorChk set, the failure also raises the error mark in the rule's runtime state.
    if (rule.settings().current()->MRErrorChk)
        rule.runtime().state().error = true;
    RemoteOutcome outcome;
    // done stays false, and the flags tell the caller which kind failed: mail for the [Smtp] tag,
    // remote for FTP or SFTP.
    outcome.lowerMail = kind == u"[Smtp]";
    outcome.lowerRemote = !outcome.lowerMail;
    return outcome;
}

void CycleHooks::createRemoteOutputDir(
    Rule &, const QString &destination, const QString &, const QString &readSubDir, const CycleLog &log)
{
    log(1,
        remoteKind(destination) + QStringLiteral(" Create Error ") + readSubDir
            + QStringLiteral(", this kind of destination is not available"));
}

} // namespace travesko::engine
