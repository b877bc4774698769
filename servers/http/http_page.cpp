/*
 * Builds the HTML status page for a set of rules and performs the commands posted from it.
 * answer() authenticates against the global credentials or any rule's own, picks the rule by the
 * `id` parameter, runs its command panel for the /log path and then lists every rule the login may
 * see. Commands need a login, a POST and a form token that is an HMAC of the user name under
 * settings.formKey; clear commands also carry a time token that takeClearToken accepts only once
 * per rule, under a mutex.
 */
#include "servers/http/http_page.h"

#include "platform/compat/format_date_time.h"
#include <QCryptographicHash>

#include <QMessageAuthenticationCode>

#include <openssl/crypto.h>

namespace travesko::httpsrv {

namespace {

// Hashing both sides first gives CRYPTO_memcmp two 32-byte digests, so inputs of different lengths
// need no early length check and the time taken does not depend on where they differ.
bool secretEquals(const QString &a, const QString &b)
{
    const QByteArray da = QCryptographicHash::hash(a.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray db = QCryptographicHash::hash(b.toUtf8(), QCryptographicHash::Sha256);
    return CRYPTO_memcmp(da.constData(), db.constData(), static_cast<std::size_t>(da.size())) == 0;
}

// The user name matches without regard to case, the password exactly; both comparisons run before
// the results are combined.
bool loginEquals(const QString &user, const QString &password, const QString &wantUser, const QString &wantPassword)
{
    const bool userOk = secretEquals(user.toLower(), wantUser.toLower());
    const bool passwordOk = secretEquals(password, wantPassword);
    return userOk && passwordOk;
}

// Hex of an HMAC-SHA256 over the lower-cased user name, 64 characters; it depends only on the key
// and the user, so the token on a page stays valid for later posts by the same login.
QString FormToken(const QByteArray &key, const QString &username)
{
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(username.toLower().toUtf8(), key, QCryptographicHash::Sha256).toHex());
}

int intParam(const QMap<QString, QString> &params, const QString &key, int fallback)
{
    bool ok = false;
    // Example: " 3 " gives 3, while "3x" or a missing key gives `fallback`.
    const int value = params.value(key).trimmed().toInt(&ok);
    return ok ? value : fallback;
}

// The text in front of the first ";".
QString adjustDisplayName(const QString &name)
{
    // Example: "Backup;nightly" shows as "Backup"; a name without ";" is kept whole.
    const qsizetype semicolon = name.indexOf(QLatin1Char(';'));
    return semicolon < 0 ? name : name.left(semicolon);
}

// A POST form that carries the command, its time token and the form token.
QString button(int id, const QString &name, const QString &value, const QString &key, const QString &keyValue,
    const QString &time, const QString &formToken)
{
    // Posts to log with the shown `id`, so runPanel checks the command against that rule.
    QString html = QStringLiteral("<form method=\"post\" action=\"log?id=%1\" style=\"display:inline\">").arg(id)
        + QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\" />").arg(key, keyValue);
    if (!time.isEmpty())
        html += QStringLiteral("<input type=\"hidden\" name=\"time\" value=\"%1\" />").arg(time);
    html += QStringLiteral("<input type=\"hidden\" name=\"token\" value=\"%1\" />").arg(formToken)
        + QStringLiteral("<input type=\"submit\" name=\"%1\" value=\"%2\" /></form>").arg(name, value);
    return html;
}

} // namespace

QString htmlEscape(const QString &text)
{
    QString out = text.toHtmlEscaped(); // &, <, >, "
    // toHtmlEscaped leaves the apostrophe, which is escaped here for attributes quoted with single
    // quotes.
    out.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return out;
}

QString TimeToken(const QDateTime &time)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    // Only the year is padded to two digits; month, day, hour, minute and second are appended
    // unpadded, so the token's length varies. It serves as a per-page value for the clear buttons.
    return QStringLiteral("%1").arg(date.year() % 100, 2, 10, QLatin1Char('0')) + QString::number(date.month())
        + QString::number(date.day()) + QString::number(clock.hour()) + QString::number(clock.minute())
        + QString::number(clock.second());
}

HttpPage::HttpPage(HttpRules &rules)
    : m_rules(rules)
{
}

// With both global settings empty it returns true and leaves `login` as constructed. Otherwise a
// match of the global pair sets `global`; a match of any rule's pair succeeds without it, leaving
// sees() to decide which rules show. Rules with neither user nor password are skipped, so they are
// never matched.
bool HttpPage::authenticate(const HttpPageRequest &request, const HttpPageSettings &settings, Login *login) const
{
    if (settings.username.isEmpty() && settings.password.isEmpty())
        return true; // open: everybody sees everything, read-only
    login->open = false;
    if (!request.hasCredentials)
        return false;
    login->username = request.username;
    login->password = request.password;
    if (loginEquals(request.username, request.password, settings.username, settings.password)) {
        login->global = true;
        return true;
    }
    for (int i = 0; i < m_rules.count(); ++i) {
        const HttpRuleState rule = m_rules.state(i);
        if ((!rule.httpUsername.isEmpty() || !rule.httpPassword.isEmpty())
            && loginEquals(request.username, request.password, rule.httpUsername, rule.httpPassword))
            return true;
    }
    return false;
}

bool HttpPage::sees(const Login &login, const HttpRuleState &rule) const
{
    return login.open || login.global
        || ((!rule.httpUsername.isEmpty() || !rule.httpPassword.isEmpty())
            && loginEquals(login.username, login.password, rule.httpUsername, rule.httpPassword));
}

bool HttpPage::takeClearToken(int id, bool all, const QString &token)
{
    std::lock_guard lock(m_tokensMutex);
    std::vector<QString> &tokens = all ? m_clearAllTokens : m_clearTokens;
    if (tokens.size() <= static_cast<std::size_t>(id))
        tokens.resize(static_cast<std::size_t>(id) + 1);
    QString &stored = tokens[static_cast<std::size_t>(id)];
    if (stored == token)
        return false;
    stored = token;
    return true;
}

HttpPageAnswer HttpPage::answer(const HttpPageRequest &request, const HttpPageSettings &settings)
{
    HttpPageAnswer answer;
    Login login;
    // 401 with `challenge` set and no body.
    if (!authenticate(request, settings, &login)) {
        answer.status = 401;
        answer.challenge = true;
        return answer;
    }
    const int count = m_rules.count();
    int id = intParam(request.params, QStringLiteral("id"), 0);
    // An id outside the rules falls back to 0.
    if (id < 0 || id >= count)
        id = 0;
    const bool hasRule = count > 0;
    // With no rules `rule` is default-built and `visible` is false, so the page reports an invalid
    // id.
    const HttpRuleState rule = hasRule ? m_rules.state(id) : HttpRuleState();
    const bool visible = hasRule && sees(login, rule);
    // Commands only with a login, only by POST with this login's form token.
    const QString formToken = login.open ? QString() : FormToken(settings.formKey, login.username);
    // A GET never runs a command, even with a valid token.
    const bool commands = !login.open && request.method == QLatin1String("POST")
        && secretEquals(request.params.value(QStringLiteral("token")), formToken);

    QStringList panel;
    // Hidden rules get no panel even when visible, and only the /log path, in any case, runs one.
    if (visible && !rule.hidden && request.path.toLower() == QLatin1String("/log"))
        runPanel(id, rule, request, login, commands, formToken, panel);
    QStringList lines;
    lines << QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">")
          << QStringLiteral("<HTML>");
    lines += settings.head;
    lines << QStringLiteral("<BODY><CENTER>");
    lines += settings.bodyTop;
    const QDateTime now = QDateTime::currentDateTime();
    if (visible) {
        // One colour while running and terminating, another while only running, none otherwise.
        const QString font = rule.running && rule.terminating ? QStringLiteral("<font color=\"#FF8000\" size=\"3\">")
            : rule.running                                    ? QStringLiteral("<font color=\"#00ff00\" size=\"3\">")
                                                              : QStringLiteral("<font size=\"3\">");
        lines << font + htmlEscape(adjustDisplayName(rule.displayName))
                + QStringLiteral(" &nbsp|&nbsp ")
                // The locale's short date and long time in the operators' codes: Qt's own
                // long time carries the zone's name, which its time-zone caches look up
                // behind locks of their own on every call.
                + compat::formatDateTime(QStringLiteral("ddddd tt"), now) + QStringLiteral("</font>");
    } else {
        lines << QStringLiteral("<font size=\"3\">id not valid</font>");
    }
    lines << QStringLiteral("<hr />")
          << QStringLiteral("<table border=\"0\" cellpadding=\"5\" cellspacing=\"5\" summary=\"\" width=\"100%\">")
          << QStringLiteral("<tr>") << QStringLiteral("<td valign=\"top\" width=\"15%\">");
    lines << QStringLiteral(
        "<input type=\"button\" name=\"btn1\" onClick=\"location.href='log?id=%1'\" value=\"Refresh\" /><br /><br />")
                 .arg(id);
    // The links show the states after this request's command.
    for (int i = 0; i < count; ++i) {
        const HttpRuleState other = m_rules.state(i);
        if (other.hidden || !sees(login, other))
            continue;
        // Disabled wins over held and held over running; E marks the rest.
        const char *marker = !other.enabled ? "|D|" : other.held ? "|H|" : other.running ? "|R|" : "|E|";
        lines << QStringLiteral("<a href=\"log?id=%1\" class=\"llink\">%2&nbsp %3</a><br />")
                     .arg(i)
                     .arg(QLatin1String(marker), htmlEscape(adjustDisplayName(other.displayName)));
    }
    lines << QStringLiteral("</td>") << QStringLiteral("<td valign=\"top\">");
    lines += panel;
    lines << QStringLiteral("</td>") << QStringLiteral("</tr>") << QStringLiteral("</table>");
    lines += settings.bodyBot;
    if (settings.debug) {
        // Path and query are echoed escaped.
        lines << settings.programText + QStringLiteral(" -- Requested: ") + htmlEscape(request.path)
                + QStringLiteral(" Params: ") + htmlEscape(request.rawQuery) + QStringLiteral(" -- ");
    }
    lines << QStringLiteral("</CENTER></BODY>") << QStringLiteral("</html>");
    // Lines are joined with CRLF and sent as UTF-8.
    answer.body = lines.join(QStringLiteral("\r\n")).toUtf8();
    return answer;
}

// Each command acts only when its parameter names the shown rule `id`, its enable flag is set and
// `commands` is true; buttons appear only for a login on an enabled rule. The log lines are read
// last, after the commands, and escaped.
void HttpPage::runPanel(int id, const HttpRuleState &rule, const HttpPageRequest &request, const Login &login,
    bool commands, const QString &formToken, QStringList &lines)
{
    const QMap<QString, QString> &params = request.params;
    const int count = m_rules.count();
    // Out-of-range values become -1, which never equals `id`.
    const auto ranged = [count](int value) { return value >= 0 && value < count ? value : -1; };
    const int clear = ranged(intParam(params, QStringLiteral("clear"), -1));
    const int clearAll = ranged(intParam(params, QStringLiteral("clearall"), -1));
    // `hold` is not ranged: it is compared only with 0 for release and 1 for hold.
    const int hold = intParam(params, QStringLiteral("hold"), -1);
    const int exe = ranged(intParam(params, QStringLiteral("exe"), -1));
    const QString time = params.value(QStringLiteral("time"));
    // Embedded in the clear buttons; posting one brings it back as `time`.
    const QString freshToken = TimeToken(QDateTime::currentDateTime());
    // Buttons only where they can act: with a login.
    const bool buttons = !login.open && rule.enabled;
    bool held = rule.held;
    if (rule.enabled && rule.enaClearLog) {
        if (buttons)
            lines << button(id, QStringLiteral("btn5"), QStringLiteral("Clear Log"), QStringLiteral("clear"),
                QString::number(id), freshToken, formToken);
        if (commands && clear == id && takeClearToken(id, false, time))
            m_rules.clearLog(id);
    }
    if (rule.enabled && rule.enaClearLogs) {
        if (buttons)
            lines << button(id, QStringLiteral("btn6"), QStringLiteral("Clear All Logs"), QStringLiteral("clearall"),
                QString::number(id), freshToken, formToken);
        if (commands && clearAll == id && takeClearToken(id, true, time)) {
            for (int i = 0; i < count; ++i) {
                // A global login sees every rule, so it clears them all.
                if (login.global || sees(login, m_rules.state(i)))
                    m_rules.clearLog(i);
            }
        }
    }
    if (rule.enabled && rule.enaHold) {
        // Release only when held and hold is 0, hold only when not held and 1, so a repeated post
        // changes nothing; `held` follows the new state for the button below.
        if (commands && held && hold == 0) {
            m_rules.log(id, QStringLiteral("Remote Release request from ") + request.peer);
            m_rules.setHold(id, false);
            held = false;
        } else if (commands && !held && hold == 1) {
            m_rules.log(id, QStringLiteral("Remote Hold request from ") + request.peer);
            m_rules.setHold(id, true);
            held = true;
        }
        if (buttons) {
            lines << (held ? button(id, QStringLiteral("btn2"), QStringLiteral("Release Rule"), QStringLiteral("hold"),
                          QStringLiteral("0"), QString(), formToken)
                           : button(id, QStringLiteral("btn3"), QStringLiteral("Hold Rule"), QStringLiteral("hold"),
                               QStringLiteral("1"), QString(), formToken));
        }
    }
    if (rule.enabled && rule.enaExecute) {
        if (buttons)
            lines << button(id, QStringLiteral("btn4"), QStringLiteral("Execute Rule"), QStringLiteral("exe"),
                QString::number(id), QString(), formToken);
        // Execute carries no time token, so each accepted post runs the rule again.
        if (commands && exe == id) {
            m_rules.log(id, QStringLiteral("Remote Execute request from ") + request.peer);
            m_rules.execute(id);
        }
    }
    if (buttons && (rule.enaClearLog || rule.enaClearLogs || rule.enaHold || rule.enaExecute))
        lines << QStringLiteral("<br /><hr />");
    // Read after the commands, so a cleared log shows empty on this page.
    for (const QString &line : m_rules.logLines(id))
        lines << htmlEscape(line) + QStringLiteral("<br />");
}

} // namespace travesko::httpsrv
