#include "common/paths/locations.h"

#include "platform/compat/delphi_strings.h"

#include "platform/compat/cp1252.h"

#include <QStringView>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace travesko {

namespace {

constexpr QChar kAt = u'@';
constexpr QChar kColon = u':';
constexpr QChar kSlash = u'/';

QString prefixText(const char16_t *prefix) { return QString::fromUtf16(prefix); }

// The position (0-based) of the "@" that ends the account, or -1. With a "/" in
// the text: the last "@" before the last "/", else the first "@" after it; so an
// "@" counts inside the directory only in its last segment. Without a "/": the
// last "@".
qsizetype accountEnd(const QString &rest)
{
    const qsizetype lastSlash = rest.lastIndexOf(kSlash);
    if (lastSlash < 0)
        return rest.lastIndexOf(kAt);
    // lastIndexOf(c, -1) would search from the end: a "/" at 0 has nothing before it.
    const qsizetype before = lastSlash > 0 ? rest.lastIndexOf(kAt, lastSlash - 1) : -1;
    return before >= 0 ? before : rest.indexOf(kAt, lastSlash + 1);
}

// Where the password stands in the text after the prefix: [begin, end).
struct PasswordSpan {
    qsizetype begin = 0;
    qsizetype end = 0;
};

PasswordSpan passwordSpan(const QString &rest)
{
    const qsizetype at = accountEnd(rest);
    if (at < 0)
        return {};
    const qsizetype firstColon = rest.indexOf(kColon);
    if (firstColon < 0)
        return { 0, at }; // no ":" at all: the whole account is the password
    if (firstColon > at)
        return { at, at }; // the ":" stands beyond the account: no password
    return { firstColon + 1, at };
}

FtpLocation parseServer(const QString &location, qsizetype prefixLength)
{
    FtpLocation parts;
    const QString rest = location.mid(prefixLength);
    const qsizetype at = accountEnd(rest);
    const PasswordSpan password = passwordSpan(rest);

    // The user name is what stands before the first ":" inside the account.
    if (at >= 0) {
        const qsizetype firstColon = rest.indexOf(kColon);
        if (firstColon >= 0)
            parts.user = rest.left(std::min(firstColon, at));
        parts.password = rest.mid(password.begin, password.end - password.begin);
    }

    const QString target = rest.mid(at + 1); // all of it when there is no "@"
    const qsizetype slash = target.indexOf(kSlash);
    QString server;
    if (slash < 0) {
        parts.directory = target;
    } else {
        server = target.left(slash);
        parts.directory = target.mid(slash + 1);
    }

    if (!server.contains(kColon))
        server += QStringLiteral(":21");
    const qsizetype portColon = server.indexOf(kColon);
    parts.host = server.left(portColon);
    parts.port = compat::strToIntDef(server.mid(portColon + 1), kDefaultFtpPort);
    return parts;
}

QString buildLocation(const char16_t *prefix, const FtpLocation &parts)
{
    return prefixText(prefix) + parts.user + kColon + parts.password + kAt + parts.host + kColon
        + QString::number(parts.port) + kSlash + parts.directory;
}

QString redactFtp(const QString &location, qsizetype prefixLength)
{
    const PasswordSpan span = passwordSpan(location.mid(prefixLength));
    if (span.begin == span.end)
        return location;
    QString redacted = location;
    redacted.replace(prefixLength + span.begin, span.end - span.begin, QString::fromUtf16(kRedactedPassword));
    return redacted;
}

// The POP3 tags in the order the parser walks them: each field stands between
// its opening tag and the next field's tag.
constexpr std::array<QLatin1StringView, 6> kPop3Tags = { QLatin1StringView("%HN:"), QLatin1StringView(":%PN:"),
    QLatin1StringView(":%UN:"), QLatin1StringView(":%PW:"), QLatin1StringView(":%DF:"), QLatin1StringView(":%TE") };

// The field texts, as far as their closing tags are found, with their positions.
struct Pop3Field {
    qsizetype begin;
    QString text;
};

// `end`: where the text after the last tag found begins.
std::vector<Pop3Field> pop3Fields(const QString &location, qsizetype *end = nullptr)
{
    std::vector<Pop3Field> fields;
    qsizetype from = location.indexOf(kPop3Tags[0]);
    if (from < 0)
        return fields;
    from += kPop3Tags[0].size();
    for (std::size_t i = 1; i < kPop3Tags.size(); ++i) {
        const qsizetype close = location.indexOf(kPop3Tags[i], from);
        if (close < 0)
            break;
        fields.push_back({ from, location.mid(from, close - from) });
        from = close + kPop3Tags[i].size();
    }
    if (end)
        *end = from;
    return fields;
}

// The optional flag after the end tag: ":%PL:" and "-1" or "0" up to the next ":".
constexpr QLatin1StringView kPop3PlainLoginTag(":%PL:");

constexpr std::size_t kPop3PasswordField = 3;
constexpr int kSmtpPasswordField = 2; // 0-based: host, user, password, port, ...

bool sameAccount(const FtpLocation &a, const FtpLocation &b)
{
    return compat::sameText(a.host, b.host) && compat::sameText(a.user, b.user) && a.password == b.password
        && a.port == b.port;
}

struct PrefixKind {
    const char16_t *prefix;
    LocationKind kind;
};
constexpr PrefixKind kPrefixKinds[] = { { kFtpPrefix, LocationKind::Ftp }, { kSFtpPrefix, LocationKind::SFtp },
    { kPop3LocationPrefix, LocationKind::Pop3 }, { kSmtpPrefix, LocationKind::Smtp },
    { kScriptPrefix, LocationKind::Script }, { kAutoLocationPrefix, LocationKind::Auto } };

// The longest name between the brackets of a prefix-like text ("[POP3]" has 4).
constexpr qsizetype kMaxPrefixName = 8;

// A text that starts, after blanks, with a name in brackets the way a
// prefix does: "[", one to eight letters or digits, "]".
struct BracketedName {
    QStringView name;
    qsizetype end = 0; // just after the "]"
};

std::optional<BracketedName> bracketedName(const QString &text)
{
    qsizetype open = 0;
    while (open < text.size() && text.at(open).isSpace())
        ++open;
    if (open >= text.size() || text.at(open) != u'[')
        return std::nullopt;
    const qsizetype close = text.indexOf(u']', open + 1);
    if (close < 0 || close == open + 1 || close - open - 1 > kMaxPrefixName)
        return std::nullopt;
    const QStringView name = QStringView(text).mid(open + 1, close - open - 1);
    if (!std::all_of(name.begin(), name.end(), [](QChar c) { return c.isLetterOrNumber(); }))
        return std::nullopt;
    return BracketedName { name, close + 1 };
}

// The kind whose prefix spells `name`, its case ignored.
std::optional<LocationKind> kindNamed(QStringView name)
{
    for (const PrefixKind &k : kPrefixKinds) {
        const QStringView prefix(k.prefix); // "[" name "]"
        if (prefix.mid(1, prefix.size() - 2).compare(name, Qt::CaseInsensitive) == 0)
            return k.kind;
    }
    return std::nullopt;
}

} // namespace

LocationKind locationKindOf(const QString &location)
{
    for (const PrefixKind &k : kPrefixKinds)
        if (location.startsWith(prefixText(k.prefix)))
            return k.kind;
    return LocationKind::Local;
}

QString buildFtpLocation(const FtpLocation &parts) { return buildLocation(kFtpPrefix, parts); }

QString buildSFtpLocation(const FtpLocation &parts) { return buildLocation(kSFtpPrefix, parts); }

void parsePop3Location(const QString &location, Pop3Location &parts)
{
    qsizetype end = 0;
    const std::vector<Pop3Field> fields = pop3Fields(location, &end);
    const std::size_t n = fields.size();
    if (n == kPop3Tags.size() - 1 && QStringView(location).mid(end).startsWith(kPop3PlainLoginTag)) {
        const QStringView rest = QStringView(location).mid(end + kPop3PlainLoginTag.size());
        const qsizetype colon = rest.indexOf(u':');
        parts.allowPlainLogin = compat::strToBoolDef(rest.left(colon).toString(), false);
    } else if (n == kPop3Tags.size() - 1) {
        parts.allowPlainLogin = false;
    }
    if (n > 0)
        parts.host = fields[0].text;
    if (n > 1)
        parts.port = compat::strToIntDef(fields[1].text, kDefaultPop3Port);
    if (n > 2)
        parts.user = fields[2].text;
    if (n > kPop3PasswordField)
        parts.password = fields[kPop3PasswordField].text;
    if (n > 4)
        parts.deleteFlag = compat::strToBoolDef(fields[4].text, false);
}

QString buildPop3Location(const Pop3Location &parts)
{
    return prefixText(kPop3LocationPrefix) + kPop3Tags[0] + parts.host + kPop3Tags[1] + QString::number(parts.port)
        + kPop3Tags[2] + parts.user + kPop3Tags[3] + parts.password + kPop3Tags[4]
        + (parts.deleteFlag ? QStringLiteral("-1") : QStringLiteral("0")) + kPop3Tags[5]
        + (parts.allowPlainLogin ? QString(kPop3PlainLoginTag) + QStringLiteral("-1") : QString());
}

namespace {

QByteArray shiftBytes(const QString &text, const QString &key, int direction)
{
    QByteArray bytes = compat::toCp1252(text);
    const QByteArray keyBytes = compat::toCp1252(key);
    if (keyBytes.isEmpty())
        return bytes;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const int k = static_cast<unsigned char>(keyBytes[i % keyBytes.size()]);
        bytes[i] = static_cast<char>((static_cast<unsigned char>(bytes[i]) + direction * k + 256) % 256);
    }
    return bytes;
}

} // namespace

QString hideText(const QString &plain, const QString &key) { return compat::fromCp1252(shiftBytes(plain, key, 1)); }

QString unhideText(const QString &hidden, const QString &key)
{
    return compat::fromCp1252(shiftBytes(hidden, key, -1));
}

bool hiddenTextStorable(const QString &plain, const QString &key) { return !shiftBytes(plain, key, 1).contains('\0'); }

QString redactLocation(const QString &location)
{
    LocationKind kind = locationKindOf(location);
    qsizetype accountAt = kind == LocationKind::SFtp ? prefixText(kSFtpPrefix).size() : prefixText(kFtpPrefix).size();
    // No location, but a mistyped prefix still carries the account typed for
    // one: redacted as the kind it spells, as an FTP account when unknown.
    if (kind == LocationKind::Local) {
        const std::optional<BracketedName> prefix = bracketedName(location);
        if (!prefix)
            return location;
        kind = kindNamed(prefix->name).value_or(LocationKind::Ftp);
        accountAt = prefix->end;
    }
    switch (kind) {
    case LocationKind::Ftp:
    case LocationKind::SFtp:
        return redactFtp(location, accountAt);
    case LocationKind::Pop3: {
        const std::vector<Pop3Field> fields = pop3Fields(location);
        QString redacted = location;
        if (fields.size() > kPop3PasswordField && !fields[kPop3PasswordField].text.isEmpty())
            redacted.replace(fields[kPop3PasswordField].begin, fields[kPop3PasswordField].text.size(),
                QString::fromUtf16(kRedactedPassword));
        return redacted;
    }
    case LocationKind::Smtp: {
        QStringList fields = location.split(u'|');
        if (fields.size() > kSmtpPasswordField && !fields[kSmtpPasswordField].isEmpty())
            fields[kSmtpPasswordField] = QString::fromUtf16(kRedactedPassword);
        return fields.join(u'|');
    }
    default:
        return location;
    }
}

FtpLocation parseFtpLocation(const QString &location) { return parseServer(location, prefixText(kFtpPrefix).size()); }

FtpLocation parseSFtpLocation(const QString &location) { return parseServer(location, prefixText(kSFtpPrefix).size()); }

bool isFtpLocation(const QString &location) { return location.startsWith(prefixText(kFtpPrefix)); }

bool isSFtpLocation(const QString &location) { return location.startsWith(prefixText(kSFtpPrefix)); }

bool isLocalLocation(const QString &location)
{
    for (const char16_t *prefix : { kFtpPrefix, kSmtpPrefix, kSFtpPrefix, kScriptPrefix })
        if (location.startsWith(prefixText(prefix)))
            return false;
    return true;
}

QString getFtpLocationDir(const QString &location)
{
    return isFtpLocation(location) ? parseFtpLocation(location).directory : QString();
}

QString getSFtpLocationDir(const QString &location)
{
    return isSFtpLocation(location) ? parseSFtpLocation(location).directory : QString();
}

bool sameFtpServer(const QString &locationA, const QString &locationB)
{
    return isFtpLocation(locationA) && isFtpLocation(locationB)
        && sameAccount(parseFtpLocation(locationA), parseFtpLocation(locationB));
}

bool sameSFtpServer(const QString &locationA, const QString &locationB)
{
    return isSFtpLocation(locationA) && isSFtpLocation(locationB)
        && sameAccount(parseSFtpLocation(locationA), parseSFtpLocation(locationB));
}

bool Location::isLocal() const
{
    return kind == LocationKind::Local || kind == LocationKind::Auto || kind == LocationKind::Pop3;
}

Location parseLocation(const QString &text)
{
    Location parsed;
    parsed.kind = locationKindOf(text);
    parsed.text = text;
    switch (parsed.kind) {
    case LocationKind::Ftp:
        parsed.server = parseFtpLocation(text);
        break;
    case LocationKind::SFtp:
        parsed.server = parseSFtpLocation(text);
        break;
    case LocationKind::Pop3:
        parsePop3Location(text, parsed.mailbox);
        break;
    case LocationKind::Local:
    case LocationKind::Auto:
    case LocationKind::Smtp:
    case LocationKind::Script:
        break;
    }
    return parsed;
}

bool sameServer(const Location &a, const Location &b)
{
    return a.kind == b.kind && a.isServer() && sameAccount(a.server, b.server);
}

LocationFault locationFault(const Location &location, LocationUse use)
{
    switch (location.kind) {
    case LocationKind::Local: {
        const std::optional<BracketedName> prefix = bracketedName(location.text);
        const bool mistyped
            = prefix && (kindNamed(prefix->name) || QStringView(location.text).mid(prefix->end).contains(kAt));
        return mistyped ? LocationFault::MistypedPrefix : LocationFault::None;
    }
    case LocationKind::Ftp:
    case LocationKind::SFtp:
        return compat::trim(location.server.host).isEmpty() ? LocationFault::NoHost : LocationFault::None;
    case LocationKind::Auto:
    case LocationKind::Pop3:
        return use == LocationUse::Destination ? LocationFault::WrongSide : LocationFault::None;
    case LocationKind::Smtp:
    case LocationKind::Script:
        return use == LocationUse::Source ? LocationFault::WrongSide : LocationFault::None;
    }
    return LocationFault::None;
}

} // namespace travesko
