#include "common/naming/replacement_text.h"

#include "platform/compat/delphi_strings.h"

namespace travesko {

namespace {

// The option text that starts at `at`: the bare code, or the code with its
// parameter and closing ":". Nothing when no known option starts there;
// `malformed` is set for a known option whose parameter is not closed properly.
std::optional<QString> optionAt(const QString &text, qsizetype at, const QStringList &list, bool &malformed)
{
    malformed = false;
    if (text[at] != u'%')
        return std::nullopt;
    const QString option = text.mid(at);
    if (!isKnownOption(option, list))
        return std::nullopt;
    if (option.size() < 4 || option[3] != u':')
        return option.left(3);
    const qsizetype close = option.indexOf(QLatin1Char(':'), 4);
    if (close < 0 || option.mid(4, close - 4).contains(QLatin1Char('%'))) {
        malformed = true;
        return std::nullopt;
    }
    return option.left(close + 1);
}

QString quoteBackRefs(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        if (c == u'\\' || c == u'$')
            out += c;
        out += c;
    }
    return out;
}

} // namespace

bool valRegExSetup(const Trace &trace, const QString &text, const QStringList &list, const PlaceholderEnv &env)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        bool malformed = false;
        const auto option = optionAt(text, i, list, malformed);
        if (malformed)
            return false;
        if (!option)
            continue;
        trace(QStringLiteral(" ValRegExSetup, SetupPart: ") + text.mid(i));
        // A parameter on a code without range or date (or in small letters) is accepted as it is.
        const bool checked = isRangeOption(*option) || isDateOption(*option);
        if (option->size() > 3 && checked && !hasValidParameter(*option, env))
            return false;
        i += option->size() - 1;
    }
    return true;
}

Result<QString> getRegExFromOption(const Trace &trace, const QString &text, const QStringList &list,
    const PlaceholderFile &file, const PlaceholderEnv &env, ReplacementValues values)
{
    if (!valRegExSetup(trace, text, list, env)) {
        trace(QStringLiteral(" GetRegExFromOption, Setup Not Valid"));
        return text;
    }
    trace(QStringLiteral(" GetRegExFromOption, Setup Valid"));
    // One pass over the text: a value is written once and never read again as
    // options, so a file name holding "%FD" stays that text.
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        bool malformed = false;
        const auto option = optionAt(text, i, list, malformed);
        if (!option) {
            out += text[i++];
            continue;
        }
        trace(QStringLiteral(" GetRegExFromOption, SetupPart: ") + text.mid(i));
        trace(QStringLiteral(" GetRegExFromOption, SetupPart: ") + *option);
        auto value = optionValue(*option, file, env, trace);
        if (!value)
            return value.error();
        if (compat::trim(value.value()).isEmpty()) {
            out += *option;
        } else {
            trace(QStringLiteral(" GetRegExFromOption, Result: ") + value.value());
            out += values == ReplacementValues::BackRefQuoted ? quoteBackRefs(value.value()) : value.value();
        }
        i += option->size();
    }
    return out;
}

} // namespace travesko
