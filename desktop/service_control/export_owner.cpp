#include "desktop/service_control/export_owner.h"

#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace travesko::desktop {

namespace {

// The User= of the unit file, "" for none (root); nullopt without a readable unit.
std::optional<QString> unitUser(const QString &unitRoot, const QString &serviceName)
{
    QFile unit(unitRoot + u'/' + serviceName + QStringLiteral(".service"));
    if (!unit.open(QIODevice::ReadOnly))
        return std::nullopt;
    QString user;
    // The last User= counts, as systemd reads it.
    for (const QByteArray &raw : unit.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QStringLiteral("User=")))
            user = line.mid(5).trimmed();
    }
    return user;
}

// The account's uid and primary group; a bare number is a uid (as User= allows).
std::optional<FileOwner> Account(const QString &name)
{
    const QByteArray key = name.toLocal8Bit();
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd *found = nullptr;
    if (::getpwnam_r(key.constData(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return FileOwner { found->pw_uid, found->pw_gid };
    bool numeric = false;
    const uint uid = name.toUInt(&numeric);
    if (!numeric)
        return std::nullopt;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return FileOwner { found->pw_uid, found->pw_gid };
    return FileOwner { uid, uid };
}

QString accountName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

} // namespace

ExportOwnership exportOwnershipFor(
    const QString &folder, const QString &serviceName, uid_t euid, const QString &unitRoot)
{
    ExportOwnership out;
    // The installed unit names the account; without one, an install would
    // name the folder's owner (root's folder: root).
    if (const std::optional<QString> user = unitUser(unitRoot, serviceName)) {
        out.account = user->isEmpty() ? QStringLiteral("root") : *user;
    } else {
        const QFileInfo info(folder);
        if (info.exists())
            out.account = info.ownerId() == 0 ? QStringLiteral("root") : accountName(info.ownerId());
    }
    const std::optional<FileOwner> account = out.account.isEmpty() ? std::nullopt : Account(out.account);
    if (euid == 0) {
        if (account && account->uid != 0)
            out.owner = account;
        else if (!out.account.isEmpty() && !account)
            out.note
                = QStringLiteral("The copies stay root's: the service's account %1 does not exist").arg(out.account);
        return out;
    }
    if (account && account->uid != euid)
        out.note = QStringLiteral("The copies belong to %1 with mode 0600: the service runs as %2 and cannot read "
                                  "them; export as root or run the service as %1")
                       .arg(accountName(euid), out.account);
    return out;
}

} // namespace travesko::desktop
