/*
 * Runs the twelve filter buttons of the source page from one static table. Each row names its
 * button, kind and caption, says whether it concerns folders, and carries either a settings prefix
 * (date and size rows) or a mask field with its mask and check-name keys (mask rows). The page
 * fetches the rows through sourceFilterRows and hands a clicked row to openDateOrSizeFilter or
 * openMaskFilter. Both read the rule's current settings snapshot, open a dialog through the
 * services, copy the result into the settings with update, and then write keys through
 * writeRuleKey.
 */
#include "desktop/setup/source_filters.h"

#include "common/paths/locations.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_settings_io.h"
#include "engine/rule/rule_snapshot.h"

#include <array>

namespace travesko::desktop::setup {

using engine::RuleSection;

namespace {

// The Input section is each row's maskSection, including date and size rows, which have no mask
// field.
constexpr RuleSection kIn = RuleSection::Input;

// clang-format off
    constexpr std::array kRows {
        FilterRow { "btnIncFileFilter", FilterKind::Mask, false, u"IncludeFilenameFilter", u" Include Filename Filter", nullptr,
            "edtInputInclFileFilter", kIn, u"ReadExt", true, u"InclCheckFile" },
        FilterRow { "btnExclFileFilter", FilterKind::Mask, false, u"ExcludeFilenameFilter", u" Exclude Filename Filter", nullptr,
            "edtInputExclFileFilter", kIn, u"ReadExcl", false, u"ExclCheckFile" },
        FilterRow { "btnIncDateFilter", FilterKind::Date, false, u"IncludeFiledateFilter", u" Include Filedate Filter", u"InclDTFF",
            nullptr, kIn, nullptr, true, nullptr },
        FilterRow { "btnExclDateFilter", FilterKind::Date, false, u"ExcludeFiledateFilter", u" Exclude Filedate Filter", u"ExclDTFF",
            nullptr, kIn, nullptr, false, nullptr },
        FilterRow { "btnIncSizeFilter", FilterKind::Size, false, u"IncludeFilesizeFilter", u" Include Filesize Filter", u"InclFSFF",
            nullptr, kIn, nullptr, true, nullptr },
        FilterRow { "btnExclSizeFilter", FilterKind::Size, false, u"ExcludeFilesizeFilter", u" Exclude Filesize Filter", u"ExclFSFF",
            nullptr, kIn, nullptr, false, nullptr },
        FilterRow { "btnInputIncDirFilter", FilterKind::Mask, true, u"IncludeDirNameFilter", u" Include Directory Name Filter", nullptr,
            "edtInputInclDirFilter", kIn, u"ReadInclDir", true, u"InclCheckDir" },
        FilterRow { "btnInputExclDirFilter", FilterKind::Mask, true, u"ExcludeDirNameFilter", u" Exclude Directory Name Filter", nullptr,
            "edtInputExclDirFilter", kIn, u"ReadExclDir", false, u"ExclCheckDir" },
        FilterRow { "btnInputIncDirDateFilter", FilterKind::Date, true, u"IncludeDirdateFilter", u" Include Directory Date Filter (Win32)", u"InclDTDF",
            nullptr, kIn, nullptr, true, nullptr },
        FilterRow { "btnInputExclDirDateFilter", FilterKind::Date, true, u"ExcludeDirdateFilter", u" Exclude Directory Date Filter (Win32)", u"ExclDTDF",
            nullptr, kIn, nullptr, false, nullptr },
        FilterRow { "btnInputIncDirSizeFilter", FilterKind::Size, true, u"IncludeDirsizeFilter", u" Include Directory Size Filter (Win32)", u"InclDSDF",
            nullptr, kIn, nullptr, true, nullptr },
        FilterRow { "btnInputExclDirSizeFilter", FilterKind::Size, true, u"ExcludeDirsizeFilter", u" Exclude Directory Size Filter (Win32)", u"ExclDSDF",
            nullptr, kIn, nullptr, false, nullptr },
    };
// clang-format on

QString prefixOf(const FilterRow &row) { return QString::fromUtf16(row.prefix); }

// Picks the date filter member for a date row's prefix by exact comparison. Any prefix other than
// the first three lands on excludeFolderDate, so only the four date prefixes of the table are
// expected here.
engine::DateFilterSettings &dateFilterOf(engine::RuleSettings &s, const QString &prefix)
{
    if (prefix == u"InclDTFF")
        return s.includeFileDate;
    if (prefix == u"ExclDTFF")
        return s.excludeFileDate;
    if (prefix == u"InclDTDF")
        return s.includeFolderDate;
    return s.excludeFolderDate;
}

// Same mapping for size rows; any prefix other than the first three lands on excludeFolderSize.
engine::SizeFilterSettings &sizeFilterOf(engine::RuleSettings &s, const QString &prefix)
{
    if (prefix == u"InclFSFF")
        return s.includeFileSize;
    if (prefix == u"ExclFSFF")
        return s.excludeFileSize;
    if (prefix == u"InclDSDF")
        return s.includeFolderSize;
    return s.excludeFolderSize;
}

// Looks the caption up by its name through services.ui.text and passes the row's English text
// along with it.
QString caption(const FilterRow &row, const SetupServices &services)
{
    return services.ui.text(row.captionName, QString::fromUtf16(row.caption));
}

// Precondition: `key` must name an Input key whose field is a TextField. The found row is
// dereferenced without a check, and std::get throws std::bad_variant_access for any other field
// type. The returned reference points into `settings`, so writing through it changes that object.
QString &textMember(engine::RuleSettings &settings, const char16_t *key)
{
    const engine::KeyRow *row = engine::findKeyRow(RuleSection::Input, key);
    return std::get<engine::TextField>(row->field)(settings);
}

// Writes the keys in list order and ignores each result, so one failed write does not stop the
// rest.
void writeKeys(const QStringList &keys, engine::Rule &rule, const SetupServices &services)
{
    for (const QString &key : keys)
        (void)writeRuleKey(services.settings, rule, RuleSection::Input, key);
}

} // namespace

// The rows have static storage, so a reference to one stays valid for the whole run; the page's
// button lambdas keep such references.
std::span<const FilterRow> sourceFilterRows() { return kRows; }

// A date row gives ten keys, its prefix plus each suffix in the listed order. For example,
// "InclDTFF" gives "InclDTFFOlder" through "InclDTFFRef".
QStringList filterKeys(const FilterRow &row)
{
    const QString p = prefixOf(row);
    if (row.kind == FilterKind::Date) {
        QStringList keys;
        for (const char *suffix : { "Older", "OlderMinutes", "OlderHours", "OlderDays", "Younger", "YoungerMinutes",
                 "YoungerHours", "YoungerDays", "Type", "Ref" })
            keys << p + QLatin1String(suffix);
        return keys;
    }
    if (row.kind == FilterKind::Size) {
        // For these three prefixes the fifth key is prefix + "Younger". For example, "InclFSFF"
        // gives "InclFSFFYounger", while "ExclFSFF" gives "ExclFSFFSmaller".
        const bool smallerAsYounger = p == u"InclFSFF" || p == u"InclDSDF" || p == u"ExclDSDF";
        return { p + QStringLiteral("Larger"), p + QStringLiteral("LargerMB"), p + QStringLiteral("LargerKB"),
            p + QStringLiteral("LargerB"),
            p + (smallerAsYounger ? QStringLiteral("Younger") : QStringLiteral("Smaller")),
            p + QStringLiteral("SmallerMB"), p + QStringLiteral("SmallerKB"), p + QStringLiteral("SmallerB") };
    }
    // Mask rows write no keys from this list; openMaskFilter writes their check-name key itself.
    return {};
}

void openDateOrSizeFilter(const FilterRow &row, engine::Rule &rule, const SetupServices &services)
{
    // The snapshot is read once, so the dialog values, the FTP test and the source's kind all come
    // from the same settings state.
    const auto current = rule.settings().current();
    const QString prefix = prefixOf(row);
    if (row.kind == FilterKind::Date) {
        DateFilterEdit edit;
        edit.caption = caption(row, services);
        edit.folders = row.folders;
        edit.values
            = dateFilterOf(const_cast<engine::RuleSettings &>(*current), prefix); // NOLINT(*-const-cast): read only
        // Remote FTP listings give one date: the kind is fixed for an "[FTP]" source.
        edit.typeFixed = !row.folders && rule.settings().locationsOf(current)->source.kind == LocationKind::Ftp;
        // Setting the type to 0 before the dialog makes the dialog show the fixed kind.
        if (edit.typeFixed)
            edit.values.type = 0;
        // A cancelled dialog stores nothing and writes no keys.
        if (!openDialog(services.dialogs.dateFilter, services.ui, edit.caption.trimmed(), edit))
            return;
        // Setting the type to 0 again after the dialog keeps the stored type at 0, whatever the
        // dialog returned.
        if (edit.typeFixed)
            edit.values.type = 0;
        // Copies the edited values into the member chosen by the same prefix inside the update.
        rule.settings().update([&](engine::RuleSettings &s) { dateFilterOf(s, prefix) = edit.values; });
    } else {
        SizeFilterEdit edit;
        edit.caption = caption(row, services);
        edit.folders = row.folders;
        edit.values
            = sizeFilterOf(const_cast<engine::RuleSettings &>(*current), prefix); // NOLINT(*-const-cast): read only
        if (!openDialog(services.dialogs.sizeFilter, services.ui, edit.caption.trimmed(), edit))
            return;
        rule.settings().update([&](engine::RuleSettings &s) { sizeFilterOf(s, prefix) = edit.values; });
    }
    // Runs for both kinds only after a saved dialog. It writes every key of the row in filterKeys
    // order, even those whose values did not change.
    writeKeys(filterKeys(row), rule, services);
}

void openMaskFilter(const FilterRow &row, engine::Rule &rule, const SetupServices &services,
    const std::function<void(const QString &masks)> &setMasks)
{
    const auto current = rule.settings().current();
    // The const_cast only lets textMember, which takes a non-const reference, read from the
    // snapshot; nothing is written through `settings`.
    auto &settings = const_cast<engine::RuleSettings &>(*current); // NOLINT(*-const-cast): read only
    MaskListEdit edit;
    edit.caption = caption(row, services);
    edit.folders = row.folders;
    edit.debug = current->VidaDi2Debug;
    // For example, a rule shown as "Daily" on an include row gives "Daily Setup Include Masks, ".
    edit.debugInfo = current->DisplayName
        + (row.include ? QStringLiteral(" Setup Include Masks, ") : QStringLiteral(" Setup Exclude Masks, "));
    edit.masks = textMember(settings, row.maskKey);
    // Include rows offer "*" as the default mask; exclude rows offer an empty one.
    edit.defaultMask = row.include ? QStringLiteral("*") : QString();
    edit.checkName = textMember(settings, row.checkKey);
    // When the dialog is cancelled, neither the masks nor the check name is stored, yet the
    // check-name key below is still written.
    if (openDialog(services.dialogs.maskList, services.ui, edit.caption.trimmed(), edit)) {
        // The masks are not stored here; `setMasks` hands them to the caller, which puts them into
        // the mask field.
        setMasks(edit.masks);
        rule.settings().update([&](engine::RuleSettings &s) { textMember(s, row.checkKey) = edit.checkName; });
    }
    (void)writeRuleKey(services.settings, rule, RuleSection::Input, row.checkKey);
}

} // namespace travesko::desktop::setup
