#pragma once
// The run-time log page: authentication, the query keys, the commands and
// the HTML, independent of the HTTP library (http_server.h carries it).
//
// Safety:
// - Without a configured login the page is read-only: no buttons, and no
//   command acts. With one, commands act only on POST, with the login, and
//   with the form token of a page the server gave to that login (an HMAC of
//   the login under a key made at start), so another site cannot make a
//   browser holding the credentials press a button. GET and HEAD never change
//   anything.
// - Every dynamic text (display names, log lines, the path and query of the
//   debug footer) is HTML-escaped. The templates are the operator's own HTML.
// - Logins are compared in constant time; "clear all" touches only the rules
//   the login sees.

#include "servers/http/http_rules.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <mutex>
#include <vector>

namespace travesko::httpsrv {

struct HttpPageRequest {
    QString method; // GET, HEAD or POST
    QString path; // decoded
    QString rawQuery; // as sent, after "?"
    QMap<QString, QString> params; // the query's, and a POST form's fields
    QString peer; // the client's address
    bool hasCredentials = false;
    QString username;
    QString password; // a secret
};

struct HttpPageSettings {
    QString username; // global login
    QString password;
    QString programText; // base name + " v" + version
    bool debug = true; // the debug footer
    QStringList head;
    QStringList bodyTop;
    QStringList bodyBot;
    QByteArray formKey; // random, per server start
};

struct HttpPageAnswer {
    int status = 200;
    QByteArray body;
    bool challenge = false; // 401 with WWW-Authenticate: Basic realm="AppName"
};

// "&", "<", ">", '"' and "'" as entities.
QString htmlEscape(const QString &text);
// "ymdhns": two-digit year, then month, day, hour, minute and second without
// leading zeros (2024-03-05 07:08:09 gives "2435789").
QString TimeToken(const QDateTime &time);

class HttpPage {
public:
    explicit HttpPage(HttpRules &rules);

    HttpPageAnswer answer(const HttpPageRequest &request, const HttpPageSettings &settings);

private:
    struct Login {
        bool open = true;
        bool global = false;
        QString username;
        QString password;
    };
    bool authenticate(const HttpPageRequest &request, const HttpPageSettings &settings, Login *login) const;
    bool sees(const Login &login, const HttpRuleState &rule) const;
    void runPanel(int id, const HttpRuleState &rule, const HttpPageRequest &request, const Login &login, bool commands,
        const QString &formToken, QStringList &lines);
    // Swaps the stored token of a clear (`all`) for rule `id` when `token`
    // differs from it; true when it did.
    bool takeClearToken(int id, bool all, const QString &token);

    HttpRules &m_rules;
    std::mutex m_tokensMutex;
    std::vector<QString> m_clearTokens; // HttpClearTimeRTLog per rule
    std::vector<QString> m_clearAllTokens; // HttpClearTimeRTLogs per rule
};

} // namespace travesko::httpsrv
