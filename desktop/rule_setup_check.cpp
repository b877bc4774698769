#include "desktop/rule_setup_check.h"

#include "common/logs/log_level.h"
#include "common/paths/locations.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_settings.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/scan/rule_runtime.h"
#include "shared_widgets/translations.h"

#include <QFileInfo>

namespace travesko::desktop {

QList<SetupGap> ruleSetupGaps(const engine::RuleSettings &settings)
{
    QList<SetupGap> gaps;
    const Location source = parseLocation(settings.ReadDir);
    const QString folder = source.text.trimmed();
    if (folder.isEmpty())
        gaps << SetupGap::NoSourceFolder;
    // Only a folder can be missing: "[POP3]", "[FTP]" ... sources and
    // folders made from placeholders are known only when the job runs, and a
    // text the engine refuses as a source (a mistyped prefix) it says so itself.
    else if (source.kind == LocationKind::Local && locationFault(source, LocationUse::Source) == LocationFault::None
        && !folder.contains(QLatin1Char('%')) && !QFileInfo(folder).isDir())
        gaps << SetupGap::SourceFolderMissing;
    if (settings.OutputDirList.isEmpty()
        && settings.VidaDi2Function != engine::RuleFunction::Delete) // delete needs no destination
        gaps << SetupGap::NoDestination;
    return gaps;
}

QString setupGapText(const TextRegistry &texts, SetupGap gap, const QString &folder)
{
    switch (gap) {
    case SetupGap::NoSourceFolder:
        return texts.Text(QStringLiteral("NoSourceFolder"));
    case SetupGap::SourceFolderMissing:
        return texts.Text(QStringLiteral("SourceFolderMissing")).arg(folder);
    case SetupGap::NoDestination:
        return texts.Text(QStringLiteral("NoDestination"));
    }
    return {};
}

bool reportRuleSetupGaps(engine::Rule &rule, const TextRegistry &texts)
{
    const auto settings = rule.settings().current();
    const QList<SetupGap> gaps = ruleSetupGaps(*settings);
    for (const SetupGap gap : gaps)
        rule.log().line(LineLevel::Result,
            QLatin1Char(' ') + setupGapText(texts, gap, rule.settings().locationsOf(settings)->source.text.trimmed()));
    // A folder named but gone is a failure; a page not filled in yet is only
    // said in the log.
    if (gaps.contains(SetupGap::SourceFolderMissing) && settings->MRErrorChk)
        rule.runtime().state().error = true;
    return !gaps.isEmpty();
}

} // namespace travesko::desktop
