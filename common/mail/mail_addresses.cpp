#include "common/mail/mail_addresses.h"

#include "common/paths/locations.h"
#include "platform/compat/delphi_strings.h"

namespace travesko {

namespace {

constexpr char16_t kBodyLineBreak[] = u"#00#10";

// Field `index` (0-based) of the setup; `last` takes the rest of the text.
QString setupField(const QString &setup, int index, bool last)
{
    const QStringList parts = setup.split(QLatin1Char(';'));
    // A field exists only when the ";" after it does (for Bcc: the third ";").
    const int needed = last ? index : index + 1;
    if (parts.size() <= needed)
        return {};
    const QString field = last ? parts.mid(index).join(QLatin1Char(';')) : parts[index];
    return QString(field).replace(QLatin1Char(','), QLatin1Char(';'));
}

QString locationField(const QString &text)
{
    return compat::trim(QString(text).replace(QLatin1Char('|'), QLatin1Char(' ')));
}

} // namespace

QString getMailFrom(const QString &setup) { return setupField(setup, 0, false); }
QString getMailTo(const QString &setup) { return setupField(setup, 1, false); }
QString getMailCc(const QString &setup) { return setupField(setup, 2, false); }
QString getMailBcc(const QString &setup) { return setupField(setup, 3, true); }

QString setMailAddresses(const QString &from, const QString &to, const QString &cc, const QString &bcc)
{
    QStringList fields;
    for (const QString *field : { &from, &to, &cc, &bcc })
        fields.append(compat::trim(QString(*field).replace(QLatin1Char(';'), QLatin1Char(','))));
    return fields.join(QLatin1Char(';'));
}

QStringList splitMailAddresses(const QString &field)
{
    QStringList addresses;
    for (const QString &part : field.split(QLatin1Char(';'))) {
        const QString address = compat::trim(part);
        if (!address.isEmpty())
            addresses.append(address);
    }
    return addresses;
}

constexpr int kSmtpPlainLoginField = 13;

QString buildSMTPLocation(const QString &host, const QString &user, const QString &password, int port,
    const QString &from, const QString &to, const QString &cc, const QString &bcc, const QString &subject,
    const QString &body, bool attach, int maxAttachmentKb, bool allowPlainLogin)
{
    if (locationField(host).isEmpty() || locationField(from).isEmpty()
        || (locationField(to).isEmpty() && locationField(cc).isEmpty() && locationField(bcc).isEmpty()))
        return {};
    QStringList fields { locationField(host), locationField(user), locationField(password), QString::number(port),
        locationField(from), locationField(to), locationField(cc), locationField(bcc), locationField(subject),
        locationField(body).replace(QLatin1String("\r\n"), QString::fromUtf16(kBodyLineBreak)),
        attach ? QStringLiteral("-1") : QStringLiteral("0"), QString::number(maxAttachmentKb) };
    if (allowPlainLogin)
        fields.append(QStringLiteral("-1"));
    return fields.join(QLatin1Char('|'));
}

QString getSMTPLocationField(const QString &location, int n)
{
    const QString trimmed = compat::trim(location);
    const QString prefix = QString::fromUtf16(kSmtpPrefix);
    if (!trimmed.startsWith(prefix))
        return {};
    QString rest = trimmed.mid(prefix.size());
    if (!rest.endsWith(QLatin1Char('|')))
        rest += QLatin1Char('|');
    QString field;
    qsizetype from = 0;
    for (int i = 0; i < n && from < rest.size(); ++i) {
        const qsizetype bar = rest.indexOf(QLatin1Char('|'), from);
        field = rest.mid(from, bar - from);
        from = bar + 1;
    }
    return field;
}

SmtpLocation parseSMTPLocation(const QString &location)
{
    const auto field = [&](int n) { return getSMTPLocationField(location, n); };
    SmtpLocation parsed;
    parsed.host = field(1);
    parsed.user = field(2);
    parsed.password = field(3);
    parsed.port = compat::strToIntDef(field(4), 25);
    parsed.from = field(5);
    parsed.to = field(6);
    parsed.cc = field(7);
    parsed.bcc = field(8);
    parsed.subject = field(9);
    parsed.body = field(10).replace(QString::fromUtf16(kBodyLineBreak), QLatin1String("\r\n"));
    parsed.attach = compat::strToBoolDef(field(11), true);
    parsed.maxAttachmentKb = compat::strToIntDef(field(12), 0);
    // Asking past the last field answers the last one: field 13 counts only
    // where it stands.
    const QStringList fields
        = compat::trim(location).mid(QString::fromUtf16(kSmtpPrefix).size()).split(QLatin1Char('|'));
    if (fields.size() >= kSmtpPlainLoginField)
        parsed.allowPlainLogin = compat::strToBoolDef(fields[kSmtpPlainLoginField - 1], false);
    return parsed;
}

} // namespace travesko
