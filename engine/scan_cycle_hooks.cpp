#include "engine/scan_cycle_hooks.h"
#include "engine/log_texts.h"

#include "common/locations.h"
#include "engine/rule.h"

namespace travesko::engine {

void CycleHooks::executeEvents(Rule &, const CycleEvent &event, const CycleLog &log)
{
    log(LineLevel::Step,
        log_text::kEvent + QString::number(event.kind) + (event.success ? log_text::kSuccess : log_text::kErrorComma)
            + event.readSubDir + event.fileName
            + (event.writeDir.isEmpty() ? QString() : log_text::kTo + event.writeDir));
}

int CycleHooks::executePSC(Rule &, const ScriptRun &run, const CycleLog &log)
{
    if (!run.enabled)
        return 1;
    log(LineLevel::Result,
        log_text::kScript + run.step + log_text::kErrorNoScriptHostToRunTheScriptFor + run.readSubDir + run.fileName);
    return 0;
}

namespace {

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
    log(LineLevel::Result,
        kind + (delivery.function == 0 ? log_text::kMoveError : log_text::kCopyError) + delivery.readSubDir
            + delivery.fileName + log_text::kToDestination + QString::number(delivery.index + 1)
            + log_text::kThisKindOfDestinationIsNotAvailable);
    if (rule.Settings()->MRErrorChk)
        rule.run().MRError = true;
    RemoteOutcome outcome;
    outcome.lowerMail = kind == u"[Smtp]";
    outcome.lowerRemote = !outcome.lowerMail;
    return outcome;
}

void CycleHooks::createRemoteOutputDir(
    Rule &, const QString &destination, const QString &, const QString &readSubDir, const CycleLog &log)
{
    log(LineLevel::Result,
        remoteKind(destination) + log_text::kCreateError + readSubDir + log_text::kThisKindOfDestinationIsNotAvailable);
}

} // namespace travesko::engine
