/*
 * Copies a rule's three data files to another rule's paths, each only when its option group is
 * chosen, and collects one message for each copy that fails.
 */
#include "desktop/app_dialogs/copy_rule_files.h"

#include "desktop/service_control/export_files.h"

#include <QFileInfo>

namespace travesko::desktop {

QStringList copyRuleDataFiles(const RuleFileSet &source, const RuleFileSet &target, const engine::CopyGroups &groups)
{
    QStringList failures;
    // A copy is skipped without a message when its group is off, either path is empty, or the
    // source is not a regular file. In each of these cases the target's file stays as it was.
    const auto copy = [&failures](bool wanted, const QString &from, const QString &to) {
        if (!wanted || from.isEmpty() || to.isEmpty() || !QFileInfo(from).isFile())
            return;
        // Never onto itself: the rename would be harmless, but there is nothing to do.
        if (QFileInfo(from).absoluteFilePath() == QFileInfo(to).absoluteFilePath())
            return;
        if (const Status copied = copyFileReplacing(from, to); !copied)
            failures.append(copied.error().message + QLatin1Char(' ') + copied.error().detail);
    };
    copy(groups.InputOptions, source.regExW, target.regExW);
    copy(groups.OutputCommonOptions, source.regExWDir, target.regExWDir);
    copy(groups.ScanSetupOptions, source.scheduledEvents, target.scheduledEvents);
    return failures;
}

} // namespace travesko::desktop
