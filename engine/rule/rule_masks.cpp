/*
 * Compiles a rule's filter texts into eight FileMasks through one helper that traces each list
 * under the rule's display name and a label. The two FTP file lists are first passed through
 * adjustFileMask with the rule's marker, so they match fetched files. Directory texts get "/"
 * turned into "\" before compiling. Include lists default to "*" (the FTP one to "*" plus the
 * marker) and exclude lists to an empty mask.
 */
#include "engine/rule/rule_masks.h"

#include "engine/rule/rule_settings.h"

namespace travesko::engine {

namespace {

const QString kSemicolon = QStringLiteral(";");

// One list through CreateFileMasks, traced as the display name, the label and
// the list.
FileMasks build(const RuleSettings &settings, const char16_t *label, const QString &list, const QString &defaultMask)
{
    FileMasks masks;
    // DisplayName "Daily" with list "*.txt" traces as "Daily Update Include Masks, *.txt".
    const Trace trace { settings.DisplayName + QString::fromUtf16(label) + list, settings.VidaDi2Debug };
    createFileMasks(trace, list, masks, defaultMask);
    return masks;
}

// The text is taken by value so replace can change the copy; "a/b" becomes "a\b".
QString withBackslashes(QString text) { return text.replace(u'/', u'\\'); }

} // namespace

RuleFileMasks buildFileMasks(const RuleSettings &settings, const QString &ftpId)
{
    const Trace adjustTrace { settings.DisplayName + QStringLiteral(" "), settings.VidaDi2Debug };
    // ";" separates the masks, and the marker is passed with a ";" behind it.
    const QString ftpIncl = adjustFileMask(adjustTrace, settings.ReadIncl, kSemicolon, ftpId + kSemicolon);
    const QString ftpExcl = adjustFileMask(adjustTrace, settings.ReadExcl, kSemicolon, ftpId + kSemicolon);
    RuleFileMasks masks;
    masks.InclMasks = build(settings, u" Update Include Masks, ", settings.ReadIncl, QStringLiteral("*"));
    masks.ExclMasks = build(settings, u" Update Exclude Masks, ", settings.ReadExcl, QString());
    masks.FtpInclMasks = build(settings, u" Update Ftp Include Masks, ", ftpIncl, QStringLiteral("*") + ftpId);
    masks.FtpExclMasks = build(settings, u" Update Ftp Exclude Masks, ", ftpExcl, QString());
    return masks;
}

RuleDirMasks buildDirMasks(const RuleSettings &settings)
{
    const QString readIncl = withBackslashes(settings.ReadInclDir);
    const QString readExcl = withBackslashes(settings.ReadExclDir);
    const QString writeIncl = withBackslashes(settings.WriteInclDir);
    const QString writeExcl = withBackslashes(settings.WriteExclDir);
    RuleDirMasks masks;
    masks.ReadInclDirMasks = build(settings, u" Update Include Read Dir Masks, ", readIncl, QStringLiteral("*"));
    masks.ReadExclDirMasks = build(settings, u" Update Exclude Read Dir Masks, ", readExcl, QString());
    masks.WriteInclDirMasks = build(settings, u" Update Include Write Dir Masks, ", writeIncl, QStringLiteral("*"));
    masks.WriteExclDirMasks = build(settings, u" Update Exclude Write Dir Masks, ", writeExcl, QString());
    return masks;
}

} // namespace travesko::engine
