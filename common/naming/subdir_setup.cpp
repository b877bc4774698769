/*
 * Validates and expands sub-directory setups, where each part between "/" or "\" is one
 * placeholder option, and keeps relative paths below a destination root. getSubDirFromSetup
 * validates the whole setup first, expands each part through optionValue, drops blank values and
 * passes the joined result through safeRelativePath. joinUnderRoot runs the same check before
 * appending a path to a root.
 */
#include "common/naming/subdir_setup.h"

#include "platform/compat/delphi_strings.h"

namespace travesko {

namespace {

// Drops the ":" that closes a parameter, so "%FN:1-3:" is tested and expanded as "%FN:1-3".
QString withoutTrailingColon(QString part)
{
    if (part.endsWith(QLatin1Char(':')))
        part.chop(1);
    return part;
}

bool validPart(const QString &part, const QStringList &list, const PlaceholderEnv &env)
{
    // Each part must be a three-character code, either on its own or followed by ":" and a
    // parameter. An empty part, as from a trailing "/", fails.
    if (!part.startsWith(QLatin1Char('%')) || part.size() < 3)
        return false;
    if (part.size() == 3)
        return isKnownOption(part, list);
    if (part[3] != u':' || !isKnownOption(part, list))
        return false;
    // After the list test the code is compared with case: "%fn:1-3" is not a range option.
    return hasValidParameter(part, env);
}

} // namespace

QStringList splitSubDirSetup(const QString &setup)
{
    QString text = setup;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return text.split(QLatin1Char('/'));
}

bool valOutputDirSetup(const QString &setup, const QStringList &list, const PlaceholderEnv &env)
{
    if (setup.isEmpty())
        return false;
    for (const QString &part : splitSubDirSetup(setup)) {
        if (!validPart(withoutTrailingColon(part), list, env))
            return false;
    }
    return true;
}

Result<QString> getSubDirFromSetup(const Trace &trace, const QString &setup, const QStringList &list, bool enabled,
    const PlaceholderFile &file, const PlaceholderEnv &env)
{
    // A disabled or invalid setup gives an empty sub-folder, not an error.
    if (!enabled || !valOutputDirSetup(setup, list, env))
        return QString();
    QStringList values;
    for (const QString &part : splitSubDirSetup(setup)) {
        auto value = optionValue(withoutTrailingColon(part), file, env, trace);
        if (!value)
            return makeError(
                value.error().code, QStringLiteral("Sub-directory setup \"%1\": %2").arg(setup, value.error().message));
        // Blank values are dropped, so they add no empty folder level.
        if (!compat::trim(value.value()).isEmpty())
            values << value.value();
    }
    // SECURITY: the joined values, the operator's date formats included, must stay
    // below the folder the caller joins them to.
    auto subDir = safeRelativePath(values.join(QLatin1Char('/')));
    if (!subDir)
        return makeError(
            subDir.error().code, QStringLiteral("Sub-directory setup \"%1\": %2").arg(setup, subDir.error().message));
    return subDir;
}

Result<QString> safeRelativePath(const QString &path)
{
    // Only a leading "/" counts as absolute here. Empty parts from "//" are skipped below.
    if (path.startsWith(QLatin1Char('/')))
        return makeError(ErrorCode::AccessDenied,
            QStringLiteral("the sub-folder \"%1\" is not relative to the destination folder").arg(path));
    QStringList parts;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (isDotName(part))
            return makeError(ErrorCode::AccessDenied,
                QStringLiteral("the sub-folder \"%1\" would leave the destination folder").arg(path));
        parts << part;
    }
    return parts.join(QLatin1Char('/'));
}

Result<QString> joinUnderRoot(const QString &root, const QString &subDir)
{
    auto relative = safeRelativePath(subDir);
    if (!relative)
        return makeError(
            relative.error().code, QStringLiteral("Destination folder \"%1\": %2").arg(root, relative.error().message));
    if (relative.value().isEmpty())
        return root;
    // No extra separator is added after an empty root or one ending in "/": "out" and "a" give
    // "out/a", and "out/" and "a" give "out/a" as well.
    if (root.isEmpty() || root.endsWith(QLatin1Char('/')))
        return QString(root + relative.value());
    return QString(root + QLatin1Char('/') + relative.value());
}

} // namespace travesko
